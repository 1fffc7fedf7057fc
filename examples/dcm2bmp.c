/* A DICOM file's frame, or every frame, to BMP files through QXDCM32.

   dcm2bmp [-bits N] [-scale MODE X Y] [-frame N | -all] input.dcm output.bmp

   -bits N converts each frame to N bits per pixel (1, 4, 8 or 24); without it
   frames keep the depth the library reads them at. -scale sets the handle's
   output scaling (mode 1: X by Y pixels, 2: longer side X pixels, 3: X and Y
   percent, 4: longer side X percent). -all writes every frame, as
   output_0000.bmp, output_0001.bmp ... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmpfile.h"
#include "options.h"
#include "qxdcm32.h"

static char framePrefix[4096];
static int framesWritten;
static int frameFailures;

/* Each frame as the library hands it out: the DIB is ours to free. */
static int16_t CDECL_CB onFrame(int16_t percent, int32_t v_object, int32_t hDIB) {
    char name[4200];
    (void)percent;
    (void)v_object;
    if (!hDIB) {
        fprintf(stderr, "dcm2bmp: frame %d could not be made into a DIB\n", framesWritten);
        frameFailures++;
        framesWritten++;
        return 1;
    }
    snprintf(name, sizeof name, "%s_%04d.bmp", framePrefix, framesWritten++);
    if (bmpWrite(name, (HGLOBAL)hDIB) != 0) frameFailures++;
    else printf("%s\n", name);
    GlobalFree((HGLOBAL)hDIB);
    return 1;
}

static int usage(void) {
    fprintf(stderr, "usage: dcm2bmp [-bits N] [-scale MODE X Y] [-frame N | -all] input.dcm output.bmp\n");
    return 2;
}

int main(int argc, char** argv) {
    int bits = 0, frame = 0, all = 0, scale = 0, x = 0, y = 0, i;
    const char *input, *output;
    int16_t result;
    HDICOM checked = 0; /* the handle of the range check, kept for the read */
    optProgram = "dcm2bmp";
    for (i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-bits") && i + 1 < argc) {
            if (optNumber("-bits", argv[++i], 1, 24, &bits)) return 2;
            if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
                fprintf(stderr, "dcm2bmp: -bits takes 1, 4, 8 or 24, not %d\n", bits);
                return 2;
            }
        } else if (!strcmp(argv[i], "-frame") && i + 1 < argc) {
            if (optNumber("-frame", argv[++i], 0, 32767, &frame)) return 2;
        } else if (!strcmp(argv[i], "-all")) all = 1;
        else if (!strcmp(argv[i], "-scale") && i + 3 < argc) {
            if (optNumber("-scale MODE", argv[++i], 1, 4, &scale) || optNumber("-scale X", argv[++i], 0, 32767, &x) ||
                optNumber("-scale Y", argv[++i], 0, 32767, &y))
                return 2;
        } else return usage();
    }
    if (argc - i != 2) return usage();
    input = argv[i];
    output = argv[i + 1];

    if (frame > 0) {
        /* The library reads the first frame for one past the last: say so instead. */
        HDICOM h = handlefromfile(input);
        int16_t frames = 0;
        if (h) {
            handlereturninfo(h, NULL, NULL, NULL, NULL, NULL, NULL, &frames, 0);
            if (frame >= frames) {
                handledestroy(h);
                fprintf(stderr, "dcm2bmp: -frame %d is out of range: \"%s\" has %d frame(s)\n", frame, input, frames);
                return 1;
            }
            if (!scale && !all) checked = h;
            else handledestroy(h);
        }
    }

    if (!scale && !all) {
        /* One frame: through the handle of the range check, which keeps what
           it read, or in one call, where the library makes and frees its own. */
        HGLOBAL dib = 0;
        if (checked) {
            result = readfiledib_handle(checked, (int16_t)bits, (int16_t)(bits > 0), (int16_t)frame, &dib, 0, NULL, 0);
            handledestroy(checked);
        } else {
            result = readfiledib(input, (int16_t)bits, (int16_t)(bits > 0), (int16_t)frame, &dib, 0, NULL, 0);
        }
        if (result < 0 || !dib) {
            fprintf(stderr, "dcm2bmp: %s failed on \"%s\" (result %d)\n", checked ? "readfiledib_handle" : "readfiledib",
                    input, result);
            return 1;
        }
        result = (int16_t)bmpWrite(output, dib);
        GlobalFree(dib);
        if (result != 0) return 1;
        printf("%s\n", output);
        return 0;
    }

    {
        /* A read handle carries the output scaling and the frame callback. */
        HDICOM h = handlefromfile(input);
        int16_t frames = 0, width = 0, height = 0;
        char photometric[64] = "";
        if (!h) {
            fprintf(stderr, "dcm2bmp: handlefromfile failed: \"%s\" is missing or holds no readable image\n", input);
            return 1;
        }
        handlereturninfo(h, photometric, &width, &height, NULL, NULL, NULL, &frames, 0);
        printf("%s: %d x %d, %s, %d frame(s)\n", input, width, height, photometric, frames);
        if (scale) handle_setoutputscaling(h, (int16_t)scale, (int16_t)x, (int16_t)y);
        if (all) {
            size_t n = strlen(output);
            if (n > 4 && !strcmp(output + n - 4, ".bmp")) n -= 4;
            if (n >= sizeof framePrefix) n = sizeof framePrefix - 1;
            memcpy(framePrefix, output, n);
            framePrefix[n] = 0;
            handleset(h, -1, NULL, onFrame, NULL);
            result = readfiledib_handle(h, (int16_t)bits, (int16_t)(bits > 0), -1, NULL, 0, NULL, 0);
            handledestroy(h);
            if (result < 0 || frameFailures || !framesWritten) {
                fprintf(stderr, "dcm2bmp: reading the frames of \"%s\" failed (result %d, %d of %d frames failed)\n",
                        input, result, frameFailures, framesWritten);
                return 1;
            }
            return 0;
        } else {
            HGLOBAL dib = 0;
            result = readfiledib_handle(h, (int16_t)bits, (int16_t)(bits > 0), (int16_t)frame, &dib, 0, NULL, 0);
            handledestroy(h);
            if (result < 0 || !dib) {
                fprintf(stderr, "dcm2bmp: readfiledib_handle failed on \"%s\" (result %d)\n", input, result);
                return 1;
            }
            result = (int16_t)bmpWrite(output, dib);
            GlobalFree(dib);
            if (result != 0) return 1;
            printf("%s\n", output);
            return 0;
        }
    }
}
