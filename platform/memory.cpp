// Global and local memory blocks.
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/handles.h"
#include "platform/internal.h"

namespace {

using plat::Kind;

// The layer refuses blocks that a 32-bit process could not hold.
constexpr DWORD kMaxBlock = 0x40000000u;

struct Block : plat::Object {
    BYTE* data = nullptr;  // never null: at least one byte is allocated
    DWORD size = 0;
    UINT flags = 0;
    int locks = 0;
    size_t mapped = 0;  // length of the pages mapped for data, or 0 for the heap's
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

// Start of every live block's bytes -> its handle, for GlobalHandle and IsBadReadPtr.
std::map<uintptr_t, uint32_t>& blocksByAddress() {
    static auto* m = new std::map<uintptr_t, uint32_t>();
    return *m;
}

// Bytes that nobody has written: left as they come, as Windows leaves them,
// except in the sanitizer build, which marks them so that reading them shows.
void markUnwritten([[maybe_unused]] BYTE* p, [[maybe_unused]] size_t n) {
#ifdef QX_SANITIZER_BUILD
    std::memset(p, 0xCD, n);
#endif
}

BYTE* allocBytes(DWORD bytes, bool zero) {
    size_t n = bytes ? bytes : 1;
    BYTE* p = static_cast<BYTE*>(zero ? std::calloc(n, 1) : std::malloc(n));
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

uint32_t newBlock(Kind kind, UINT flags, DWORD bytes) {
    if (bytes > kMaxBlock) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    uint32_t h = plat::handleNew(kind, b);
    if (!h) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    blocksByAddress()[at] = h;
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
    Block* b = plat::handleAs<Block>(h, kind);
    if (!b) plat::setLastError(ERROR_INVALID_HANDLE);
    return b;
}

LPVOID lockBlock(uint32_t h, Kind kind) {
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    Block* b = block(h, kind);
    if (!b) return nullptr;
    if (!(b->flags & GMEM_MOVEABLE)) return b->data;  // fixed: no lock count
    if (b->size == 0) return nullptr;                  // discarded
    b->locks = std::min(b->locks + 1, 0xFF);
    return b->data;
}

BOOL unlockBlock(uint32_t h, Kind kind) {
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    Block* b = block(h, kind);
    if (!b) return h;
    blocksByAddress().erase(reinterpret_cast<uintptr_t>(b->data));
    plat::handleFree(h, kind);
    return 0;
}

// The live block whose bytes hold p, or null when p lies in no block.
Block* blockHolding(const void* p, uint32_t* handle, Kind* kind) {
    auto& m = blocksByAddress();
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    auto it = m.upper_bound(at);
    if (it == m.begin()) return nullptr;
    --it;
    Kind k = plat::handleKind(it->second);
    Block* b = plat::handleAs<Block>(it->second, k);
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    if (!b) return 0;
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
    const uintptr_t oldAt = reinterpret_cast<uintptr_t>(b->data);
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
    auto& m = blocksByAddress();
    m.erase(oldAt);
    b->size = bytes;
    m[reinterpret_cast<uintptr_t>(b->data)] = mem;
    return mem;
}

DWORD WINAPI GlobalSize(HGLOBAL mem) {
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    Block* b = block(mem, Kind::Global);
    return b ? b->size : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID ptr) {
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    Block* b = block(mem, Kind::Local);
    return b ? b->size : 0;
}

HLOCAL WINAPI LocalFree(HLOCAL mem) { return freeBlock(mem, Kind::Local); }

BOOL WINAPI IsBadReadPtr(LPCVOID ptr, DWORD bytes) {
    if (bytes == 0) return FALSE;
    if (!ptr || reinterpret_cast<uintptr_t>(ptr) < 0x10000) return TRUE;
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    uint32_t h = 0;
    Kind k = Kind::None;
    Block* b = blockHolding(ptr, &h, &k);
    if (!b) return FALSE;  // memory the layer does not own: taken as readable
    uintptr_t start = reinterpret_cast<uintptr_t>(b->data);
    uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
    return (at - start) + bytes > b->size ? TRUE : FALSE;
}

}  // extern "C"
