// Work files beside a user's file: a free name taken by creating the file
// exclusively, and an operation run on a copy that replaces the file only
// when the operation succeeded, so that the file is either as it was or
// wholly changed, whatever happens in between. Writers of one file take
// turns under a lock, and every file is stored before a rename puts it in
// place.
#ifndef TIFF_WORKCOPY_H
#define TIFF_WORKCOPY_H

#include <functional>
#include <string>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

// The names of the kit's work files beside a file: the page operations' and
// writers', and the packer's.
constexpr const char* kWorkFirst = ".000.wtmp";
constexpr const char* kWorkFormat = ".%03d.wtmp";
constexpr const char* kPackFirst = ".WRK";
constexpr const char* kPackFormat = ".%03d.WRK";

// The writers' lock of a file for one read-change-write: an exclusive lock
// on a byte range past any file's end (readers never meet it), taken on the
// file that the name holds once locked, so that a writer that waited on a
// file another one replaced works on its successor. Waits a bounded time.
// Nothing to lock (a memory image, a missing file, a file this process may
// not write, a file system without locks) counts as held; the operation
// itself then tells. A thread that holds one lock takes no other: its work
// files are its own. Taken on a file, it removes the file's leftover work
// files that no one holds (`<name>.NNN.wtmp`), for every write and
// operation that locks it.
//
// A file that is open cannot be replaced on Windows, so a writer lets go of
// the lock just before the rename of its work file, which it marks as being
// placed (a second locked byte) until it is in place; a writer that finds a
// work file of the file so marked waits as for the lock.
class WriterLock {
public:
    WriterLock(TTIF& engine, const char* fileName);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    // False when another writer kept the file for the whole wait.
    bool held() const { return held_; }
    // Closes the handle of the lock this thread holds, if any, for a rename
    // over its file.
    static void LetGoForRename();

private:
    std::string file_;  // the file behind the name
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool held_ = false;
    bool counted_ = false;
};

// A work file of the kit's beside a target, held under a lock of its own
// from its creation until it is put in place or removed, so that a later
// operation can tell a leftover of a killed host (held by no one) from a
// work file in use.
class WorkFile {
public:
    explicit WorkFile(TTIF& engine) : engine_(engine) {}
    // Nothing thrown leaves here: a work file that cannot be removed then
    // (memory) is let go, a leftover that a later sweep removes.
    ~WorkFile() {
        try {
            discard();
        } catch (...) {
            release();
        }
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // Creates the first free name of `stem` + `first`, then `stem` + `format`
    // with 1 to 999 (format holds one %03d), exclusively, and opens it for
    // writing into *record. Where those names are longer than the folder
    // takes, short names in the same folder: "~N" and the format's ending.
    // With `sweep`, a name beside the target held by no one is a leftover:
    // it is removed and taken, and those of the names after it removed; a
    // short name is never taken for one. The work file stands beside the
    // file that a link names, and is its owner's alone until placed. False
    // when no name could be made (nothing created).
    bool create(const std::string& stem, const char* first, const char* format, bool sweep, MemStream** record);
    const std::string& name() const { return name_; }
    // Stores the work file, gives it the access of target's file (or a new
    // file's) and puts it in that file's place by one rename (replacing it
    // or, without `replace`, only where it does not exist; a link stays),
    // then stores the folder. False: target is as it was.
    bool place(const std::string& target, bool replace);
    // Removes the work file unless it was placed.
    void discard();

private:
    bool take(const std::string& name, bool sweep, MemStream** record, bool* stop);
    void release();

    TTIF& engine_;
    std::string name_;
    HANDLE hold_ = INVALID_HANDLE_VALUE;
};

// Runs `step` over a work copy of an existing file and puts the copy in the
// file's place when it returned kTifOk; kTifFailed when the copy cannot be
// made or put in place. A memory image or a missing file is worked on
// directly. The whole runs under the file's writers' lock.
Int16 OnWorkCopy(TTIF& engine, const char* fileName, const std::function<Int16(const char*)>& step);
// Whether this thread runs a step of OnWorkCopy, whose file is stored whole
// before it is put in place: its appends need no stores of their own.
bool InWorkCopyStep();

#endif  // TIFF_WORKCOPY_H
