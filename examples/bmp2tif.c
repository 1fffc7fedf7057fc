/* BMP files as the pages of one TIFF file, through QXTIF32.

   bmp2tif [-compress none|lzw|packbits|mh|g3|g4] [-bits N] output.tif input.bmp...

   The first file makes a new TIFF file, each further one appends a page.
   -bits N writes pages of N bits per pixel (1, 4, 8 or 24; 0: grey); without
   it each page keeps the depth of its BMP file. The CCITT compressions (mh,
   g3, g4) write 1-bit pages. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmpfile.h"
#include "options.h"
#include "qxtif32.h"

static const struct {
    const char* name;
    int16_t code;
} compressions[] = {
    {"none", QXTIF_COMPRESS_NONE},   {"mh", QXTIF_COMPRESS_MODCCITT}, {"g3", QXTIF_COMPRESS_GROUP3},
    {"g4", QXTIF_COMPRESS_GROUP4},   {"lzw", QXTIF_COMPRESS_LZW},     {"packbits", (int16_t)QXTIF_COMPRESS_PACKBITS},
};

static int usage(void) {
    fprintf(stderr, "usage: bmp2tif [-compress none|lzw|packbits|mh|g3|g4] [-bits N] output.tif input.bmp...\n");
    return 2;
}

int main(int argc, char** argv) {
    int16_t compression = QXTIF_COMPRESS_NONE;
    int bits = 0, haveBits = 0, i, pages = 0;
    const char* output;
    size_t k;
    optProgram = "bmp2tif";
    for (i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-compress") && i + 1 < argc) {
            const char* name = argv[++i];
            for (k = 0; k < sizeof compressions / sizeof compressions[0]; k++)
                if (!strcmp(name, compressions[k].name)) break;
            if (k == sizeof compressions / sizeof compressions[0]) {
                fprintf(stderr, "bmp2tif: unknown compression \"%s\"\n", name);
                return usage();
            }
            compression = compressions[k].code;
        } else if (!strcmp(argv[i], "-bits") && i + 1 < argc) {
            if (optNumber("-bits", argv[++i], 0, 24, &bits)) return 2;
            if (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 24) {
                fprintf(stderr, "bmp2tif: -bits takes 0 (grey), 1, 4, 8 or 24, not %d\n", bits);
                return 2;
            }
            haveBits = 1;
        } else return usage();
    }
    if (argc - i < 2) return usage();
    output = argv[i++];
    for (; i < argc; i++) {
        HGLOBAL dib = bmpRead(argv[i]);
        int32_t result;
        int pageBits;
        if (!dib) return 1;
        pageBits = haveBits ? bits : bmpBits(dib);
        result = writetiffiledib(output, compression, (int16_t)pageBits, (int16_t)(pages > 0), dib, 0, NULL, 0);
        GlobalFree(dib);
        if (result < 0) {
            fprintf(stderr, "bmp2tif: writetiffiledib failed for \"%s\" as page %d of \"%s\" (result %d)\n", argv[i],
                    pages, output, (int)result);
            return 1;
        }
        pages++;
    }
    printf("%s: %d page(s)\n", output, pages);
    return 0;
}
