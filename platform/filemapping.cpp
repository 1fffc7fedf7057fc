// File mappings: mapping objects over a duplicate of the file's descriptor,
// views over mmap. A read-only view that is unmapped is kept mapped for a
// while (kCachedViews of them), and a later view of the same bytes of the same
// file takes it with the pages it has already touched: a host that maps a file
// at every call then meets no page faults after the first. A shared mapping
// always shows the file's present bytes, so the reuse is not seen; a kept view
// of a file cut below it, or deleted, is dropped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "platform/handles.h"
#include "platform/internal.h"

namespace {

using plat::Kind;

constexpr uint64_t kViewAlignment = 65536;

struct Mapping : plat::Object {
    int fd = -1;
    uint64_t size = 0;
    bool writable = false;
    dev_t device = 0;
    ino_t inode = 0;
    ~Mapping() override {
        if (fd >= 0) ::close(fd);
    }
};

struct View {
    size_t length;
    dev_t device;
    ino_t inode;
    uint64_t offset;
    int fd;  // read-only views: a duplicate, to tell later whether the file still holds the view's bytes
};

constexpr size_t kCachedViews = 4;

// Live views by start address, and the kept ones (oldest first); guarded by
// the table lock.
std::map<uintptr_t, View>& views() {
    static auto* table = new std::map<uintptr_t, View>();
    return *table;
}

std::vector<std::pair<uintptr_t, View>>& keptViews() {
    static auto* kept = new std::vector<std::pair<uintptr_t, View>>();
    return *kept;
}

void dropKept(size_t i) {
    auto& kept = keptViews();
    ::munmap(reinterpret_cast<void*>(kept[i].first), kept[i].second.length);
    ::close(kept[i].second.fd);
    kept.erase(kept.begin() + std::ptrdiff_t(i));
}

// Drops the kept views whose file is gone or no longer reaches their end.
void dropStaleKept() {
    auto& kept = keptViews();
    for (size_t i = kept.size(); i-- > 0;) {
        struct stat st {};
        const View& v = kept[i].second;
        if (::fstat(v.fd, &st) != 0 || st.st_nlink == 0 || uint64_t(st.st_size) < v.offset + v.length) dropKept(i);
    }
}

bool sameFile(dev_t device, ino_t inode, const struct stat& st) { return device == st.st_dev && inode == st.st_ino; }

}  // namespace

bool plat::fileIsMapped(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    plat::TableGuard guard(plat::tableLock());
    for (const auto& v : views())
        if (sameFile(v.second.device, v.second.inode, st)) return true;
    bool mapped = false;
    plat::handleEach(Kind::Mapping, [&](uint32_t, plat::Object* o) {
        auto* m = static_cast<Mapping*>(o);
        mapped = mapped || sameFile(m->device, m->inode, st);
    });
    return mapped;
}

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPVOID /*security*/, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
    if (name || (protect != PAGE_READONLY && protect != PAGE_READWRITE)) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    plat::TableGuard guard(plat::tableLock());
    bool canRead = false, canWrite = false;
    int fd = file == INVALID_HANDLE_VALUE ? -1 : plat::fileDescriptor(file, &canRead, &canWrite);
    if (fd < 0) {
        plat::setLastError(file == INVALID_HANDLE_VALUE ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    const bool writable = protect == PAGE_READWRITE;
    if (!canRead || (writable && !canWrite)) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        plat::setLastErrorFromErrno(errno);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint64_t fileSize = uint64_t(st.st_size);
    uint64_t size = uint64_t(maximumSizeHigh) << 32 | maximumSizeLow;
    if (size == 0) size = fileSize;
    if (size == 0) {
        plat::setLastError(ERROR_FILE_INVALID);
        return 0;
    }
    if (size > fileSize) {
        if (!writable) {
            plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        if (size > uint64_t(INT64_MAX) || ::ftruncate(fd, off_t(size)) != 0) {
            plat::setLastErrorFromErrno(size > uint64_t(INT64_MAX) ? EFBIG : errno);
            return 0;
        }
    }
    // The object first: without memory for it no descriptor is made.
    auto* m = new (std::nothrow) Mapping();
    if (!m) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        delete m;
        plat::setLastErrorFromErrno(errno);
        return 0;
    }
    m->fd = own;
    m->size = size;
    m->writable = writable;
    m->device = st.st_dev;
    m->inode = st.st_ino;
    HANDLE h = plat::handleNew(Kind::Mapping, m);
    if (!h) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    plat::setLastError(ERROR_SUCCESS);
    return h;
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    plat::TableGuard guard(plat::tableLock());
    auto* m = plat::handleAs<Mapping>(mapping, Kind::Mapping);
    if (!m) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if ((desiredAccess & ~DWORD(FILE_MAP_ALL_ACCESS)) || !(desiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE))) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (write && !m->writable) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t offset = uint64_t(offsetHigh) << 32 | offsetLow;
    if (offset % kViewAlignment) {
        plat::setLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= m->size || uint64_t(bytes) > m->size - offset) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t length = bytes ? uint64_t(bytes) : m->size - offset;
    // A file cut since the mapping was made (by another process) would leave
    // part of the view without data: such a view is not made.
    struct stat st {};
    if (::fstat(m->fd, &st) != 0 || uint64_t(st.st_size) < offset + length || length > SIZE_MAX) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!write) {
        dropStaleKept();
        auto& kept = keptViews();
        for (size_t i = kept.size(); i-- > 0;) {
            const View& v = kept[i].second;
            if (v.device == m->device && v.inode == m->inode && v.offset == offset && v.length == length) {
                void* base = reinterpret_cast<void*>(kept[i].first);
                // No memory for the table: no view (the kept one stays kept).
                try {
                    views()[kept[i].first] = v;
                } catch (const std::bad_alloc&) {
                    plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return nullptr;
                }
                kept.erase(kept.begin() + std::ptrdiff_t(i));
                plat::setLastError(ERROR_SUCCESS);
                return base;
            }
        }
    }
    int keep = write ? -1 : ::fcntl(m->fd, F_DUPFD_CLOEXEC, 0);
    void* base = write || keep >= 0 ? ::mmap(nullptr, size_t(length), write ? PROT_READ | PROT_WRITE : PROT_READ,
                                             MAP_SHARED, m->fd, off_t(offset))
                                    : MAP_FAILED;
    if (base == MAP_FAILED) {
        if (keep >= 0) ::close(keep);
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        views()[reinterpret_cast<uintptr_t>(base)] = View{size_t(length), m->device, m->inode, offset, keep};
    } catch (const std::bad_alloc&) {
        ::munmap(base, size_t(length));
        if (keep >= 0) ::close(keep);
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    plat::setLastError(ERROR_SUCCESS);
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
    plat::TableGuard guard(plat::tableLock());
    auto it = views().find(reinterpret_cast<uintptr_t>(base));
    if (it == views().end()) {
        plat::setLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (it->second.fd < 0) {
        ::munmap(const_cast<void*>(base), it->second.length);
    } else {
        // Kept for reuse when there is room to note it, else unmapped now:
        // an unmap never fails for want of memory.
        bool kept = false;
        try {
            keptViews().emplace_back(*it);
            kept = true;
        } catch (const std::bad_alloc&) {
        }
        if (!kept) {
            ::munmap(const_cast<void*>(base), it->second.length);
            ::close(it->second.fd);
        } else if (keptViews().size() > kCachedViews) {
            dropKept(0);
        }
    }
    views().erase(it);
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
