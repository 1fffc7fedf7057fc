/* The three calls a host makes to look at a DICOM file and keep its frames:
   handlefromfile, handlereturninfo and loadframes, each as its own call on
   the same handle. Prints the description and the number of frames loaded.

   hostsequence input.dcm */
#include <stdio.h>

#include "qxdcm32.h"

int main(int argc, char** argv) {
    HDICOM h;
    int16_t width = 0, height = 0, frames = 0, loaded;
    char photometric[64] = "";
    if (argc != 2) {
        fprintf(stderr, "usage: hostsequence input.dcm\n");
        return 2;
    }
    h = handlefromfile(argv[1]);
    if (!h) {
        fprintf(stderr, "hostsequence: handlefromfile failed on \"%s\"\n", argv[1]);
        return 1;
    }
    if (handlereturninfo(h, photometric, &width, &height, NULL, NULL, NULL, &frames, 0) < 0) {
        fprintf(stderr, "hostsequence: handlereturninfo failed\n");
        handledestroy(h);
        return 1;
    }
    loaded = loadframes(h);
    printf("%s: %d x %d, %s, %d frame(s), %d loaded\n", argv[1], width, height, photometric, frames, loaded);
    handledestroy(h);
    return loaded == frames ? 0 : 1;
}
