/* BMP files as the frames of one DICOM file, through a QXDCM32 write handle.

   bmp2dcm [-syntax NAME|UID] [-bits N] [-patient NAME] output.dcm input.bmp...

   -syntax chooses the transfer syntax: implicit (the default), explicit, big,
   jpeg (JPEG baseline) or a UID. -bits converts every frame to N bits per
   pixel first. Every frame takes the width, height and depth of the first. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmpfile.h"
#include "options.h"
#include "qxdcm32.h"

static const struct {
    const char* name;
    const char* uid;
} syntaxes[] = {
    {"implicit", "1.2.840.10008.1.2"},
    {"explicit", "1.2.840.10008.1.2.1"},
    {"big", "1.2.840.10008.1.2.2"},
    {"jpeg", "1.2.840.10008.1.2.4.50"},
};

static int usage(void) {
    fprintf(stderr, "usage: bmp2dcm [-syntax implicit|explicit|big|jpeg|UID] [-bits N] [-patient NAME] "
                    "output.dcm input.bmp...\n");
    return 2;
}

int main(int argc, char** argv) {
    const char *syntax = NULL, *patient = NULL, *output;
    int bits = 0, i, failed = 0;
    size_t k;
    int16_t result;
    HDICOM h;
    optProgram = "bmp2dcm";
    for (i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-syntax") && i + 1 < argc) syntax = argv[++i];
        else if (!strcmp(argv[i], "-bits") && i + 1 < argc) {
            if (optNumber("-bits", argv[++i], 1, 24, &bits)) return 2;
            if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
                fprintf(stderr, "bmp2dcm: -bits takes 1, 4, 8 or 24, not %d\n", bits);
                return 2;
            }
        } else if (!strcmp(argv[i], "-patient") && i + 1 < argc) patient = argv[++i];
        else return usage();
    }
    if (argc - i < 2) return usage();
    output = argv[i++];
    for (k = 0; syntax && k < sizeof syntaxes / sizeof syntaxes[0]; k++)
        if (!strcmp(syntax, syntaxes[k].name)) syntax = syntaxes[k].uid;
    if (syntax && strspn(syntax, "0123456789.") != strlen(syntax)) {
        fprintf(stderr, "bmp2dcm: unknown transfer syntax \"%s\" (implicit, explicit, big, jpeg or a UID)\n", syntax);
        return 2;
    }

    /* A write handle without a target: the file is made by the commit below. */
    h = handlecreate_stream();
    if (!h) {
        fprintf(stderr, "bmp2dcm: handlecreate_stream failed\n");
        return 1;
    }
    if (syntax && (result = handlesetvaluestring(h, 0x0002, 0x0010, syntax)) < 0) {
        fprintf(stderr, "bmp2dcm: handlesetvaluestring (0002,0010) \"%s\" failed (result %d)\n", syntax, result);
        failed = 1;
    }
    if (!failed && patient && (result = handlesetvaluestring(h, 0x0010, 0x0010, patient)) < 0) {
        fprintf(stderr, "bmp2dcm: handlesetvaluestring (0010,0010) failed (result %d)\n", result);
        failed = 1;
    }
    for (; !failed && i < argc; i++) {
        HGLOBAL dib = bmpRead(argv[i]);
        if (!dib) {
            failed = 1;
            break;
        }
        /* The handle keeps its own copy of the frame. */
        result = writeframedib(h, (int16_t)bits, QXDCM_APPEND_FRAME, dib);
        GlobalFree(dib);
        if (result < 0) {
            fprintf(stderr, "bmp2dcm: writeframedib refused \"%s\" (result %d); frames must match the first\n",
                    argv[i], result);
            failed = 1;
        }
    }
    if (!failed && (result = saveframes(h)) < 0) {
        if (syntax)
            fprintf(stderr, "bmp2dcm: saveframes failed (result %d): transfer syntax %s cannot be written\n", result,
                    syntax);
        else
            fprintf(stderr, "bmp2dcm: saveframes failed (result %d)\n", result);
        failed = 1;
    }
    if (!failed && (result = handlecommit_file(h, output)) < 0) {
        fprintf(stderr, "bmp2dcm: handlecommit_file \"%s\" failed (result %d)\n", output, result);
        failed = 1;
    }
    handledestroy(h);
    if (failed) return 1;
    printf("%s\n", output);
    return 0;
}
