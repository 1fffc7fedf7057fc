// A handle's kept read: file stamps, the reopenable file buffer, the trace
// blocks and the stream's state after the parse.
#include "dicom/engine/keptread.h"

#include <algorithm>
#include <cstring>

#include "dicom/attributes/dicomstream.h"
#include "dicom/dataset/writer.h"

namespace {

// A trace block is written once it holds this much.
constexpr size_t kTraceBlock = 256 * 1024;
// Times closer to now than this (in 100 ns) are not trusted: the coarsest
// clock of a file system (FAT's) ticks every two seconds.
constexpr unsigned long long kTickMargin = 2ull * 10000000ull;

unsigned long long ticks(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool sameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
    return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow && sizeHigh == o.sizeHigh &&
           sizeLow == o.sizeLow && sameTime(written, o.written) && sameTime(changed, o.changed);
}

bool fileStampOf(const char* name, FileStamp& stamp, bool& trusted) {
    stamp = FileStamp{};
    trusted = false;
    if (!name) return false;
    HANDLE f = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(f, &info) != 0;
    CloseHandle(f);
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.indexHigh = info.nFileIndexHigh;
    stamp.indexLow = info.nFileIndexLow;
    stamp.sizeHigh = info.nFileSizeHigh;
    stamp.sizeLow = info.nFileSizeLow;
    stamp.written = info.ftLastWriteTime;
    stamp.changed = info.ftCreationTime;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long latest = std::max(ticks(stamp.written), ticks(stamp.changed));
    trusted = ticks(now) >= latest + kTickMargin;
    return true;
}

bool ReopenableFile::openFile(const std::string& systemName) {
    name = systemName;
    at = 0;
    return open(name, std::ios::in | std::ios::binary) != nullptr;
}

void ReopenableFile::suspend() {
    if (!is_open()) return;
    at = pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    close();
}

bool ReopenableFile::resume() {
    if (is_open()) return true;
    if (!open(name, std::ios::in | std::ios::binary)) return false;
    return at < 0 || pubseekpos(at, std::ios_base::in) == std::streampos(at);
}

void TraceBlocks::startBlock() {
    // The part of a line at the end of the full block starts the next one.
    std::string& full = blocks.back();
    const size_t newline = full.rfind('\n');
    std::string rest;
    if (newline != std::string::npos && newline + 1 < full.size()) {
        rest.assign(full, newline + 1, std::string::npos);
        full.resize(newline + 1);
    }
    if (newline == std::string::npos) return;  // one long line: the block grows
    blocks.emplace_back(std::move(rest));
    blocks.back().reserve(kTraceBlock + 256);
    if (target)
        for (; handed + 1 < blocks.size(); ++handed)
            target->sputn(blocks[handed].data(), std::streamsize(blocks[handed].size()));
}

TraceBlocks::int_type TraceBlocks::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize TraceBlocks::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    std::string& b = blocks.back();
    if (b.capacity() < kTraceBlock) b.reserve(kTraceBlock + 256);
    appendShown(b, s, size_t(n));
    if (b.size() >= kTraceBlock && std::memchr(s, '\n', size_t(n))) startBlock();
    return n;
}

void TraceBlocks::flushAll() {
    if (!target) return;
    for (; handed < blocks.size(); ++handed)
        if (!blocks[handed].empty()) target->sputn(blocks[handed].data(), std::streamsize(blocks[handed].size()));
    target->pubsync();
}

void TraceBlocks::replay(std::streambuf* to) const {
    if (!to) return;
    for (const std::string& b : blocks)
        if (!b.empty()) to->sputn(b.data(), std::streamsize(b.size()));
    to->pubsync();
}

KeptRead::~KeptRead() {
    delete list;  // its large values refer to the stream
    delete din;
    delete input;
    delete file;
    delete trace;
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
