/* BMP files to and from packed DIBs in movable global blocks. */
#ifndef EXAMPLES_BMPFILE_H
#define EXAMPLES_BMPFILE_H

#include "platform/win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A packed DIB (40-byte header, colour table, rows) read from a BMP file
   of 1, 4, 8, 24 or 32 bits without compression, or 0 with a message on
   standard error. The caller frees it with GlobalFree. */
HGLOBAL bmpRead(const char* path);

/* The DIB written as a BMP file; 0 on success, -1 with a message. */
int bmpWrite(const char* path, HGLOBAL dib);

/* The bits per pixel of a DIB, or 0. */
int bmpBits(HGLOBAL dib);

/* Whether the name opens as a file on a disk. Opened without waiting, as the
   libraries open it: a pipe's open would wait for a writer, a device's data
   never end. */
int namesDiskFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif
