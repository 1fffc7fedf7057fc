// The access that a file put in another's place takes from it: the owner
// and group where the process may give them, the permission bits, the
// access list and the extended attributes. Where the owner or the group
// cannot be kept, every user may do with the new file what it could do with
// the old one, and no more.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/internal.h"

namespace {

// Whether a listing of a file's extended attributes (its size) found any; a
// file system without them has none.
bool listsAttributes(ssize_t size) { return size > 0 || (size < 0 && errno != ENOTSUP); }

enum class Member { no, yes, unknown };

// Whether the system's user and group databases make the user a member of
// the group.
Member memberOf(uid_t user, gid_t group) {
    char buffer[16384];
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || !found) return Member::unknown;
    if (entry.pw_gid == group) return Member::yes;
    gid_t groups[1024];
    int count = 1024;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups, &count) < 0) return Member::unknown;
    for (int i = 0; i < count; ++i)
        if (groups[i] == group) return Member::yes;
    return Member::no;
}

// What the process's user may do with the file (rwx, the low three bits),
// as the system judges it, access list included.
mode_t writerBits(const std::string& path) {
    mode_t bits = 0;
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) bits |= 4;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) bits |= 2;
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) bits |= 1;
    return bits;
}

// The permission bits of a file that takes the place of one of status old
// and belongs to the user and group of now, where either changed. The
// writer, the new owner, keeps what it had (writer). The old owner lands in
// the new group's class or the others' (in both where the databases cannot
// tell); under a new group the old group's members land among the others,
// and the new group's members stood in the old group or among the others.
// No class gets more than a user who lands in it had.
mode_t keptBits(const struct stat& old, const struct stat& now, mode_t writer) {
    const mode_t owner = (old.st_mode >> 6) & 7, group = (old.st_mode >> 3) & 7, other = old.st_mode & 7;
    mode_t o = owner, g = group, t = other;
    if (now.st_uid != old.st_uid) {
        o = writer;
        const Member m = memberOf(old.st_uid, now.st_gid);
        if (m != Member::no) g &= owner;
        if (m != Member::yes) t &= owner;
    }
    if (now.st_gid != old.st_gid) {
        g &= other;
        t &= group;
    }
    return (o << 6) | (g << 3) | t;
}

// ---- access lists ---------------------------------------------------------------------------

// An access list that libacl made, freed with it.
struct ListFree {
    void operator()(void* list) const { acl_free(list); }
};
using List = std::unique_ptr<std::remove_pointer_t<acl_t>, ListFree>;

mode_t bitsOf(acl_entry_t entry) {
    acl_permset_t set;
    if (acl_get_permset(entry, &set) != 0) return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0);
}

bool setBits(acl_entry_t entry, mode_t bits) {
    acl_permset_t set;
    return acl_get_permset(entry, &set) == 0 && acl_clear_perms(set) == 0 &&
           (!(bits & 4) || acl_add_perm(set, ACL_READ) == 0) && (!(bits & 2) || acl_add_perm(set, ACL_WRITE) == 0) &&
           (!(bits & 1) || acl_add_perm(set, ACL_EXECUTE) == 0) && acl_set_permset(entry, set) == 0;
}

// Whether the entry of a named user or group (tag ACL_USER or ACL_GROUP) is
// the one of id.
bool namedAs(acl_entry_t entry, id_t id) {
    void* qualifier = acl_get_qualifier(entry);
    if (!qualifier) return false;
    const bool same = *static_cast<id_t*>(qualifier) == id;
    acl_free(qualifier);
    return same;
}

// Gives the named user or group id the bits, in the list's entry for it or
// a new one.
bool giveNamed(acl_t* acl, acl_tag_t tag, id_t id, mode_t bits) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t t;
        if (acl_get_tag_type(entry, &t) == 0 && t == tag && namedAs(entry, id)) return setBits(entry, bits);
    }
    return acl_create_entry(acl, &entry) == 0 && acl_set_tag_type(entry, tag) == 0 &&
           acl_set_qualifier(entry, &id) == 0 && setBits(entry, bits);
}

// The old file's access list made over for a file of the user and group of
// now, where either changed. Each entry of the group class stands at what it
// gave under the mask, and the mask becomes their union, so that no one's
// access moves with it. A new owner (the writer) gets what it had (writer),
// and the old owner an entry of its own with what it had as owner; the old
// group an entry of its own, and the new group no more than the old group,
// the named groups and the others had, since any user of the new group may
// have stood in any of them. Every other user meets the entry it met.
bool remadeList(acl_t* acl, const struct stat& old, const struct stat& now, mode_t writer) {
    mode_t mask = 7, owner = 0, group = 0, other = 0, named = 7, oldGroupNamed = 0;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) return false;
        const mode_t bits = bitsOf(entry);
        switch (tag) {
            case ACL_MASK: mask = bits; break;
            case ACL_USER_OBJ: owner = bits; break;
            case ACL_GROUP_OBJ: group = bits; break;
            case ACL_OTHER: other = bits; break;
            case ACL_GROUP:
                named &= bits;
                if (namedAs(entry, old.st_gid)) oldGroupNamed = bits;
                break;
            default: break;
        }
    }
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) return false;
        if ((tag == ACL_USER || tag == ACL_GROUP || tag == ACL_GROUP_OBJ) && !setBits(entry, bitsOf(entry) & mask))
            return false;
    }
    group &= mask;
    named &= mask;
    if (now.st_uid != old.st_uid && !giveNamed(acl, ACL_USER, old.st_uid, owner)) return false;
    if (now.st_gid != old.st_gid && !giveNamed(acl, ACL_GROUP, old.st_gid, group | (oldGroupNamed & mask)))
        return false;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) return false;
        if (tag == ACL_USER_OBJ && now.st_uid != old.st_uid && !setBits(entry, writer)) return false;
        if (tag == ACL_GROUP_OBJ && now.st_gid != old.st_gid && !setBits(entry, group & other & named)) return false;
    }
    return acl_calc_mask(acl) == 0;
}

