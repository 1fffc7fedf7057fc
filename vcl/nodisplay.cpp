// The display of a build without a window toolkit (the Windows build): the
// class library stays headless and Initialize says why.
#include "vcl/backend.h"

TBackend* OpenDisplayBackend() {
    throw Exception("This build of the program has no window toolkit: its windows cannot be shown.");
}
