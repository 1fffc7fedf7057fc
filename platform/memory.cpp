// Global and local memory blocks.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/handles.h"
#include "platform/heapallocator.h"
#include "platform/internal.h"
#include "platform/plat.h"
#include "platform/qxbase.h"

namespace {

using plat::Kind;

// The layer refuses blocks that a 32-bit process could not hold.
constexpr DWORD kMaxBlock = 0x40000000u;

// An allocator that keeps up to kSpareNodes freed nodes for reuse instead of
// giving them back to the heap, so that a block's entry in the address map
// costs no allocation of its own. Used under the table lock only. Its nodes
// come from malloc (HeapAllocator), as a block's bytes do: the calls of new
// that a call makes do not depend on the nodes that earlier calls left.
template <class T>
struct NodePool : plat::HeapAllocator<T> {
    using value_type = T;
    NodePool() = default;
    template <class U>
    NodePool(const NodePool<U>&) {}
    T* allocate(size_t n) {
        if (n == 1 && spare) {
            void* p = spare;
            spare = spare->next;
            --spareCount;
            return static_cast<T*>(p);
        }
        return plat::HeapAllocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n) {
        if (n != 1 || spareCount == kSpareNodes) {
            plat::HeapAllocator<T>::deallocate(p, n);
            return;
        }
        spare = new (p) Spare{spare};
        ++spareCount;
    }

private:
    static_assert(sizeof(T) >= sizeof(void*), "a spare node holds a pointer");
    struct Spare {
        Spare* next;
    };
    static constexpr size_t kSpareNodes = 1024;
    static inline Spare* spare = nullptr;
    static inline size_t spareCount = 0;
};

using AddressMap = std::map<uintptr_t, uint32_t, std::less<uintptr_t>, NodePool<std::pair<const uintptr_t, uint32_t>>>;

// Start of every live block's bytes -> its handle, for GlobalHandle and IsBadReadPtr.
AddressMap& blocksByAddress() {
    static auto* m = new AddressMap();
    return *m;
}

struct Block : plat::Object {
    BYTE* data = nullptr;  // null only in a copy still sharing its source's bytes; else at least one byte
    DWORD size = 0;
    UINT flags = 0;
    int locks = 0;
    size_t mapped = 0;  // length of the pages mapped for data, or 0 for the heap's
    // A copy of PlatGlobalCopy whose bytes are still its source's: the
    // source's handle. The source lists its copies in sharers.
    uint32_t copyOf = 0;
    std::vector<uint32_t> sharers;
    // The entry of data in the address map while the block has bytes of its own.
    AddressMap::iterator entry;
    ~Block() override { release(); }
    void release() {
        if (mapped)
            munmap(data, mapped);
        else
            std::free(data);
        data = nullptr;
        mapped = 0;
    }
};

// Bytes that nobody has written: left as they come, as Windows leaves them,
// except in the sanitizer build, which marks them so that reading them shows.
void markUnwritten([[maybe_unused]] BYTE* p, [[maybe_unused]] size_t n) {
#ifdef QX_SANITIZER_BUILD
    std::memset(p, 0xCD, n);
#endif
}

// ---- the heap bytes of large blocks, kept when they are freed ----
// A block of this size is most often a page's buffer or picture that the
// next call allocates again at about the same size. Given back to the heap,
// its bytes merge into the heap's top, which the allocator then gives back
// to the system, to take it again at the next call and fault every page of
// it in anew. So the bytes of a few freed ones are kept for the next blocks
// of about their size. Not in the sanitizer build, whose checks see freed
// bytes as freed.
constexpr size_t kKeptFrom = 0x4000, kKeptTo = 0x80000;  // at most 2 MiB kept
#ifdef QX_SANITIZER_BUILD
constexpr size_t kKeptCount = 0;
#else
constexpr size_t kKeptCount = 4;
#endif
struct KeptBytes {
    BYTE* data;
    size_t capacity;
};
KeptBytes keptBytes[kKeptCount ? kKeptCount : 1];
size_t keptCount = 0;  // the oldest first; under the table lock

// Kept bytes for a block of `bytes`, at most twice as many, or null.
BYTE* takeKept(DWORD bytes) {
    plat::TableGuard guard(plat::tableLock());
    size_t best = keptCount;
    for (size_t i = 0; i < keptCount; ++i)
        if (keptBytes[i].capacity >= bytes && keptBytes[i].capacity / 2 <= bytes &&
            (best == keptCount || keptBytes[i].capacity < keptBytes[best].capacity))
            best = i;
    if (best == keptCount) return nullptr;
    BYTE* p = keptBytes[best].data;
    std::copy(keptBytes + best + 1, keptBytes + keptCount, keptBytes + best);
    --keptCount;
    return p;
}

// Keeps the heap bytes of a freed block, under the table lock, where they
// are of a kept size; gives what the heap is to have back (the bytes, the
// oldest kept ones, or null).
BYTE* keepBytes(BYTE* data) {
    const size_t capacity = malloc_usable_size(data);
    if (!kKeptCount || capacity < kKeptFrom || capacity > kKeptTo) return data;
    BYTE* evicted = nullptr;
    if (keptCount == kKeptCount) {
        evicted = keptBytes[0].data;
        std::copy(keptBytes + 1, keptBytes + keptCount, keptBytes);
        --keptCount;
    }
    keptBytes[keptCount++] = KeptBytes{data, capacity};
    return evicted;
}

BYTE* allocBytes(DWORD bytes, bool zero) {
    size_t n = bytes ? bytes : 1;
    BYTE* p = kKeptCount && n >= kKeptFrom && n <= kKeptTo ? takeKept(DWORD(n)) : nullptr;
    if (p) {
        if (zero) std::memset(p, 0, n);
        return p;
    }
    p = static_cast<BYTE*>(zero ? std::calloc(n, 1) : std::malloc(n));
    if (p && !zero) markUnwritten(p, n);
    return p;
}

// From this size on a block grows through the allocator, in place where it
// can; smaller blocks are copied into fresh memory.
constexpr DWORD kGrowInPlace = 0x10000u;

// From this size on a growing block lives in pages of its own, which grow
// without copying and come zero-filled. Not in the sanitizer build, whose
// checks see heap blocks only.
#ifdef QX_SANITIZER_BUILD
constexpr DWORD kGrowMapped = 0;
#else
constexpr DWORD kGrowMapped = 0x100000u;
#endif

size_t pageRounded(size_t n) {
    const size_t page = 4096;
    return (n + page - 1) / page * page;
}

// Grows b's bytes to `bytes` in pages of its own; false, b unchanged, when
// they cannot be had. The bytes past the old size are zero when zero is set.
bool growMapped(Block* b, DWORD bytes, bool zero) {
    const size_t length = pageRounded(bytes);
    if (b->mapped) {
        void* p = mremap(b->data, b->mapped, length, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return false;
        BYTE* fresh = static_cast<BYTE*>(p);
        // New pages are zero; bytes of the old pages past the size may not be.
        const size_t stale = std::min<size_t>(b->mapped, bytes) - b->size;
        if (zero) std::memset(fresh + b->size, 0, stale);
        b->data = fresh;
        b->mapped = length;
        return true;
    }
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    std::memcpy(p, b->data, b->size);
    b->release();
    b->data = static_cast<BYTE*>(p);
    b->mapped = length;
    return true;
}

// From this size on a block whose bytes are left as they come (a picture,
// a file's image, which its owner fills) lives in pages of its own, all
// mapped at once: one call costs less than a fault per page. Smaller blocks
// are often buffers that are used in part. Not in the sanitizer build.
#ifdef QX_SANITIZER_BUILD
constexpr DWORD kMappedAtOnce = 0;
#else
constexpr DWORD kMappedAtOnce = 0x800000u;
#endif

// Pages for an unwritten block of `bytes`, mapped at once, or false.
bool mapAtOnce(Block* b, DWORD bytes) {
    const size_t length = pageRounded(bytes);
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return false;
    b->data = static_cast<BYTE*>(p);
    b->mapped = length;
    return true;
}

// ---- copies that share their source's bytes (PlatGlobalCopy) ----
// A copy takes bytes of its own when it is locked or resized, or when its
// source is locked, resized or discarded; when the source is freed, its
// bytes pass to a copy instead. A movable block that is not locked is
// changed only through such calls, so the copy always reads what the source
// held when it was made.

// From this size on a copy of a movable, unlocked block shares its bytes.
constexpr DWORD kSharedCopy = 0x100000u;

// Bytes for a block of `bytes` that its owner fills: the pages of their own
// or the heap's, as for GlobalAlloc without zero-filling; false without.
bool ownBytes(Block* b, DWORD bytes) {
    if (kMappedAtOnce && bytes >= kMappedAtOnce && mapAtOnce(b, bytes)) return true;
    b->data = allocBytes(bytes, false);
    return b->data != nullptr;
}

// Copy h (b) takes bytes of its own from its source; false, nothing
// changed, without memory.
bool unshare(uint32_t h, Block* b) {
    Block* source = plat::handleAsHeld<Block>(b->copyOf, Kind::Global);
    QX_ASSERT(source && source->data);
    if (!ownBytes(b, std::max<DWORD>(b->size, 1))) return false;
    try {
        b->entry = blocksByAddress().emplace(reinterpret_cast<uintptr_t>(b->data), h).first;
    } catch (const std::bad_alloc&) {
        b->release();
        return false;
    }
    std::memcpy(b->data, source->data, b->size);
    auto& list = source->sharers;
    list.erase(std::find(list.begin(), list.end(), h));
    b->copyOf = 0;
    return true;
}

// Every copy sharing b's bytes takes its own, before b changes; false when
// memory ran out on the way (the rest still share).
bool unshareAll(Block* b) {
    while (!b->sharers.empty()) {
        const uint32_t h = b->sharers.back();
        if (!unshare(h, plat::handleAsHeld<Block>(h, Kind::Global))) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
    return true;
}

// Before block h (b) is written, resized or its bytes handed out: its own
// bytes, and none of its copies sharing them.
bool beforeChange(uint32_t h, Block* b) {
    if (b->copyOf && !unshare(h, b)) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return unshareAll(b);
}

// b (h) is freed: a copy it shares its bytes with, the largest, takes them,
// and the other copies share that one's. A freed copy leaves its source's list.
void passOnBytes(uint32_t h, Block* b) {
    if (b->copyOf) {
        auto& list = plat::handleAsHeld<Block>(b->copyOf, Kind::Global)->sharers;
        list.erase(std::find(list.begin(), list.end(), h));
        b->copyOf = 0;
        return;
    }
    if (b->sharers.empty()) return;
    std::vector<uint32_t> rest;
    rest.swap(b->sharers);
    auto largest = std::max_element(rest.begin(), rest.end(), [](uint32_t x, uint32_t y) {
        return plat::handleAsHeld<Block>(x, Kind::Global)->size < plat::handleAsHeld<Block>(y, Kind::Global)->size;
    });
    const uint32_t heir = *largest;
    rest.erase(largest);
    Block* to = plat::handleAsHeld<Block>(heir, Kind::Global);
    // The bytes stay where they are: their entry of the address map now names the heir.
    b->entry->second = heir;
    to->entry = b->entry;
    to->data = b->data;
    to->mapped = b->mapped;
    to->copyOf = 0;
    b->data = nullptr;
    b->mapped = 0;
    for (uint32_t c : rest) plat::handleAsHeld<Block>(c, Kind::Global)->copyOf = heir;
    to->sharers = std::move(rest);
}

uint32_t newBlock(Kind kind, UINT flags, DWORD bytes) {
    if (bytes > kMaxBlock) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto* b = new Block();
    const bool zero = (flags & GMEM_ZEROINIT) != 0;
    if (!(kMappedAtOnce && !zero && bytes >= kMappedAtOnce && mapAtOnce(b, bytes))) b->data = allocBytes(bytes, zero);
    if (!b->data) {
        delete b;
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    b->size = bytes;
    b->flags = flags;
    uintptr_t at = reinterpret_cast<uintptr_t>(b->data);
    plat::TableGuard guard(plat::tableLock());
    uint32_t h = 0;
    try {
        h = plat::handleNewHeld(kind, b);  // which deletes b when the table is full
    } catch (const std::bad_alloc&) {
        delete b;
        throw;
    }
    if (!h) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    try {
        b->entry = blocksByAddress().emplace(at, h).first;
    } catch (const std::bad_alloc&) {
        plat::Object* doomed = nullptr;
        plat::handleReleaseHeld(h, kind, &doomed);
        delete doomed;
        throw;
    }
    return h;
}

// A block as GlobalAlloc and LocalAlloc give it: where the heap or the
// handle table runs out of memory on the way, 0, as on Windows, never an
// exception that would pass through a host's C code.
uint32_t allocBlock(Kind kind, UINT flags, DWORD bytes) {
    try {
        return newBlock(kind, flags, bytes);
    } catch (const std::bad_alloc&) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

Block* block(uint32_t h, Kind kind) {
    Block* b = plat::handleAsHeld<Block>(h, kind);
    if (!b) plat::setLastError(ERROR_INVALID_HANDLE);
    return b;
}

LPVOID lockBlock(uint32_t h, Kind kind) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(h, kind);
    if (!b) return nullptr;
    if (!(b->flags & GMEM_MOVEABLE)) return b->data;  // fixed: no lock count
    if (b->size == 0) return nullptr;                  // discarded
    if (!beforeChange(h, b)) return nullptr;
    b->locks = std::min(b->locks + 1, 0xFF);
    return b->data;
}

BOOL unlockBlock(uint32_t h, Kind kind) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(h, kind);
    if (!b) return FALSE;
    if (!(b->flags & GMEM_MOVEABLE)) return TRUE;  // fixed blocks are never locked
    if (b->locks == 0) {
        plat::setLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    --b->locks;
    plat::setLastError(ERROR_SUCCESS);
    return b->locks > 0 ? TRUE : FALSE;
}

uint32_t freeBlock(uint32_t h, Kind kind) {
    plat::Object* doomed = nullptr;
    BYTE* unkept = nullptr;
    {
        plat::TableGuard guard(plat::tableLock());
        Block* b = block(h, kind);
        if (!b) return h;
        passOnBytes(h, b);
        if (b->data) {
            blocksByAddress().erase(b->entry);
            if (!b->mapped) {
                unkept = keepBytes(b->data);
                b->data = nullptr;
            }
        }
        plat::handleReleaseHeld(h, kind, &doomed);
    }
    std::free(unkept);
    delete doomed;  // and its bytes, outside the lock
    return 0;
}

// The live block whose bytes hold p, or null when p lies in no block.
Block* blockHolding(const void* p, uint32_t* handle, Kind* kind) {
    auto& m = blocksByAddress();
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    auto it = m.upper_bound(at);
    if (it == m.begin()) return nullptr;
    --it;
    Kind k = plat::handleKindHeld(it->second);
    Block* b = plat::handleAsHeld<Block>(it->second, k);
    if (!b) return nullptr;
    if (at >= it->first + std::max<DWORD>(b->size, 1)) return nullptr;
    if (handle) *handle = it->second;
    if (kind) *kind = k;
    return b;
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, DWORD bytes) { return allocBlock(Kind::Global, flags, bytes); }

LPVOID WINAPI GlobalLock(HGLOBAL mem) { return lockBlock(mem, Kind::Global); }

BOOL WINAPI GlobalUnlock(HGLOBAL mem) { return unlockBlock(mem, Kind::Global); }

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    if (!b) return 0;
    if (!beforeChange(mem, b)) return 0;
    if (flags & GMEM_MODIFY) {
        if (flags & GMEM_MOVEABLE) b->flags |= GMEM_MOVEABLE;
        return mem;
    }
    if (bytes > kMaxBlock) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // An unlocked movable block may move; a fixed or locked one only when the
    // caller allows it, else it is changed in place, where it can only shrink.
    bool mayMove = ((b->flags & GMEM_MOVEABLE) && b->locks == 0) || (flags & GMEM_MOVEABLE);
    if (!mayMove) {
        if (bytes > b->size) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        b->size = bytes;
        return mem;
    }
    const bool zero = (flags & GMEM_ZEROINIT) != 0;
    if (kGrowMapped && bytes >= kGrowMapped && bytes > b->size) {
        if (!growMapped(b, bytes, zero)) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    } else if (bytes >= kGrowInPlace && bytes > b->size && !b->mapped) {
        BYTE* fresh = static_cast<BYTE*>(std::realloc(b->data, bytes));
        if (!fresh) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        if (zero)
            std::memset(fresh + b->size, 0, bytes - b->size);
        else
            markUnwritten(fresh + b->size, bytes - b->size);
        b->data = fresh;
    } else {
        BYTE* fresh = allocBytes(bytes, zero);
        if (!fresh) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(fresh, b->data, std::min(bytes, b->size));
        b->release();
        b->data = fresh;
    }
    // The block's entry moves to its new address; no allocation, so this cannot fail.
    auto& m = blocksByAddress();
    auto node = m.extract(b->entry);
    node.key() = reinterpret_cast<uintptr_t>(b->data);
    b->entry = m.insert(std::move(node)).position;
    b->size = bytes;
    return mem;
}

DWORD WINAPI GlobalSize(HGLOBAL mem) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    return b ? b->size : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID ptr) {
    plat::TableGuard guard(plat::tableLock());
    if (!ptr) return 0;
    // Only the start of a block's bytes, what GlobalLock gives, names it.
    uint32_t h = 0;
    Kind k = Kind::None;
    Block* b = blockHolding(ptr, &h, &k);
    if (!b || k != Kind::Global || b->data != ptr) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return h;
}

UINT WINAPI GlobalFlags(HGLOBAL mem) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    if (!b) return GMEM_INVALID_HANDLE;
    UINT f = static_cast<UINT>(b->locks) & GMEM_LOCKCOUNT;
    if (b->size == 0 && (b->flags & GMEM_MOVEABLE)) f |= GMEM_DISCARDED;
    if (b->flags & GMEM_DISCARDABLE) f |= GMEM_DISCARDABLE;
    return f;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL mem) { return freeBlock(mem, Kind::Global); }

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status) return;
    struct sysinfo si {};
    sysinfo(&si);
    auto clamp = [](unsigned long long v) -> DWORD {
        return static_cast<DWORD>(std::min<unsigned long long>(v, 0x7FFFFFFFull));
    };
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    unsigned long long total = si.totalram * unit, avail = (si.freeram + si.bufferram) * unit;
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
    status->dwTotalPhys = clamp(total);
    status->dwAvailPhys = clamp(avail);
    status->dwTotalPageFile = clamp(total + si.totalswap * unit);
    status->dwAvailPageFile = clamp(avail + si.freeswap * unit);
    status->dwTotalVirtual = 0x7FFE0000u;
    status->dwAvailVirtual = 0x7FFE0000u;
}

