// The least count of a folder's entries, known without reading it. tmpfs
// gives each entry 20 bytes of its folder's size, "." and ".." included, so
// the size is the count. A disk folder's size tells nothing of the sort (it
// never shrinks): there a count is kept for a few large folders, from a read
// and the kernel's notices (inotify) since. The notices are counted so that
// the count never passes the folder's: a name made adds one, a name removed
// or moved away takes one, a name moved in adds none (it may have replaced
// one). Notices lost (the queue overflowed) drop every count; the notices of
// a forked child's copy are never read, so that the parent's stay whole.
#include "platform/foldercount.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/internal.h"

namespace {

// The bytes of a tmpfs folder's size per entry.
constexpr uint64_t kTmpfsEntryBytes = 20;
// The fewest bytes an entry takes in any folder's size where a count is kept
// (ext4: an 8-byte header and a name padded to 4).
constexpr uint64_t kLeastEntryBytes = 12;
// How many folders have a count kept, and how far past the bound a read
// for one goes (room for the names that moves in leave uncounted).
constexpr int kKeptFolders = 4;
constexpr uint64_t kKeptReadFactor = 4;
constexpr uint32_t kNotices = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// Mounts whose file system types are kept, and statx's mount id that is never
// given again (Linux 6.8; older kernels leave it out).
constexpr size_t kKnownMounts = 8;
constexpr unsigned kUniqueMount = 0x4000;

// Local file systems, whose every change passes the kernel that sends the notices.
bool countable(long type) {
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
}

struct Slot {
    dev_t dev = 0;
    ino_t ino = 0;
    int wd = -1;
    int64_t least = -1;     // the kept count; -1: none yet
    uint64_t removals = 0;  // names removed or moved away since the watch began
    uint64_t used = 0;
};

struct Kept {
    std::mutex lock;
    int fd = -1;
    pid_t owner = 0;
    bool failed = false;      // no notices to be had in this process
    uint64_t generation = 0;  // moves on where notices were lost
    uint64_t clock = 0;
    Slot slots[kKeptFolders];

    // The notices of this process; false where there are none.
    bool ready() {
        const pid_t self = ::getpid();
        if (fd >= 0 && owner != self) {
            ::close(fd);  // the parent's queue: this copy is never read
            fd = -1;
            failed = false;
            forgetAll();
        }
        if (fd < 0 && !failed) {
            fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            failed = fd < 0;
            owner = self;
        }
        return fd >= 0;
    }
    void forgetAll() {
        for (Slot& s : slots) s = Slot();
        ++generation;
    }
    Slot* find(dev_t dev, ino_t ino) {
        for (Slot& s : slots)
            if (s.wd >= 0 && s.dev == dev && s.ino == ino) return &s;
        return nullptr;
    }
    // Counts the notices queued so far.
    void drain() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    for (Slot& s : slots) s.least = -1;
                    ++generation;
                    continue;
                }
                for (Slot& s : slots) {
                    if (s.wd != e->wd) continue;
                    if (e->mask & IN_IGNORED) {
                        s = Slot();  // the folder is gone, or its watch
                        ++generation;
                    } else if (e->mask & IN_CREATE) {
                        if (s.least >= 0) ++s.least;
                    } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                        ++s.removals;
                        if (s.least > 0) --s.least;
                    }
                }
            }
        }
    }
    // The slot of a folder newly watched, the least used one's if none is free.
    Slot* watch(int dirFd, const struct stat& st) {
        Slot* slot = &slots[0];
        for (Slot& s : slots)
            if ((s.wd < 0) != (slot->wd < 0) ? s.wd < 0 : s.used < slot->used) slot = &s;
        if (slot->wd >= 0) ::inotify_rm_watch(fd, slot->wd);
        *slot = Slot();
        const int wd = ::inotify_add_watch(fd, plat::SelfPath(dirFd).text, kNotices);
        if (wd < 0) return nullptr;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
        slot->wd = wd;
        slot->used = ++clock;
        return slot;
    }
};

// Never destroyed: a host's other threads may sweep while it exits.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

// Whether the folder's size leaves room for more than `most` entries.
bool roomFor(uint64_t size, uint64_t most) { return size / kLeastEntryBytes > most; }

// The file system types of the mounts met so far, by the mount ids that the
// system never gives again.
struct MountTypes {
    std::mutex lock;
    std::pair<uint64_t, long> known[kKnownMounts] = {};
    size_t next = 0;
};

