// Swapping, moving and deleting pages by editing the IFD chain's links and
// first entries. Every check and read comes before the first write; the
// writes are checked one by one and undone when one fails.
#include "tiff/pages.h"

#include <map>
#include <vector>

#include "tiff/chain.h"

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

// The output opened for reading and writing with its chain, when every IFD of
// the chain begins with NewSubfileType.
struct PageOutput {
    TTIF& engine;
    MemStream* s = nullptr;
    Chain chain;
    bool ok = false;

    PageOutput(TTIF& e, const char* fileName) : engine(e) {
        s = OpenExisting(engine, fileName, kOpenReadWrite);
        if (!s || !ReadChain(engine, s, chain)) return;
        for (const ChainIfd& ifd : chain.ifds)
            if (!ifd.entries || ChainGet16(ifd.first, chain.motorola) != 254) return;
        ok = true;
    }
    ~PageOutput() {
        if (s) engine.Close(s);
    }
};

}  // namespace

Int16 TifSwapPages(TTIF& engine, const char* fileName, Int16 page1, Int16 page2) {
    if (page1 == page2) return -1;
    PageOutput out(engine, fileName);
    if (!out.ok) return -1;
    int lo = out.chain.pageIndex(page1 < page2 ? page1 : page2);
    int hi = out.chain.pageIndex(page1 < page2 ? page2 : page1);
    if (lo < 0 || hi < 0) return -1;
    const ChainIfd& a = out.chain.ifds[size_t(lo)];
    const ChainIfd& b = out.chain.ifds[size_t(hi)];
    Patches p(engine, out.s, out.chain.motorola);
    p.write(a.linkPos, b.offset);
    p.write(b.linkPos, a.offset);
    Uint32 nextA = 0, nextB = 0;
    if (!p.read(a.nextPos, &nextA) || !p.read(b.nextPos, &nextB)) return -1;
    p.write(a.nextPos, nextB);
    p.write(b.nextPos, nextA);
    return p.apply() ? 1 : -1;
}

Int16 TifMovePage(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage) {
    if (toPage == fromPage) return -1;
    PageOutput out(engine, fileName);
    if (!out.ok) return -1;
    int to = out.chain.pageIndex(toPage), from = out.chain.pageIndex(fromPage);
    if (to < 0 || from < 0) return -1;
    const ChainIfd& t = out.chain.ifds[size_t(to)];
    const ChainIfd& f = out.chain.ifds[size_t(from)];
    Patches p(engine, out.s, out.chain.motorola);
    Uint32 fromNext = 0;
    if (!p.read(f.nextPos, &fromNext)) return -1;
    if (fromNext == t.offset) return 1;  // already in place
    p.write(t.linkPos, f.offset);
    p.write(f.nextPos, t.offset);
    p.write(f.linkPos, fromNext);
    return p.apply() ? 1 : -1;
}

Int16 TifDeletePage(TTIF& engine, const char* fileName, Int16 page) {
    PageOutput out(engine, fileName);
    if (!out.ok) return -1;
    int index = out.chain.pageIndex(page);
    if (index < 0) return -1;
    BYTE entry[12];
    bool m = out.chain.motorola;
    ChainPut16(entry, 254, m);
    ChainPut16(entry + 2, 4, m);  // LONG
    ChainPut32(entry + 4, 1, m);
    ChainPut32(entry + 8, 1, m);
    Patches p(engine, out.s, m);
    p.writeBytes(out.chain.ifds[size_t(index)].offset + 2, entry, 12);
    return p.apply() ? 1 : -1;
}
