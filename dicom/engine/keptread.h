// What a read of a handle's dataset leaves for the handle's later reads: the
// attribute list, the stream its large values are read from, the reading
// trace and the collected messages, and the stamp of the file read. A later
// call takes it instead of parsing again while the stamp shows the file
// unchanged, and writes the same trace again.
#ifndef DICOM_ENGINE_KEPTREAD_H
#define DICOM_ENGINE_KEPTREAD_H

#include <fstream>
#include <ios>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "dicom/attributes/textstream.h"
#include "platform/plat.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

class DicomInputStream;
class ManagedAttributeList;

// What tells a file's content from a later one: the layer's stamp of it
// (volume, file index, size, last write and last change).
struct FileStamp {
    PlatFileStamp s{};
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the named file; false when it cannot be had. trusted: the
// stamp is settled, its change far enough before now that a later rewrite
// would change it (a rewrite within one tick of the clock would not).
bool fileStampOf(const char* name, FileStamp& stamp, bool& trusted);

// A file buffer that can be closed between calls and opened again where it
// stood, so that a kept read holds no file open while the host has the handle.
class ReopenableFile : public std::filebuf {
    std::string name;
    std::streamoff at = 0;

    bool openUnbuffered();

public:
    bool openFile(const std::string& systemName);
    void suspend();  // closes, remembering the position
    bool resume();   // opens again at that position
};

// A file of the temporary folder that the blocks of a long trace go to once
// written: its name is removed as soon as it is open, so that nothing is left
// behind, whatever ends the process.
class SpillFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    unsigned long long size = 0;

public:
    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();
    bool open();
    // Appends text; at: where it starts. False (and nothing kept) on failure.
    bool append(const std::string& text, unsigned long long& at);
    // n bytes from at into buffer.
    bool read(unsigned long long at, char* buffer, size_t n);
    // The file holds every byte appended.
    bool whole() const;
};

// The trace of a read: kept in blocks of whole lines, each block written to
// the target as it fills (one write per block, never part of a line), the
// rest with flushAll(). replay() writes the same text again the same way.
// Past the first half MiB, each full block, once written (at once, without a
// target), goes to a spill file instead of staying in memory (where the file
// cannot be had, it stays).
class TraceBlocks : public std::streambuf {
    struct Block {
        std::string text;
        unsigned long long at = 0;  // in the spill file, where spilled
        size_t length = 0;
        bool spilled = false;
    };
    std::vector<Block> blocks;
    std::streambuf* target;
    size_t handed = 0;    // blocks written to the target
    size_t inMemory = 0;  // bytes of the blocks written and kept in memory
    SpillFile* spill = nullptr;
    bool spillFailed = false;

    void startBlock();
    void keep(Block& b);  // a block written: kept in memory or spilled

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

public:
    explicit TraceBlocks(std::streambuf* t) : target(t) { blocks.emplace_back(); }
    TraceBlocks(const TraceBlocks&) = delete;
    TraceBlocks& operator=(const TraceBlocks&) = delete;
    ~TraceBlocks() override;
    // Writes every block not yet written, the last one whole.
    void flushAll();
    // Writes the trace again; false, with nothing written, when the spilled
    // blocks cannot all be had.
    bool replay(std::streambuf* to) const;
    // The spilled blocks can all be had.
    bool whole() const { return !spill || spill->whole(); }
    bool empty() const { return blocks.size() == 1 && blocks[0].text.empty(); }
    // No more writing: the target is forgotten.
    void finish() { target = nullptr; }
};

// A text stream over a TraceBlocks.
class TraceStream : public TextOutputStream {
public:
    explicit TraceStream(TraceBlocks* blocks) : TextOutputStream(blocks) {}
};

struct KeptRead {
    std::string options;            // the read options it was made with
    ReopenableFile* file = nullptr;  // owned; null for the handle's memory
    std::istream* input = nullptr;   // owned; over file or the handle's memory stream
    DicomInputStream* din = nullptr;  // owned
    ManagedAttributeList* list = nullptr;  // owned
    TraceBlocks* trace = nullptr;   // owned
    // The read's messages (kept as the trace is, never written as they come)
    // and what the list's error text holds besides, taken once.
    TraceBlocks* messages = nullptr;  // owned
    const char* errors = nullptr;
    bool good = false;
    FileStamp stamp;                // the file's as read (file reads)
    bool stamped = false;           // the stamp was had, the same before and after the parse
    bool trusted = false;           // and may be trusted in later calls
    // The stream as the parse left it.
    std::ios_base::iostate state = std::ios_base::goodbit;
    std::streamoff position = 0;
    int syntax = 0;  // 0 the data set's, 1 the meta information's, 2 implicit little

    KeptRead() = default;
    KeptRead(const KeptRead&) = delete;
    KeptRead& operator=(const KeptRead&) = delete;
    ~KeptRead();

    // Notes the stream's state, position and syntax after the parse.
    void noteStream();
    // Puts the stream back as noteStream() found it.
    void restoreStream();
};

#endif  // DICOM_ENGINE_KEPTREAD_H
