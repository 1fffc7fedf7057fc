// The option list's lookup, deletion and appending.
#include "tiff/optionlist.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Keeps all lines in one global block, which setting and reading lock, check and unlock again.
// Both work from the offset that findKey's plain string search returns. The text length counts the
// terminating zero and must stay within the capacity. Setting deletes before it appends, so a
// changed key moves to the end of the text.
constexpr Uint32 kEmptyCapacity = 63 - kOptionHeader;

// The locked list, or null for a null or foreign block (unlocked again).
OptionList* lockList(HGLOBAL h) {
    if (!h || GlobalSize(h) < kOptionHeader + 1) return nullptr;
    auto* l = static_cast<OptionList*>(GlobalLock(h));
    if (!l) return nullptr;
    // A block may be larger than was asked for, so its size is only a lower bound. A zero
    // textLength must fail here because textLength - 1 is used as an index below.
    if (std::memcmp(l->signature, "KZQ", 3) != 0 || l->textLength == 0 ||
        l->textLength > l->capacity || kOptionHeader + l->capacity > GlobalSize(h)) {
        GlobalUnlock(h);
        return nullptr;
    }
    // The terminating zero is what stops strstr and strchr at the end of the text.
    l->text[l->textLength - 1] = 0;
    return l;
}

std::string upper(const char* s) {
    std::string u(s);
    if (!u.empty()) CharUpperA(&u[0]);
    return u;
}

// Where the key's first line starts in the text, or npos.
size_t findKey(const OptionList* l, const char* key) {
    std::string k = upper(key);
    if (k.size() > kOptionKeyMax) k.resize(kOptionKeyMax);
    // The " =" keeps a search for KEY from stopping at KEYS = 1.
    k += " =";
    const char* hit = std::strstr(l->text, k.c_str());
    return hit ? size_t(hit - l->text) : std::string::npos;
}

}  // namespace

HGLOBAL OptionListNew(char* text) {
    Uint32 length = 0;
    if (text) {
        CharUpperA(text);
        length = Uint32(std::strlen(text));
    }
    // A given text gets no spare room: "AB" has length 2, capacity 3 and textLength 3.
    Uint32 capacity = text ? length + 1 : kEmptyCapacity;
    HGLOBAL h = GlobalAlloc(GHND, kOptionHeader + capacity);
    if (!h) return 0;
    auto* l = static_cast<OptionList*>(GlobalLock(h));
    std::memcpy(l->signature, "KZQ", 3);
    l->capacity = capacity;
    if (text) std::memcpy(l->text, text, length);
    l->text[length] = 0;
    l->textLength = length + 1;
    GlobalUnlock(h);
    return h;
}

HGLOBAL OptionListSet(HGLOBAL h, const char* key, const char* value) {
    OptionList* l = lockList(h);
    if (!l) return 0;
    if (!key) {
        GlobalUnlock(h);
        return h;
    }
    size_t at = findKey(l, key);
    if (at != std::string::npos) {
        Uint32 end = l->textLength - 1;
        const char* cr = std::strchr(l->text + at, '\r');
        size_t from = at, to;
        if (cr) {
            to = size_t(cr - l->text) + 1;  // the line goes with the return behind it
        } else {
            to = end;
            if (from > 0 && l->text[from - 1] == '\r') --from;  // the last one with the return before it
        }
        // With A = 1 and B = 2 stored, deleting A has from 1, to 7 and end 12. Six bytes move, the
        // zero included, and textLength falls from 13 to 7. The return that stood before A now
        // leads B.
        std::memmove(l->text + from, l->text + to, end - to + 1);
        l->textLength -= Uint32(to - from);
    }
    if (value) {
        std::string line = "\r" + std::string(key) + " = " + value;
        if (line.size() > kOptionLineMax) line.resize(kOptionLineMax);
        CharUpperA(&line[0]);
        // The new line overwrites the old zero and brings its own, so A = 1 in an empty list needs
        // 1 + 6 = 7 bytes.
        Uint32 need = l->textLength + Uint32(line.size());
        if (need > l->capacity) {
            Uint32 capacity = need + 50;
            // A locked block cannot move, so it is unlocked to grow and its address fetched again.
            GlobalUnlock(h);
            if (!GlobalReAlloc(h, kOptionHeader + capacity, GMEM_MOVEABLE | GMEM_ZEROINIT)) return 0;
            l = static_cast<OptionList*>(GlobalLock(h));
            l->capacity = capacity;
        }
        std::memcpy(l->text + l->textLength - 1, line.c_str(), line.size() + 1);
        l->textLength += Uint32(line.size());
    }
    GlobalUnlock(h);
    return h;
}

Int16 OptionListGet(HGLOBAL h, const char* key, char* buffer, Uint32 size) {
    if (!key) return kOptionMissing;
    OptionList* l = lockList(h);
    if (!l) return kOptionMissing;
    size_t at = findKey(l, key);
    Int16 result = kOptionMissing;
    if (at != std::string::npos) {
        const char* eq = std::strchr(l->text + at, '=');
        const char* v = eq + 1;
        if (*v) ++v;  // two characters behind the "="
        const char* cr = std::strchr(v, '\r');
        size_t n = cr ? size_t(cr - v) : std::strlen(v);
        // Without a buffer the call still tells whether the key exists. With size 4, FALSE is
        // returned as FAL.
        if (buffer && size) {
            if (n > size - 1) n = size - 1;
            std::memcpy(buffer, v, n);
            buffer[n] = 0;
        }
        result = kOptionFound;
    }
    GlobalUnlock(h);
    return result;
}

void OptionListFree(HGLOBAL h) {
    if (h) GlobalFree(h);
}