// The extended attributes taken: those the system's copy tools keep (the
// access list is taken apart), of the names the process may set: the
// user's own, and every one for root.
int mayTake(const char* name, struct error_context* context) {
    return attr_copy_check_permissions(name, context) && (::geteuid() == 0 || std::strncmp(name, "user.", 5) == 0);
}

// The access list and extended attributes of the old file, open on from,
// on the made file (fd, of status now): the list as it is where the owner
// and the group were kept, else as remadeList makes it over; a file
// without a list gets the bits that keptBits gives, and no list. 0, or the
// error.
int takeListsFrom(int from, int fd, const std::string& made, const std::string& target, const struct stat& old,
                  const struct stat& now) {
    struct stat opened {};
    if (::fstat(from, &opened) != 0) return errno;
    // The file looked at, not one put in its place since.
    if (opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) return EAGAIN;
    // libattr reads the names to keep (/etc/xattr.conf) at its first check,
    // with no lock, linking each entry into its list as it reads: a check in
    // another thread meanwhile meets part of the list, or an entry not yet
    // filled in. Made under a static's guard, which holds the other threads
    // until it returns, the first check leaves a whole list that later checks
    // only read. (Where that read fails, libattr keeps no list and reads again.)
    static const bool configured = attr_copy_check_permissions("user.", nullptr) != 0;
    (void)configured;
    errno = 0;
    if (attr_copy_fd(target.c_str(), from, made.c_str(), fd, mayTake, nullptr) != 0) return errno ? errno : EPERM;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return perm_copy_fd(target.c_str(), from, made.c_str(), fd, nullptr) == 0 ? 0 : errno ? errno : EPERM;
    const int extended = acl_extended_fd(from);
    if (extended < 0 && errno != ENOTSUP) return errno;
    const mode_t writer = writerBits(target);
    List list(extended > 0 ? acl_get_fd(from) : acl_from_mode(keptBits(old, now, writer)));
    if (!list) return errno;
    if (extended > 0) {
        acl_t remade = list.release();
        const bool ok = remadeList(&remade, old, now, writer);
        list.reset(remade);
        if (!ok) return errno ? errno : EINVAL;
    }
    if (acl_set_fd(fd, list.get()) == 0) return 0;
    // No lists on this file system: the bits alone.
    if (errno == ENOTSUP && extended <= 0) return ::fchmod(fd, keptBits(old, now, writer)) == 0 ? 0 : errno;
    return errno;
}

int takeLists(int fd, const std::string& made, const std::string& target, const struct stat& old,
              const struct stat& now) {
    const int from = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return errno;
    const int err = takeListsFrom(from, fd, made, target, old, now);
    ::close(from);
    return err;
}

}  // namespace

namespace plat {

int takeAccess(int fd, const std::string& made, const struct stat& own, const std::string& target,
               const struct stat& old) {
    // The owner and group where the process may give them.
    struct stat now = own;
    if (own.st_uid != old.st_uid || own.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fstat(fd, &now) != 0) now = own;
    }
    const bool kept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    // The set-id bits only with both; the sticky bit as it was.
    const mode_t special = old.st_mode & (kept ? 07000 : S_ISVTX);
    // One look for extended attributes at each file: where neither has any,
    // the bits alone. A made file has some where its folder hands down an
    // access list, which goes.
    const bool listed = S_ISREG(old.st_mode) && listsAttributes(::listxattr(target.c_str(), nullptr, 0));
    mode_t mode = 0;
    if (listed) {
        if (const int err = takeLists(fd, made, target, old, now)) return err;
        if (::fstat(fd, &now) != 0) return errno;
        mode = (now.st_mode & 0777) | special;
    } else {
        const mode_t bits = kept ? old.st_mode & 0777 : keptBits(old, now, writerBits(target));
        mode = bits | special;
        if (listsAttributes(::flistxattr(fd, nullptr, 0))) {
            const List none(acl_from_mode(bits));
            if (!none || (acl_set_fd(fd, none.get()) != 0 && errno != ENOTSUP) || ::fstat(fd, &now) != 0)
                return errno;
        }
    }
    if ((now.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return errno;
    return 0;
}

}  // namespace plat
