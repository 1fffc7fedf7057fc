// File mappings: mapping objects over a duplicate of the file's descriptor,
// views over mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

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
};

// Live views by start address; guarded by the table lock.
std::map<uintptr_t, View>& views() {
    static auto* table = new std::map<uintptr_t, View>();
    return *table;
}

bool sameFile(dev_t device, ino_t inode, const struct stat& st) { return device == st.st_dev && inode == st.st_ino; }

}  // namespace

bool plat::fileIsMapped(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        plat::setLastErrorFromErrno(errno);
        return 0;
    }
    auto* m = new Mapping();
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
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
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
    void* base = ::mmap(nullptr, size_t(length), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, m->fd,
                        off_t(offset));
    if (base == MAP_FAILED) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    views()[reinterpret_cast<uintptr_t>(base)] = View{size_t(length), m->device, m->inode};
    plat::setLastError(ERROR_SUCCESS);
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
    std::lock_guard<std::recursive_mutex> guard(plat::tableLock());
    auto it = views().find(reinterpret_cast<uintptr_t>(base));
    if (it == views().end()) {
        plat::setLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(const_cast<void*>(base), it->second.length);
    views().erase(it);
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
