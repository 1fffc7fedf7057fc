// Swapping, moving and deleting pages by editing the IFD chain's links and
// first entries. Every check and read comes before the first write; the
// writes are checked one by one and undone when one fails, and a file whose
// change takes several writes is changed on a work copy.
#include "tiff/pages.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "tiff/chain.h"
#include "tiff/owned.h"
#include "tiff/workcopy.h"

const char* const kPageImageName = "R";

namespace {

// The 4-byte values to be written, by position; reads see the earlier writes.
class Patches {
public:
    Patches(TTIF& engine, MemStream* s, bool motorola) : engine_(engine), s_(s), motorola_(motorola) {}

    bool read(Uint32 position, Uint32* value) {
        auto it = writes_.find(position);
        if (it != writes_.end()) {
            *value = it->second;
            return true;
        }
        BYTE b[4];
        if (!ChainReadAt(engine_, s_, position, b, 4)) return false;
        *value = ChainGet32(b, motorola_);
        return true;
    }
    void write(Uint32 position, Uint32 value) {
        if (!writes_.count(position)) order_.push_back(position);
        writes_[position] = value;
    }
    void writeBytes(Uint32 position, const BYTE* bytes, Uint32 count) {
        for (Uint32 i = 0; i < count; i += 4) write(position + i, ChainGet32(bytes + i, motorola_));
    }
    // Writes everything; on a failed write restores what was written and
    // gives false.
    bool apply() {
        std::vector<std::pair<Uint32, BYTE[4]>> done;
        done.reserve(order_.size());
        for (Uint32 position : order_) {
            done.emplace_back();
            done.back().first = position;
            BYTE now[4];
            ChainPut32(now, writes_[position], motorola_);
            if (!ChainReadAt(engine_, s_, position, done.back().second, 4) ||
                !ChainWriteAt(engine_, s_, position, now, 4)) {
                done.pop_back();
                for (auto it = done.rbegin(); it != done.rend(); ++it) ChainWriteAt(engine_, s_, it->first, it->second, 4);
                return false;
            }
        }
        return true;
    }

private:
    TTIF& engine_;
    MemStream* s_;
    bool motorola_;
    std::map<Uint32, Uint32> writes_;
    std::vector<Uint32> order_;
};

// The output opened with its chain, when the chain's IFDs do not overlap;
// closed with it, also when the chain's read throws.
struct PageOutput {
    TTIF& engine;
    OwnedStream stream;
    MemStream* s;
    Chain chain;
    bool ok = false;

    PageOutput(TTIF& e, const char* fileName, Uint32 flags)
        : engine(e), stream(e, OpenExisting(e, fileName, flags)), s(stream.get()) {
        if (!s || !ReadChain(engine, s, chain) || chain.overlapping) return;
        ok = true;
    }
};

// Plans the writes of a change of links: kTifOk with the writes in `p`,
// kTifNothingToWrite when nothing needs writing, kTifFailed when the change
// is refused.
using LinkPlan = std::function<Int16(PageOutput&, Patches&)>;

// Plans and, with `apply`, writes; kTifOk, kTifNothingToWrite or kTifFailed.
Int16 runPlan(TTIF& engine, const char* fileName, const LinkPlan& plan, bool apply) {
    PageOutput out(engine, fileName, apply ? Uint32(kOpenReadWrite) : 0u);
    if (!out.ok) return kTifFailed;
    Patches p(engine, out.s, out.chain.motorola);
    Int16 r = plan(out, p);
    if (r != kTifOk || !apply) return r;
    return p.apply() ? kTifOk : kTifFailed;
}

Int16 inPlace(TTIF& engine, const char* fileName, const LinkPlan& plan) {
    return runPlan(engine, fileName, plan, true) == kTifFailed ? kTifFailed : kTifOk;
}

// A change of several links, whole or nothing: a memory image is changed in
// place; a file is planned first, then changed on a work copy that takes its
// place in one step, so that a host killed or a write failing in between
// leaves the file as it was.
Int16 changeLinks(TTIF& engine, const char* fileName, const LinkPlan& plan) {
    if (engine.memoryMode) return inPlace(engine, fileName, plan);
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    Int16 r = runPlan(engine, fileName, plan, false);
    if (r != kTifOk) return r == kTifNothingToWrite ? kTifOk : kTifFailed;
    return OnWorkCopy(engine, fileName, [&](const char* work) { return inPlace(engine, work, plan); });
}

LinkPlan swapPlan(Int16 page1, Int16 page2) {
    return [=](PageOutput& out, Patches& p) -> Int16 {
        if (page1 == page2) return kTifFailed;
        int lo = out.chain.pageIndex(page1 < page2 ? page1 : page2);
        int hi = out.chain.pageIndex(page1 < page2 ? page2 : page1);
        if (lo < 0 || hi < 0) return kTifFailed;
        const ChainIfd& a = out.chain.ifds[size_t(lo)];
        const ChainIfd& b = out.chain.ifds[size_t(hi)];
        p.write(a.linkPos, b.offset);
        p.write(b.linkPos, a.offset);
        Uint32 nextA = 0, nextB = 0;
        if (!p.read(a.nextPos, &nextA) || !p.read(b.nextPos, &nextB)) return kTifFailed;
        p.write(a.nextPos, nextB);
        p.write(b.nextPos, nextA);
        return kTifOk;
    };
}

LinkPlan movePlan(Int16 toPage, Int16 fromPage) {
    return [=](PageOutput& out, Patches& p) -> Int16 {
        if (toPage == fromPage) return kTifFailed;
        int to = out.chain.pageIndex(toPage), from = out.chain.pageIndex(fromPage);
        if (to < 0 || from < 0) return kTifFailed;
        const ChainIfd& t = out.chain.ifds[size_t(to)];
        const ChainIfd& f = out.chain.ifds[size_t(from)];
        Uint32 fromNext = 0;
        if (!p.read(f.nextPos, &fromNext)) return kTifFailed;
        if (fromNext == t.offset) return kTifNothingToWrite;  // already in place
        p.write(t.linkPos, f.offset);
        p.write(f.nextPos, t.offset);
        p.write(f.linkPos, fromNext);
        return kTifOk;
    };
}

}  // namespace