HLOCAL WINAPI LocalAlloc(UINT flags, DWORD bytes) { return allocBlock(Kind::Local, flags, bytes); }

LPVOID WINAPI LocalLock(HLOCAL mem) { return lockBlock(mem, Kind::Local); }

BOOL WINAPI LocalUnlock(HLOCAL mem) { return unlockBlock(mem, Kind::Local); }

DWORD WINAPI LocalSize(HLOCAL mem) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(mem, Kind::Local);
    return b ? b->size : 0;
}

HLOCAL WINAPI LocalFree(HLOCAL mem) { return freeBlock(mem, Kind::Local); }

BOOL WINAPI IsBadReadPtr(LPCVOID ptr, DWORD bytes) {
    if (bytes == 0) return FALSE;
    if (!ptr || reinterpret_cast<uintptr_t>(ptr) < 0x10000) return TRUE;
    plat::TableGuard guard(plat::tableLock());
    uint32_t h = 0;
    Kind k = Kind::None;
    Block* b = blockHolding(ptr, &h, &k);
    if (!b) return FALSE;  // memory the layer does not own: taken as readable
    uintptr_t start = reinterpret_cast<uintptr_t>(b->data);
    uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
    return (at - start) + bytes > b->size ? TRUE : FALSE;
}

BOOL PlatGlobalPeek(HGLOBAL mem, DWORD offset, void* to, DWORD bytes) {
    plat::TableGuard guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    if (!b) return FALSE;
    if (!to || b->size == 0 || offset > b->size || bytes > b->size - offset) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Block* from = b->copyOf ? plat::handleAsHeld<Block>(b->copyOf, Kind::Global) : b;
    std::memcpy(to, from->data + offset, bytes);
    return TRUE;
}

