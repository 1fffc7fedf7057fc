// The toolkit's own declarations, compiled after a public header: any
// difference between the two is a conflicting declaration of a C function.
#include "bitmap/toolkit.h"
