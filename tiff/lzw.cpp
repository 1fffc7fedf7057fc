// The LZW table's life cycle.
#include "tiff/lzw.h"

LzwTable* LzwNew() {
    HGLOBAL h = GlobalAlloc(GHND, sizeof(LzwTable));
    if (!h) return nullptr;
    auto* t = static_cast<LzwTable*>(GlobalLock(h));
    if (!t) {
        GlobalFree(h);
        return nullptr;
    }
    // Must be set before LzwReset, which derives the code width from it; GHND's zero fill leaves
    // strip null.
    t->minimumBits = 8;
    for (Uint32 i = 0; i < 256; ++i) {
        t->prefix[i] = kLzwNoCode;
        t->suffix[i] = BYTE(i);
        t->codes[i] = LzwTable::Code{Uint16(kLzwNoCode), 1, BYTE(i), BYTE(i), 0};
        t->spans[i] = LzwTable::Span{i, 0, 1};
    }
    LzwReset(t);
    return t;
}

void LzwReset(LzwTable* t) {
    if (!t) return;
    t->resetPending = 1;
    // With minimumBits 8, codes start 9 bits wide and maxCode is 511.
    t->codeWidth = t->minimumBits + 1;
    t->maxCode = (1u << t->codeWidth) - 1;
    // 256 and 257 are the clear and end codes.
    t->nextCode = 258;
    t->previousCode = kLzwNoCode;
}

void LzwFree(LzwTable* t) {
    if (!t) return;
    // The strip goes first, since its pointer lies in the table's own block.
    if (t->strip) {
        HGLOBAL s = GlobalHandle(t->strip);
        GlobalUnlock(s);
        GlobalFree(s);
        t->strip = nullptr;
    }
    HGLOBAL h = GlobalHandle(t);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}
