/* BMP files to and from packed DIBs in movable global blocks. */
#include "bmpfile.h"

#include <stdio.h>
#include <string.h>

#include "options.h"
#include "platform/plathost.h"

/* Builds the value from single bytes, so neither the machine's byte order nor the alignment of p
   matters: 28 00 00 00 (hex) gives 40. */
static DWORD le32(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
static WORD le16(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }

/* Reads n bytes at offset `at`; 0 when the file holds fewer or the read fails. */
static int readAt(FILE* f, long at, void* to, size_t n) {
    /* A count of 0 succeeds, since fread then returns 0; a file without a colour table passes this
       way. */
    return fseek(f, at, SEEK_SET) == 0 && fread(to, 1, n, f) == n;
}

int namesDiskFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    /* The type can only be asked of an open handle. It serves this question alone: bmpRead opens
       the file again for its data. */
    int disk = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return disk;
}

/* The headers are read first; the colour table and the rows then go
   straight into the DIB's block, which every byte of them fills. */
HGLOBAL bmpRead(const char* path) {
    FILE* f = namesDiskFile(path) ? fopen(path, "rb") : NULL;
    BYTE file[54];
    long size = 0;
    HGLOBAL dib = 0;
    /* An empty file, or a failed ftell (-1), stops here. One of 1 to 53 bytes is read only as far
       as it goes, so that it gets the "not a BMP" message below rather than a read error. */
    if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0 ||
        !readAt(f, 0, file, (size_t)(size < 54 ? size : 54))) {
        fprintf(stderr, "%s: cannot read \"%s\"\n", optProgram, path);
        if (f) fclose(f);
        return 0;
    }
    if (size < 54 || file[0] != 'B' || file[1] != 'M') {
        fprintf(stderr, "%s: \"%s\" is not a BMP file\n", optProgram, path);
    } else {
        DWORD offBits = le32(file + 10), headerSize = le32(file + 14);
        LONG width = (LONG)le32(file + 18), height = (LONG)le32(file + 22);
        WORD bits = le16(file + 28);
        DWORD compression = le32(file + 30), used = le32(file + 46);
        /* A stored count of 0 means the full table for the depth: 256 entries at 8 bits, none at
           24. */
        DWORD entries = used ? used : (bits <= 8 ? 1u << bits : 0u);
        /* Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which makes 8
           words or 32 bytes. */
        DWORD stride = (((DWORD)width * bits + 31) / 32) * 4;
        /* The table follows the info header whatever its length, so the extra fields of a header
           longer than 40 bytes are skipped. */
        DWORD tableAt = 14 + headerSize;
        /* A negative height marks rows stored top-down, which is why it is refused. */
        if (headerSize < 40 || width <= 0 || height <= 0 || width > 65535 || height > 65535 || entries > 256 ||
            (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || compression != BI_RGB) {
            fprintf(stderr, "%s: \"%s\": only bottom-up BMP files of 1, 4, 8, 24 or 32 bits without compression\n",
                    optProgram, path);
        } else if (tableAt + 4 * entries > (DWORD)size || offBits > (DWORD)size ||
                   (DWORD)size - offBits < stride * (DWORD)height) {
            fprintf(stderr, "%s: \"%s\" is cut short\n", optProgram, path);
        } else if ((dib = GlobalAlloc(GMEM_MOVEABLE, 40 + 4 * entries + stride * (DWORD)height)) != 0) {
            BYTE* p = (BYTE*)GlobalLock(dib);
            BITMAPINFOHEADER* bi = (BITMAPINFOHEADER*)p;
            memset(bi, 0, sizeof *bi);
            bi->biSize = 40;
            bi->biWidth = width;
            bi->biHeight = height;
            bi->biPlanes = 1;
            bi->biBitCount = bits;
            bi->biCompression = BI_RGB;
            bi->biSizeImage = stride * (DWORD)height;
            bi->biXPelsPerMeter = (LONG)le32(file + 38);
            bi->biYPelsPerMeter = (LONG)le32(file + 42);
            /* The count is stored even where the file had 0, so a reader of the DIB finds the rows
               at 40 + 4 * entries. */
            bi->biClrUsed = entries;
            /* The rows go directly behind the table: any gap the file leaves before offBits is
               dropped, as a packed DIB has no field for it. */
            if (!readAt(f, (long)tableAt, p + 40, 4 * entries) ||
                !readAt(f, (long)offBits, p + 40 + 4 * entries, stride * (DWORD)height)) {
                fprintf(stderr, "%s: cannot read \"%s\"\n", optProgram, path);
                GlobalUnlock(dib);
                GlobalFree(dib);
                /* Clearing the handle makes the shared return below report the failure instead of
                   a freed block. */
                dib = 0;
            } else {
                GlobalUnlock(dib);
            }
        } else {
            fprintf(stderr, "%s: no memory for \"%s\"\n", optProgram, path);
        }
    }
    fclose(f);
    return dib;
}

int bmpWrite(const char* path, HGLOBAL dib) {
    const BYTE* p = (const BYTE*)GlobalLock(dib);
    DWORD size = GlobalSize(dib), entries;
    BITMAPFILEHEADER fh;
    FILE* f = NULL;
    int ok;
    char mapped[4096];
    if (!p || size < 40) {
        fprintf(stderr, "%s: no DIB to write to \"%s\"\n", optProgram, path);
        if (p) GlobalUnlock(dib);
        return -1;
    }
    {
        const BITMAPINFOHEADER* bi = (const BITMAPINFOHEADER*)p;
        entries = bi->biClrUsed ? bi->biClrUsed : (bi->biBitCount <= 8 ? 1u << bi->biBitCount : 0u);
        DWORD stride = (((DWORD)bi->biWidth * bi->biBitCount + 31) / 32) * 4;
        DWORD total = 40 + 4 * entries + stride * (DWORD)bi->biHeight;
        /* GlobalSize may report more than was asked for, and the surplus is no part of the
           picture. The size is only ever lowered, so the write stays within the block. */
        if (total < size) size = total;
    }
    /* Stored low byte first, this is the "BM" that bmpRead looks for. */
    fh.bfType = 0x4D42;
    fh.bfSize = 14 + size;
    fh.bfReserved1 = fh.bfReserved2 = 0;
    fh.bfOffBits = 14 + 40 + 4 * entries;
    /* A Windows name such as C:\dir\f.bmp maps as the libraries map it. */
    if (PlatMapPath(path, mapped, sizeof mapped)) f = fopen(mapped, "wb");
    ok = f && fwrite(&fh, 14, 1, f) == 1 && fwrite(p, 1, size, f) == size;
    /* Buffered data may reach the disk only at the close, so a full disk can show up here first. A
       failed write leaves the partial file in place. */
    if (f && fclose(f) != 0) ok = 0;
    GlobalUnlock(dib);
    if (!ok) {
        fprintf(stderr, "%s: cannot write \"%s\"\n", optProgram, path);
        return -1;
    }
    return 0;
}

int bmpBits(HGLOBAL dib) {
    const BITMAPINFOHEADER* bi = (const BITMAPINFOHEADER*)GlobalLock(dib);
    int bits = bi ? bi->biBitCount : 0;
    if (bi) GlobalUnlock(dib);
    return bits;
}
