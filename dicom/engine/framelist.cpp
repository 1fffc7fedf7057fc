// A handle's frame list: adding (converted, scaled, checked against the
// first frame), inserting, deleting, reading and freeing frames.
#include <cstring>

#include "bitmap/dibcheck.h"
#include "dicom/attributes/errors.h"
#include "dicom/engine/tdcm.h"
#include "platform/plat.h"

namespace {

// Width, height and depth of a sound DIB; false otherwise. From the header
// alone, without a lock: a frame that still shares a host's bytes keeps
// sharing them.
bool dibShape(HGLOBAL h, DibInfo& info) {
    BITMAPINFOHEADER header;
    // The tests run in order, so the header is used only after it was copied. The size given to
    // checkDib is that of the whole block, not of the copied header.
    return h && PlatGlobalPeek(h, 0, &header, sizeof header) && checkDib(&header, GlobalSize(h), &info);
}

DibListType* newNode(HGLOBAL dib) {
    // GHND zeroes the block, so pNext starts null. The node stays locked until freeNode, which
    // keeps the plain pointers between nodes valid. On failure the DIB is left to the caller.
    HGLOBAL h = GlobalAlloc(GHND, sizeof(DibListType));
    auto* node = h ? static_cast<DibListType*>(GlobalLock(h)) : nullptr;
    if (!node) {
        if (h) GlobalFree(h);
        return nullptr;
    }
    node->hDIB = dib;
    return node;
}

// Frees the frame along with its node. The node must be unlinked first, as its pNext is gone
// afterwards.
void freeNode(DibListType* node) {
    if (node->hDIB) GlobalFree(node->hDIB);
    HGLOBAL h = GlobalHandle(node);
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace

Int16 TDCM::CountDIB_List(DibListType* pList) {
    Int16 n = 0;
    for (DibListType* p = pList; p; p = p->pNext) ++n;
    return n;
}

// Takes over hDIB whatever the outcome: it is kept in the list, freed after being converted, or
// freed when refused. Callers must not free it after a failure.
Int16 TDCM::AddDIB_To_List(DibListType** pList, HGLOBAL hDIB, Int16 iPosition) {
    if (!hDIB) return -1;
    DibInfo info;
    if (!dibShape(hDIB, info)) {
        GlobalFree(hDIB);
        return -1;
    }
    // The first frame has nothing to match. It sets the size and depth for later ones, and its
    // position is ignored.
    if (!*pList) {
        DibListType* node = newNode(hDIB);
        if (!node) {
            GlobalFree(hDIB);
            return -1;
        }
        *pList = node;
        return 1;
    }
    DibInfo first;
    if (!dibShape((*pList)->hDIB, first)) {
        GlobalFree(hDIB);
        return -1;
    }
    // Only the depth can be adapted: an 8-bit frame joining a 24-bit list is converted to 24 bits.
    if (info.bits != first.bits) {
        HGLOBAL converted = CVTDIB(hDIB, Int16(first.bits), 1);
        GlobalFree(hDIB);
        if (!converted) return -1;
        hDIB = converted;
        // The shape read earlier describes the DIB just freed, so it is read again.
        if (!dibShape(hDIB, info)) {
            GlobalFree(hDIB);
            return -1;
        }
    }
    // A frame of another size is refused, not scaled.
    if (info.width != first.width || info.height != first.height || info.bits != first.bits) {
        GlobalFree(hDIB);
        return -1;
    }
    DibListType* node = newNode(hDIB);
    if (!node) {
        GlobalFree(hDIB);
        return -1;
    }
    // The front needs the list head itself changed, which the walk below cannot do.
    if (iPosition == 0) {
        node->pNext = *pList;
        *pList = node;
        return 1;
    }
    // Before frame iPosition, or at the end for a position past it or below 0.
    DibListType* before = *pList;
    // Stops at the node the new one follows. In A B C, position 2 takes one step to B and the
    // frame lands before C; -1 runs on to C.
    for (Int16 i = 1; (iPosition < 0 || i < iPosition) && before->pNext; ++i) before = before->pNext;
    node->pNext = before->pNext;
    before->pNext = node;
    return 1;
}

Int16 TDCM::DeleteDIB_From_List(DibListType** pList, Int16 iPosition) {
    if (iPosition < 0) return -1;
    // Points at the link rather than the node, so removing the first frame needs no special case.
    DibListType** link = pList;
    for (Int16 i = 0; *link && i < iPosition; ++i) link = &(*link)->pNext;
    if (!*link) return -1;
    DibListType* node = *link;
    *link = node->pNext;
    freeNode(node);
    return 1;
}

// Returns the number of frames freed, or -1 for a list that was already empty.
Int16 TDCM::FreeDIB_List(DibListType** pList) {
    if (!*pList) return -1;
    Int16 n = 0;
    while (DibListType* node = *pList) {
        *pList = node->pNext;
        freeNode(node);
        ++n;
    }
    return n;
}

// Hands out the list's own handle, or 0 when the position is outside the list.
HGLOBAL TDCM::ReadDIB_From_List(DibListType* pList, Int16 iPosition) {
    if (iPosition < 0) return 0;
    for (Int16 i = 0; pList && i < iPosition; ++i) pList = pList->pNext;
    return pList ? pList->hDIB : 0;
}

Int16 TDCM::HandleWriteDIB(HGLOBAL hDicom, HGLOBAL hDIB, Int16 iPosition) {
    HandleLock c(hDicom);
    if (!c || !hDIB) return -1;
    // A conversion that yields nothing is not a failure: the DIB is then scaled at its own depth.
    HGLOBAL converted = c->iWriteRes ? CVTDIB(hDIB, c->iWriteRes, 1) : 0;
    HGLOBAL frame = 0;
    if (converted) {
        // The converted DIB is the handle's own copy: kept where the scaling
        // keeps its size. ScaleDIB takes no unsound DIB nor one past 16-bit sizes.
        DibInfo shape;
        const bool scalable = dibShape(converted, shape) && shape.width <= 32767 && shape.height <= 32767;
        frame = scalable ? scaledOrSame(c->iStorage_Scaling, c->iX_Stored, c->iY_Stored, converted) : 0;
        // Scaling may hand back the same handle, which must then survive as the frame.
        if (frame != converted) GlobalFree(converted);
    } else {
        frame = ScaleDIB(c->iStorage_Scaling, c->iX_Stored, c->iY_Stored, hDIB);
    }
    if (!frame) return -1;
    // On failure the list has already freed the frame.
    if (AddDIB_To_List(&c->pDibList, frame, iPosition) < 0) return -1;
    // Runs only until the handle is first described; later frames leave these fields alone.
    if (!c->bValid) {
        DibInfo info;
        if (!dibShape(frame, info)) return 1;
        const int b = info.bits;
        c->iRows = Int16(info.height);
        c->iColumns = Int16(info.width);
        c->iNumberOfFrames = CountDIB_List(c->pDibList);
        c->iBitsStored = Int16(b);
        // Rounds the depth up to whole bytes: 1 and 4 bits give 8, and 24 stays 24.
        c->lBitsAllocated = b ? Uint32(((b - 1) / 8 + 1) * 8) : 8;
        c->iHighBit = Int16(b - 1);
        const char* pi = nullptr;
        switch (b) {
            case 1: pi = "MONOCHROME2"; c->iSamplesPerPixel = 1; break;
            case 4:
            case 8: pi = "PALETTE COLOR"; c->iSamplesPerPixel = 1; break;
            case 16:
            case 24: pi = "RGB"; c->iSamplesPerPixel = 3; break;
            case 32: pi = "CMYK"; c->iSamplesPerPixel = 4; break;
            default: break;
        }
        // Made before the old string is deleted, so an exception leaves the handle with a valid
        // one.
        char* photometric = pi ? StrDup(pi) : nullptr;  // StrDup may throw
        delete[] c->szPhotometricInterpretation;
        c->szPhotometricInterpretation = photometric;
        c->samplespresent = true;
        c->iPlanarConfiguration = 1;
        c->bValid = 1;
    }
    return 1;
}

// Covers the header as well as the pixels, and gives 0 when the block cannot be locked.
Uint32 TDCM::FrameSum(HGLOBAL hDIB) {
    DibLock lock;
    if (!lock.lock(hDIB)) return 0;
    // FNV-1a over every byte of the block.
    Uint32 h = 2166136261u;
    for (DWORD i = 0; i < lock.size(); ++i) h = (h ^ lock.bytes()[i]) * 16777619u;
    return h;
}

Int16 TDCM::LoadFramesMarked(HGLOBAL hDicom) {
    Int16 before = 0;
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        // The lock ends with this block, before the load takes the handle itself.
        before = CountDIB_List(c->pDibList);
    }
    const Int16 r = HandleLoadFrames(hDicom);
    HandleLock c(hDicom);
    if (!c) return r;
    if (r <= 0) {
        // A load that failed half way (a frame that cannot be made, a read
        // that failed) leaves the list as it was.
        while (CountDIB_List(c->pDibList) > before) DeleteDIB_From_List(&c->pDibList, before);
        return r;
    }
    DibListType* p = c->pDibList;
    for (Int16 i = 0; p && i < before; ++i) p = p->pNext;
    // Source numbers start at 1 for the first frame of this load: with two frames already present,
    // those at index 2, 3 and 4 become 1, 2 and 3.
    for (Uint32 k = 1; p; p = p->pNext, ++k) {
        p->sourceFrame = k;
        p->loadedSum = FrameSum(p->hDIB);
    }
    return r;
}

Int16 TDCM::HandleReplaceDIB(HGLOBAL hDicom, HGLOBAL hDIB, Int16 iPosition) {
    HandleLock c(hDicom);
    if (!c || !hDIB) return -1;
    const Int16 n = CountDIB_List(c->pDibList);
    if (iPosition < 0 || iPosition >= n) return HandleWriteDIB(hDicom, hDIB, iPosition);
    if (n == 1) {
        // The only frame: the new one starts the list afresh.
        DibListType* old = c->pDibList;
        // Detached so that the new frame is not held to the old one's size and depth. With several
        // frames it must still match the first. A failed write puts the old list back.
        c->pDibList = nullptr;
        if (HandleWriteDIB(hDicom, hDIB, 0) != 1) {
            c->pDibList = old;
            return -1;
        }
        FreeDIB_List(&old);
        return 1;
    }
    // In front of the old frame, which goes once the new one is in place.
    if (HandleWriteDIB(hDicom, hDIB, iPosition) != 1) return -1;
    // The old frame has moved one place on: replacing 1 in A B C gives A N B C, and index 2 is
    // deleted.
    DeleteDIB_From_List(&c->pDibList, Int16(iPosition + 1));
    return 1;
}

Int16 TDCM::ddbAsDib(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition,
                     Int16 (TDCM::*put)(HGLOBAL, HGLOBAL, Int16)) {
    // Checks the handle before a DIB is made for nothing.
    if (!HandleLock(hDicom)) return -1;
    HGLOBAL dib = CDIB(hDDB, hPAL);
    if (!dib) return -1;
    const Int16 r = (this->*put)(hDicom, dib, iPosition);
    // The put method works from its own copy, so this temporary DIB is freed on success and
    // failure alike.
    GlobalFree(dib);
    return r;
}

Int16 TDCM::HandleReplaceDDB(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition) {
    return ddbAsDib(hDicom, hDDB, hPAL, iPosition, &TDCM::HandleReplaceDIB);
}

Int16 TDCM::HandleWriteDDB(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition) {
    return ddbAsDib(hDicom, hDDB, hPAL, iPosition, &TDCM::HandleWriteDIB);
}

HGLOBAL TDCM::HandleReadDIB(HGLOBAL hDicom, Int16 iFrame, Int16 /*iResolution*/) {
    HandleLock c(hDicom);
    if (!c) return 0;
    return ReadDIB_From_List(c->pDibList, iFrame);
}

Int16 TDCM::HandleReadDDB(HGLOBAL hDicom, Int16 iFrame, Int16 iResolution, Uint32* hddb, Uint32* hpal) {
    HGLOBAL dib = HandleReadDIB(hDicom, iFrame, iResolution);
    if (!dib) return -1;
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!bi) return -1;
    DWORD bm = 0, pal = 0;
    const Int16 made = DibtoDdb(bi, &bm, &pal);
    GlobalUnlock(dib);
    // Written even when nothing was made, so the caller then reads 0.
    if (hddb) *hddb = bm;
    if (hpal) *hpal = pal;
    // An object the caller gave no pointer for would have no owner, so it is deleted here.
    if (!hddb && bm) DeleteObject(ValueHandle<HBITMAP>(bm));
    if (!hpal && pal) DeleteObject(ValueHandle<HPALETTE>(pal));
    return made > 0 ? 1 : -1;
}
