// Kept IFD chains and the check that stands for a walk of one.
#include "tiff/knownchains.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tiff/byteops.h"
#include "tiff/directory.h"

namespace {

// A few files at a time, of at most half a megabyte each; longer chains
// (page numbers stop at 32767) are walked afresh.
constexpr size_t kKeptChains = 4;
constexpr size_t kLongestKept = size_t(1) << 16;
// Shorter chains cost less to walk than to check.
constexpr size_t kShortestKept = 16;
// The IFD bytes kept under one stamp.
constexpr size_t kDirectoryBytesKept = size_t(4) << 20;

// Objects of the library itself, so that they go with it when a host unloads it.
std::mutex& keptLock() {
    static std::mutex lock;
    return lock;
}

struct Kept {
    std::shared_ptr<const KnownChain> chain;
    bool stamped = false;  // stamp and selfLoop as a walk found them
    PlatFileStamp stamp{};
    bool selfLoop = false;
    bool firstVouched = false;  // page 0 reads as a page under stamp
    Uint32 firstWidth = 0;
    // The bytes kept at IFDs under stamp: where each IFD's lie in bytes.
    std::unordered_map<Uint32, std::pair<Uint32, Uint32>> directories;
    std::vector<BYTE> bytes;
    std::string name;  // the name a page's values were last asked by under stamp
    std::vector<bool> wholePages;  // by page: its IFD and all its values are kept

    void forgetDirectories() {
        directories.clear();
        bytes.clear();
        bytes.shrink_to_fit();
        name.clear();
        wholePages.clear();
    }
    bool keepDirectory(Uint32 offset, const BYTE* from, Uint32 count) {
        if (!count || directories.count(offset) || bytes.size() + count > kDirectoryBytesKept) return false;
        directories.emplace(offset, std::make_pair(Uint32(bytes.size()), count));
        bytes.insert(bytes.end(), from, from + count);
        return true;
    }
};

// Newest last.
std::vector<Kept>& kept() {
    static std::vector<Kept> chains;
    return chains;
}

// The chain stamped with exactly this stamp, or null; under keptLock(). There
// is one at most: stamping a chain drops the file's older states.
Kept* stampedUnder(const PlatFileStamp& stamp) {
    for (Kept& k : kept())
        if (k.stamped && PlatSameFileStamp(k.stamp, stamp)) return &k;
    return nullptr;
}

// Whether the walk of directory.cpp, over these bytes, visits exactly the
// chain's IFDs and stops after the last; the same reads, the same bounds.
bool sameWalk(const KnownChain& c, const BYTE* view, Uint32 size, bool* selfLoop) {
    *selfLoop = false;
    if (size != c.size || size < 8 || c.offsets.empty()) return false;
    const Uint16 order = Uint16(view[0] | view[1] << 8);
    const bool motorola = order == kMotorolaOrder;
    if (order != c.order || TifGet16(view + 2, motorola) != 42 || TifGet32(view + 4, motorola) != c.offsets[0])
        return false;
    const size_t n = c.offsets.size();
    for (size_t i = 0; i < n; ++i) {
        const Uint32 offset = c.offsets[i];
        if (uint64_t(offset) + 2 > size) return false;
        const Uint32 entries = TifGet16(view + offset, motorola);
        bool reduced = false;
        if (entries > 0) {
            if (uint64_t(offset) + 14 > size) return false;
            reduced = TifGet16(view + offset + 2, motorola) == kTagNewSubfileType &&
                      TifGet32(view + offset + 10, motorola) == 1;
        }
        if (reduced != c.reduced[i]) return false;
        const uint64_t nextAt = uint64_t(offset) + 2 + uint64_t(entries) * 12;
        const bool nextRead = nextAt <= 0xFFFFFFFFu && nextAt + 4 <= size;
        const Uint32 next = nextRead ? TifGet32(view + nextAt, motorola) : 0;
        if (i + 1 < n) {
            if (!nextRead || next != c.offsets[i + 1]) return false;
            continue;
        }
        // After the last IFD the walk stops: the next offset cannot be read,
        // points to this IFD or one visited, is 0, or leads to an IFD whose
        // count or first entry cannot be read.
        if (!nextRead || next == 0) return true;
        if (next == offset) {
            *selfLoop = true;
            return true;
        }
        if (std::binary_search(c.sorted.begin(), c.sorted.end(), next)) return true;
        if (uint64_t(next) + 2 > size) return true;
        return TifGet16(view + next, motorola) > 0 && uint64_t(next) + 14 > size;
    }
    return false;
}

}  // namespace

std::shared_ptr<const KnownChain> KnownChainFor(const BYTE* view, Uint32 size, bool* selfLoop) {
    *selfLoop = false;
    if (!view || size < 8) return nullptr;
    std::vector<std::shared_ptr<const KnownChain>> candidates;
    {
        std::lock_guard<std::mutex> guard(keptLock());
        for (auto it = kept().rbegin(); it != kept().rend(); ++it)
            if (it->chain->size == size) candidates.push_back(it->chain);
    }
    for (const auto& c : candidates)
        if (sameWalk(*c, view, size, selfLoop)) return c;
    *selfLoop = false;
    return nullptr;
}