HGLOBAL PlatGlobalCopy(HGLOBAL source, DWORD bytes) {
    plat::TableGuard guard(plat::tableLock());
    Block* s = block(source, Kind::Global);
    if (!s) return 0;
    if (bytes > s->size || bytes == 0) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool share = bytes >= kSharedCopy && (s->flags & GMEM_MOVEABLE) && s->locks == 0;
    if (!share) {
        const HGLOBAL copy = allocBlock(Kind::Global, GMEM_MOVEABLE, bytes);
        if (!copy) return 0;
        Block* c = plat::handleAsHeld<Block>(copy, Kind::Global);
        const Block* from = s->copyOf ? plat::handleAsHeld<Block>(s->copyOf, Kind::Global) : s;
        std::memcpy(c->data, from->data, bytes);
        return copy;
    }
    const uint32_t root = s->copyOf ? s->copyOf : source;
    Block* r = plat::handleAsHeld<Block>(root, Kind::Global);
    try {
        auto* c = new Block();
        c->size = bytes;
        c->flags = GMEM_MOVEABLE;
        c->copyOf = root;
        const uint32_t h = plat::handleNew(Kind::Global, c);
        if (!h) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        try {
            r->sharers.push_back(h);
        } catch (const std::bad_alloc&) {
            c->copyOf = 0;
            plat::handleFree(h, Kind::Global);
            throw;
        }
        plat::setLastError(ERROR_SUCCESS);
        return h;
    } catch (const std::bad_alloc&) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // extern "C"