MountTypes& mountTypes() {
    static MountTypes* m = new MountTypes;
    return *m;
}

struct statx look(int at, const char* path, int flags) {
    struct statx sx {};
    if (::statx(at, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_SIZE | kUniqueMount, &sx) != 0)
        sx.stx_mask = 0;
    return sx;
}

// The type of the file system that the folder looked at as `seen` is on;
// 0 where it cannot be told (the name now holds another folder).
long fileSystemOf(const std::string& path, const plat::FolderLook& seen) {
    MountTypes& m = mountTypes();
    if (seen.mount) {
        std::lock_guard<std::mutex> guard(m.lock);
        for (const auto& k : m.known)
            if (k.first == seen.mount) return k.second;
    }
    // Asked of the very folder, through one descriptor.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const struct statx sx = look(fd, "", AT_EMPTY_PATH);
    struct statfs fs {};
    const bool same = (sx.stx_mask & STATX_INO) && sx.stx_ino == seen.ino &&
                      makedev(sx.stx_dev_major, sx.stx_dev_minor) == seen.dev &&
                      (!seen.mount || ((sx.stx_mask & kUniqueMount) && sx.stx_mnt_id == seen.mount)) &&
                      ::fstatfs(fd, &fs) == 0;
    ::close(fd);
    if (!same) return 0;
    if (seen.mount) {
        std::lock_guard<std::mutex> guard(m.lock);
        m.known[m.next] = {seen.mount, static_cast<long>(fs.f_type)};
        m.next = (m.next + 1) % kKnownMounts;
    }
    return static_cast<long>(fs.f_type);
}

}  // namespace

namespace plat {

FolderLook lookAtFolder(const std::string& path) {
    const struct statx sx = look(AT_FDCWD, path.c_str(), 0);
    FolderLook f;
    if (!(sx.stx_mask & STATX_TYPE) || !S_ISDIR(sx.stx_mode)) {
        if (sx.stx_mask) errno = ENOTDIR;
        return f;
    }
    f.found = true;
    f.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    f.ino = sx.stx_ino;
    f.size = sx.stx_size;
    f.mount = (sx.stx_mask & kUniqueMount) ? sx.stx_mnt_id : 0;
    return f;
}

bool folderHoldsMore(const std::string& path, const FolderLook& look, uint64_t most) {
    if (!look.found || !roomFor(look.size, most)) return false;
    const long type = fileSystemOf(path, look);
    if (type == TMPFS_MAGIC)
        return look.size % kTmpfsEntryBytes == 0 && look.size / kTmpfsEntryBytes >= 2 &&
               look.size / kTmpfsEntryBytes - 2 > most;
    if (!countable(type)) return false;
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.ready()) return false;
    k.drain();
    Slot* s = k.find(look.dev, look.ino);
    if (!s || s->least < 0 || static_cast<uint64_t>(s->least) <= most) return false;
    s->used = ++k.clock;
    return true;
}

FolderCountRead::FolderCountRead(int dirFd, const FolderLook& look, uint64_t most) {
    if (!look.found || !roomFor(look.size, most)) return;
    // The folder read is the one looked at, on a file system the count follows.
    struct stat st {};
    struct statfs fs {};
    if (::fstat(dirFd, &st) != 0 || st.st_dev != look.dev || st.st_ino != look.ino || ::fstatfs(dirFd, &fs) != 0 ||
        !countable(static_cast<long>(fs.f_type)))
        return;
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.ready()) return;
    k.drain();
    Slot* s = k.find(st.st_dev, st.st_ino);
    if (!s) s = k.watch(dirFd, st);
    if (!s) return;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    removals_ = s->removals;
    generation_ = k.generation;
    wanted_ = (most + 1) * kKeptReadFactor;
}

void FolderCountRead::done(uint64_t count) {
    if (!wanted_) return;
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.ready()) return;
    // The notices of the read's time first: a name made meanwhile may be in
    // the count already, and one removed may be too.
    k.drain();
    Slot* s = k.find(dev_, ino_);
    if (!s || k.generation != generation_) return;
    const uint64_t removed = s->removals - removals_;
    s->least = static_cast<int64_t>(count > removed ? count - removed : 0);
    s->used = ++k.clock;
}

}  // namespace plat
