/* A TIFF page, or every page, to BMP files through QXTIF32.

   tif2bmp [-bits N] [-page N | -all] input.tif output.bmp

   -bits N converts each page to N bits per pixel (0: grey); without it pages
   keep their own depth. -all writes every page as output_0000.bmp ... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmpfile.h"
#include "options.h"
#include "qxtif32.h"

static int usage(void) {
    fprintf(stderr, "usage: tif2bmp [-bits N] [-page N | -all] input.tif output.bmp\n");
    return 2;
}

int main(int argc, char** argv) {
    int bits = 0, convert = 0, page = 0, all = 0, i, first, last;
    int32_t width = 0, height = 0, colorMap = 0, result;
    int16_t compression = 0, pages = 0, bitCount = 0;
    const char *input, *output;
    char prefix[4096];
    optProgram = "tif2bmp";
    for (i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-bits") && i + 1 < argc) {
            if (optNumber("-bits", argv[++i], 0, 24, &bits)) return 2;
            if (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 24) {
                fprintf(stderr, "tif2bmp: -bits takes 0 (grey), 1, 4, 8 or 24, not %d\n", bits);
                return 2;
            }
            convert = 1;
        } else if (!strcmp(argv[i], "-page") && i + 1 < argc) {
            if (optNumber("-page", argv[++i], 0, 32767, &page)) return 2;
        } else if (!strcmp(argv[i], "-all")) all = 1;
        else return usage();
    }
    if (argc - i != 2) return usage();
    input = argv[i];
    output = argv[i + 1];

    result = getinfo(input, (int16_t)page, &width, &height, &compression, &colorMap, &pages, &bitCount);
    if (result < 0) {
        /* The cause: no such file, no TIFF in it, or no such page. Opened as
           the library opens it, without waiting: a pipe or a device is no
           file to it. */
        if (!namesDiskFile(input)) {
            fprintf(stderr, "tif2bmp: getinfo failed: \"%s\" cannot be opened (result %d)\n", input, (int)result);
        } else {
            if (page == 0 ||
                getinfo(input, 0, &width, &height, &compression, &colorMap, &pages, &bitCount) < 0)
                fprintf(stderr, "tif2bmp: getinfo failed: \"%s\" is not a TIFF file this library reads (result %d)\n",
                        input, (int)result);
            else
                fprintf(stderr, "tif2bmp: getinfo failed: page %d is out of range: \"%s\" has %d page(s) (result %d)\n",
                        page, input, pages, (int)result);
        }
        return 1;
    }
    printf("%s: %d page(s); page %d: %d x %d, %d bits, compression %u\n", input, pages, page,
            (int)width, (int)height, bitCount, (unsigned)(uint16_t)compression);
    first = all ? 0 : page;
    last = all ? pages - 1 : page;
    {
        size_t n = strlen(output);
        if (n > 4 && !strcmp(output + n - 4, ".bmp")) n -= 4;
        if (n >= sizeof prefix) n = sizeof prefix - 1;
        memcpy(prefix, output, n);
        prefix[n] = 0;
    }
    for (page = first; page <= last; page++) {
        HGLOBAL dib = 0;
        char name[4200];
        result = readtiffiledib(input, (int16_t)bits, (int16_t)convert, (int16_t)page, &dib, 0, NULL, 0);
        if (result < 0 || !dib) {
            fprintf(stderr, "tif2bmp: readtiffiledib failed on \"%s\" page %d (result %d)\n", input, page,
                    (int)result);
            return 1;
        }
        if (all) snprintf(name, sizeof name, "%s_%04d.bmp", prefix, page);
        else snprintf(name, sizeof name, "%s", output);
        result = bmpWrite(name, dib);
        GlobalFree(dib);
        if (result != 0) return 1;
        printf("%s\n", name);
    }
    return 0;
}