void KnownChainKeep(std::shared_ptr<KnownChain> chain) {
    if (!chain || chain->offsets.size() < kShortestKept || chain->offsets.size() > kLongestKept) return;
    chain->sorted = chain->offsets;
    std::sort(chain->sorted.begin(), chain->sorted.end());
    std::lock_guard<std::mutex> guard(keptLock());
    auto& chains = kept();
    // One chain per file as far as can be told: a newer walk of a file of the
    // same size and first IFD stands for the older.
    chains.erase(std::remove_if(chains.begin(), chains.end(),
                                [&](const Kept& k) {
                                    return k.chain->size == chain->size && k.chain->offsets[0] == chain->offsets[0];
                                }),
                 chains.end());
    if (chains.size() >= kKeptChains) chains.erase(chains.begin());
    Kept k;
    k.chain = std::move(chain);
    chains.push_back(std::move(k));
}

std::shared_ptr<const KnownChain> KnownChainByStamp(const PlatFileStamp& stamp, Uint32 size, bool* selfLoop) {
    *selfLoop = false;
    std::lock_guard<std::mutex> guard(keptLock());
    const Kept* k = stampedUnder(stamp);
    if (!k || k->chain->size != size || stamp.size != size) return nullptr;
    *selfLoop = k->selfLoop;
    return k->chain;
}

bool KnownChainStamp(const std::shared_ptr<const KnownChain>& chain, const PlatFileStamp& stamp, bool selfLoop) {
    if (!chain || !stamp.settled || stamp.size != chain->size) return false;
    std::lock_guard<std::mutex> guard(keptLock());
    auto& chains = kept();
    auto it = std::find_if(chains.begin(), chains.end(), [&](const Kept& k) { return k.chain == chain; });
    if (it == chains.end()) return false;
    it->stamped = true;
    it->stamp = stamp;
    it->selfLoop = selfLoop;
    it->firstVouched = false;
    it->forgetDirectories();
    // Older states of the same file.
    chains.erase(std::remove_if(chains.begin(), chains.end(),
                                [&](const Kept& k) {
                                    return k.chain != chain && k.stamped && k.stamp.volume == stamp.volume &&
                                           k.stamp.index == stamp.index;
                                }),
                 chains.end());
    return true;
}

void KnownChainVouchFirstPage(const PlatFileStamp& stamp, Uint32 width) {
    std::lock_guard<std::mutex> guard(keptLock());
    if (Kept* k = stampedUnder(stamp)) {
        k->firstVouched = true;
        k->firstWidth = width;
    }
}

bool KnownChainFirstPageVouched(const PlatFileStamp& stamp, Uint32* width) {
    std::lock_guard<std::mutex> guard(keptLock());
    const Kept* k = stampedUnder(stamp);
    if (!k || !k->firstVouched) return false;
    *width = k->firstWidth;
    return true;
}

void KnownChainKeepDirectory(const PlatFileStamp& stamp, Uint32 offset, const BYTE* bytes, Uint32 count) {
    std::lock_guard<std::mutex> guard(keptLock());
    if (Kept* k = stampedUnder(stamp)) k->keepDirectory(offset, bytes, count);
}

void KnownChainKeepPages(const std::shared_ptr<const KnownChain>& chain, const PlatFileStamp& stamp,
                         const BYTE* view, Uint32 size) {
    if (!chain || !view || size != chain->size) return;
    std::lock_guard<std::mutex> guard(keptLock());
    Kept* k = stampedUnder(stamp);
    if (!k || k->chain != chain) return;
    k->wholePages.assign(chain->pages.size(), false);
    for (size_t i = 0; i < chain->pages.size(); ++i) {
        const Uint32 offset = chain->pages[i];
        if (offset >= size) continue;
        bool whole = false;
        const Uint32 count =
            TifDirectoryExtent(view + offset, size - offset, chain->order == kMotorolaOrder, offset, &whole);
        k->wholePages[i] = k->keepDirectory(offset, view + offset, count) && whole;
    }
}

Uint32 KnownChainDirectory(const PlatFileStamp& stamp, Uint32 offset, BYTE* bytes, Uint32 room) {
    std::lock_guard<std::mutex> guard(keptLock());
    const Kept* k = stampedUnder(stamp);
    if (!k) return 0;
    auto it = k->directories.find(offset);
    if (it == k->directories.end() || it->second.second > room) return 0;
    std::copy_n(k->bytes.begin() + it->second.first, it->second.second, bytes);
    return it->second.second;
}

void KnownChainName(const PlatFileStamp& stamp, const char* name) {
    std::lock_guard<std::mutex> guard(keptLock());
    if (Kept* k = stampedUnder(stamp)) k->name = name ? name : "";
}

bool KnownChainNamedPage(const char* name, Int16 page) {
    if (!name || !*name || page < 0) return false;
    std::lock_guard<std::mutex> guard(keptLock());
    for (const Kept& k : kept())
        if (k.stamped && k.name == name)
            return size_t(page) < k.wholePages.size() && k.wholePages[size_t(page)] && k.wholePages[0];
    return false;
}
