// A handle's kept read: file stamps, the reopenable file buffer, the trace
// blocks and the stream's state after the parse.
#include "dicom/engine/keptread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dicom/attributes/dicomstream.h"
#include "dicom/dataset/writer.h"

namespace {

// A trace block is written once it holds this much.
constexpr size_t kTraceBlock = 256 * 1024;
// The written blocks kept in memory before they go to a spill file.
constexpr size_t kTraceInMemory = 512 * 1024;
// Names tried for a spill file.
constexpr int kSpillNames = 1000;

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const { return PlatSameFileStamp(s, o.s); }

bool fileStampOf(const char* name, FileStamp& stamp, bool& trusted) {
    stamp = FileStamp{};
    trusted = false;
    if (!name) return false;
    HANDLE f = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(f, &info) != 0 && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    PlatGetHandleStamp(f, &stamp.s) != 0;
    CloseHandle(f);
    trusted = ok && stamp.s.settled;
    return ok;
}

// Unbuffered, as openInputStream opens DICOM input: the DICOM input stream
// reads through a buffer of its own, and only the headers after a seek; a
// buffer here would read a whole buffer at every item header of a walk.
bool ReopenableFile::openUnbuffered() {
    pubsetbuf(nullptr, 0);
    return open(name, std::ios::in | std::ios::binary) != nullptr;
}

bool ReopenableFile::openFile(const std::string& systemName) {
    name = systemName;
    at = 0;
    return openUnbuffered();
}

void ReopenableFile::suspend() {
    if (!is_open()) return;
    at = pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    close();
}

bool ReopenableFile::resume() {
    if (is_open()) return true;
    if (!openUnbuffered()) return false;
    return at < 0 || pubseekpos(at, std::ios_base::in) == std::streampos(at);
}

SpillFile::~SpillFile() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool SpillFile::open() {
    char folder[2048];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder - 32) return false;
    std::string base(folder, n);
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    base += "QXDCMTRC.";
    for (int i = 0; i < kSpillNames; ++i) {
        char number[12];
        std::snprintf(number, sizeof number, "%03d", i);
        const std::string name = base + number;
        file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, 0);
        if (file != INVALID_HANDLE_VALUE) {
            // Gone from the folder now, or once closed, whatever the umask
            // gave it.
            PlatDeleteWorkFile(name.c_str());
            return true;
        }
        // Taken, or on Windows still there until its last holder closes it.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return false;
    }
    return false;
}

namespace {

bool seekTo(HANDLE file, unsigned long long at) {
    LONG high = LONG(at >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(file, LONG(at & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) &&
           ((unsigned long long)DWORD(high) << 32 | low) == at;
}

}  // namespace

bool SpillFile::append(const std::string& text, unsigned long long& at) {
    if (file == INVALID_HANDLE_VALUE || !seekTo(file, size)) return false;
    DWORD written = 0;
    if (!WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) || written != text.size()) return false;
    at = size;
    size += text.size();
    return true;
}

bool SpillFile::read(unsigned long long at, char* buffer, size_t n) {
    if (file == INVALID_HANDLE_VALUE || at + n > size || !seekTo(file, at)) return false;
    DWORD got = 0;
    return ReadFile(file, buffer, DWORD(n), &got, nullptr) && got == n;
}

bool SpillFile::whole() const {
    if (file == INVALID_HANDLE_VALUE) return size == 0;
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file, &high);
    return !(low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) &&
           ((unsigned long long)high << 32 | low) == size;
}

TraceBlocks::~TraceBlocks() { delete spill; }

void TraceBlocks::keep(Block& b) {
    inMemory += b.text.size();
    if (inMemory <= kTraceInMemory || spillFailed || b.text.empty()) return;
    if (!spill) {
        spill = new SpillFile();
        if (!spill->open()) {
            delete spill;
            spill = nullptr;
            spillFailed = true;
            return;
        }
    }
    unsigned long long at = 0;
    if (!spill->append(b.text, at)) {
        spillFailed = true;  // this block and the later ones stay in memory
        return;
    }
    inMemory -= b.text.size();
    b.at = at;
    b.length = b.text.size();
    b.spilled = true;
    std::string().swap(b.text);
}

void TraceBlocks::startBlock() {
    // The part of a line at the end of the full block starts the next one.
    std::string& full = blocks.back().text;
    const size_t newline = full.rfind('\n');
    std::string rest;
    if (newline != std::string::npos && newline + 1 < full.size()) {
        rest.assign(full, newline + 1, std::string::npos);
        full.resize(newline + 1);
    }
    if (newline == std::string::npos) return;  // one long line: the block grows
    blocks.emplace_back();
    blocks.back().text = std::move(rest);
    blocks.back().text.reserve(kTraceBlock + 256);
    for (; handed + 1 < blocks.size(); ++handed) {
        Block& b = blocks[handed];
        if (target) target->sputn(b.text.data(), std::streamsize(b.text.size()));
        keep(b);
    }
}

TraceBlocks::int_type TraceBlocks::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize TraceBlocks::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    std::string& b = blocks.back().text;
    if (b.capacity() < kTraceBlock) b.reserve(kTraceBlock + 256);
    appendShown(b, s, size_t(n));
    if (b.size() >= kTraceBlock && std::memchr(s, '\n', size_t(n))) startBlock();
    return n;
}

void TraceBlocks::flushAll() {
    if (!target) return;
    for (; handed < blocks.size(); ++handed) {
        Block& b = blocks[handed];
        if (!b.text.empty()) target->sputn(b.text.data(), std::streamsize(b.text.size()));
        // The last block may grow yet; it stays in memory.
        if (handed + 1 < blocks.size()) keep(b);
    }
    target->pubsync();
}

bool TraceBlocks::replay(std::streambuf* to) const {
    if (!to) return true;
    if (spill && !spill->whole()) return false;
    std::string buffer;
    for (const Block& b : blocks) {
        if (b.spilled) {
            buffer.resize(b.length);
            if (!spill || !spill->read(b.at, &buffer[0], b.length)) return false;
            to->sputn(buffer.data(), std::streamsize(buffer.size()));
        } else if (!b.text.empty()) {
            to->sputn(b.text.data(), std::streamsize(b.text.size()));
        }
    }
    to->pubsync();
    return true;
}

KeptRead::~KeptRead() {
    delete list;  // its large values refer to the stream
    delete din;
    delete input;
    delete file;
    delete trace;
    delete messages;
}

void KeptRead::noteStream() {
    state = din->rdstate();
    std::streambuf* buf = din->rdbuf();
    position = buf ? std::streamoff(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in)) : 0;
    const TransferSyntax* inUse = din->getTransferSyntaxInUse();
    syntax = inUse == din->getTransferSyntaxToReadDataSet()      ? 0
             : inUse == din->getTransferSyntaxToReadMetaHeader() ? 1
                                                                 : 2;
}

void KeptRead::restoreStream() {
    if (syntax == 0 && din->getTransferSyntaxToReadDataSet())
        din->readingDataSet();
    else if (syntax == 1 && din->getTransferSyntaxToReadMetaHeader())
        din->readingMetaHeader();
    else if (syntax == 2)
        din->readingImplicitLittleEndian();
    din->clear(state);
    if (std::streambuf* buf = din->rdbuf())
        if (position >= 0) buf->pubseekpos(position, std::ios_base::in);
}