Int16 TifSwapPages(TTIF& engine, const char* fileName, Int16 page1, Int16 page2) {
    return changeLinks(engine, fileName, swapPlan(page1, page2));
}

Int16 TifMovePage(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage) {
    return changeLinks(engine, fileName, movePlan(toPage, fromPage));
}

Int16 TifMovePageInPlace(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage) {
    return inPlace(engine, fileName, movePlan(toPage, fromPage));
}

Int16 TifDeletePageInPlace(TTIF& engine, const char* fileName, Int16 page, bool mayGrow) {
    PageOutput out(engine, fileName, kOpenReadWrite);
    if (!out.ok) return kTifFailed;
    int index = out.chain.pageIndex(page);
    if (index < 0) return kTifFailed;
    const ChainIfd& ifd = out.chain.ifds[size_t(index)];
    const bool m = out.chain.motorola;
    BYTE mark[12];
    ChainPut16(mark, 254, m);
    ChainPut16(mark + 2, 4, m);  // LONG
    ChainPut32(mark + 4, 1, m);
    ChainPut32(mark + 8, 1, m);
    // An IFD led by NewSubfileType takes the mark in one write.
    if (ifd.entries && ChainGet16(ifd.first, m) == 254)
        return ChainWriteAt(engine, out.s, ifd.offset + 2, mark, 12) ? kTifOk : kTifFailed;
    if (!mayGrow) return kTifNeedsCopy;
    // Any other IFD is copied behind the output's data with the mark in
    // front of its entries, and the copy takes its place in the chain.
    if (ifd.entries >= 0xFFFF) return kTifFailed;
    std::vector<BYTE> copy(2 + 12 * (size_t(ifd.entries) + 1) + 4);
    if (!ChainReadAt(engine, out.s, ifd.offset + 2, &copy[14], ifd.entries * 12 + 4)) return kTifFailed;
    ChainPut16(copy.data(), Uint16(ifd.entries + 1), m);
    std::memcpy(&copy[2], mark, 12);
    Uint32 end = engine.Seek(out.s, 0, kSeekEnd);
    if (end & 1) {
        BYTE zero = 0;
        if (engine.Write(out.s, &zero, 1) != 1) return kTifFailed;
        ++end;
    }
    if (engine.Write(out.s, copy.data(), Uint32(copy.size())) != copy.size()) return kTifFailed;
    BYTE link[4];
    ChainPut32(link, end, m);
    return ChainWriteAt(engine, out.s, ifd.linkPos, link, 4) ? kTifOk : kTifFailed;
}

Int16 TifDeletePage(TTIF& engine, const char* fileName, Int16 page) {
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    Int16 r = TifDeletePageInPlace(engine, fileName, page, false);
    if (r != kTifNeedsCopy) return r;
    // The IFD must be copied: a file through a work copy; the caller's memory
    // block cannot grow in place.
    if (engine.memoryMode) return kTifFailed;
    return OnWorkCopy(engine, fileName, [&](const char* work) { return TifDeletePageInPlace(engine, work, page, true); });
}
