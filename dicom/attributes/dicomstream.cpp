// DICOM input and output streams: syntax probing and switching, positions, the preamble.
#include "dicom/attributes/dicomstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <vector>

#include "dicom/attributes/tag.h"

// Makes an input that cannot seek seekable: every byte read from the source
// is kept, so that any position already read can be returned to, and a
// forward seek reads on. Nothing is read ahead of what is asked for beyond
// one chunk, so memory grows with the data actually present, never with a
// length taken from them.
// A read of the source that fails (the file buffer throws on a failed
// system read) ends the source's data and fails the stream that reads
// through the buffer: it is an error, never the end of the file.
class SourceReads {
    std::ios* reader = nullptr;
    int failure = 0;

public:
    void readBy(std::ios* s) { reader = s; }
    int readError() const { return failure; }
    // Up to n bytes from source; 0 once a read of it has failed.
    std::streamsize get(std::streambuf* source, char* s, std::streamsize n) {
        if (failure || n <= 0) return 0;
        errno = 0;
        try {
            return source->sgetn(s, n);
        } catch (...) {
            failure = errno ? errno : EIO;
            if (reader) reader->setstate(std::ios_base::badbit);
            return 0;
        }
    }
};

class SeekableInputBuffer : public std::streambuf, public SourceReads {
    std::streambuf* source;
    std::vector<char> data;
    bool sourceEnded;

    static const std::size_t chunk = 65536;

    // Reads one more chunk from the source; false at its end.
    bool readMore() {
        if (sourceEnded) return false;
        const std::size_t pos = std::size_t(gptr() - eback());
        const std::size_t old = data.size();
        data.resize(old + chunk);
        const std::streamsize got = get(source, data.data() + old, std::streamsize(chunk));
        data.resize(old + std::size_t(got > 0 ? got : 0));
        if (got <= 0) sourceEnded = true;
        setg(data.data(), data.data() + pos, data.data() + data.size());
        return got > 0;
    }

    pos_type moveTo(off_type target) {
        if (target < 0) return pos_type(off_type(-1));
        while (off_type(data.size()) < target)
            if (!readMore()) return pos_type(off_type(-1));
        setg(data.data(), data.data() + target, data.data() + data.size());
        return pos_type(target);
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        while (gptr() == egptr())
            if (!readMore()) return traits_type::eof();
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = gptr() - eback();
        } else if (dir == std::ios_base::end) {
            while (readMore()) {
            }
            base = off_type(data.size());
        }
        return moveTo(base + off);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

    std::streamsize showmanyc() override { return egptr() - gptr(); }

public:
    explicit SeekableInputBuffer(std::streambuf* src) : source(src), sourceEnded(false) {
        setg(nullptr, nullptr, nullptr);
    }
};

// A file's buffer read a chunk at a time into a buffer that knows where in
// the file it stands: position queries and seeks within the chunk are
// answered here. A seek outside the chunk only notes the target: the file is
// moved when bytes are next read there, so that a walk over item headers
// costs one seek and one short read per header, and a seek that is undone
// before anything is read (to the end and back, say) costs nothing.
// Nothing past the size the file had when the buffer was made is read.
class PositionedInputBuffer : public std::streambuf, public SourceReads {
    std::filebuf* source;
    std::vector<char> data;
    off_type start;    // file position of data[0]
    off_type size;     // the file's size at the start; -1 when not known
    off_type filepos;  // where the file itself stands; -1 when not known

    // Up to n bytes of the file from position at on.
    std::streamsize pull(char* s, std::streamsize n, off_type at) {
        if (size >= 0) n = std::min(n, std::streamsize(std::max(off_type(0), size - at)));
        if (n <= 0) return 0;
        if (filepos != at) {
            filepos = -1;
            if (source->pubseekpos(pos_type(at), std::ios_base::in) != pos_type(at)) return 0;
            filepos = at;
        }
        const std::streamsize got = get(source, s, n);
        filepos = got > 0 ? at + got : -1;
        return got;
    }
    int fills;       // fills since the last seek outside the chunk

    static const std::size_t chunk = 65536;
    // After a seek the first fill reads this much, enough for the headers
    // that a walk over items or elements reads there before it seeks on; the
    // next reads 16 times more, and reads that go on from there fill whole
    // chunks. The files opened for DICOM input have no buffer of their own
    // (see openInputStream), so the system reads no more than is asked; a
    // buffered file reads at least its buffer.
    static const std::size_t afterSeek = 512;

    // The size of the next fill.
    std::streamsize fillSize() {
        const std::size_t n = fills == 0 ? afterSeek : fills == 1 ? 16 * afterSeek : chunk;
        if (fills < 2) ++fills;
        return std::streamsize(n);
    }

    off_type here() const { return start + (gptr() - eback()); }
    off_type chunkEnd() const { return start + (egptr() - eback()); }
    void empty(off_type at) {
        start = at;
        setg(data.data(), data.data(), data.data());
    }

    pos_type moveTo(off_type target) {
        if (target < 0 || !source->is_open()) return pos_type(off_type(-1));
        if (target >= start && target <= chunkEnd()) {
            setg(eback(), eback() + (target - start), egptr());
            return pos_type(target);
        }
        empty(target);
        fills = 0;
        return pos_type(target);
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const off_type at = chunkEnd();
        const std::streamsize got = pull(data.data(), fillSize(), at);
        start = at;
        setg(data.data(), data.data(), data.data() + (got > 0 ? got : 0));
        return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const std::streamsize inchunk = egptr() - gptr();
            if (inchunk > 0) {
                const std::streamsize k = std::min(inchunk, n - done);
                std::memcpy(s + done, gptr(), std::size_t(k));
                gbump(int(k));
                done += k;
            } else if (n - done >= std::streamsize(chunk)) {
                // Large reads go straight to the caller.
                const off_type at = chunkEnd();
                const std::streamsize got = pull(s + done, n - done, at);
                empty(at + (got > 0 ? got : 0));
                if (got <= 0) break;
                done += got;
            } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
        }
        return done;
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        if (dir == std::ios_base::cur) return moveTo(here() + off);
        if (dir == std::ios_base::beg) return moveTo(off);
        if (size >= 0) return moveTo(size + off);
        const pos_type got = source->pubseekoff(off, std::ios_base::end, std::ios_base::in);
        if (got == pos_type(off_type(-1))) {
            filepos = -1;
            return got;
        }
        filepos = off_type(got);
        empty(off_type(got));
        fills = 0;
        return got;
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return moveTo(off_type(pos)); }

    std::streamsize showmanyc() override { return egptr() - gptr(); }

public:
    // The file's size when the buffer was made (nothing past it is read), or -1.
    off_type knownSize() const { return size; }

    explicit PositionedInputBuffer(std::filebuf* src)
        : source(src), data(chunk), start(0), size(-1), filepos(-1), fills(0) {
        const pos_type at = source->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        empty(at == pos_type(off_type(-1)) ? 0 : off_type(at));
        const pos_type end = source->pubseekoff(0, std::ios_base::end, std::ios_base::in);
        if (end != pos_type(off_type(-1))) size = off_type(end);
        if (source->pubseekpos(pos_type(start), std::ios_base::in) == pos_type(start)) filepos = start;
    }
};

static bool isUpperCaseLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

DicomInputStream::DicomInputStream(std::streambuf* buf)
    : BinaryInputStream(buf, NoEndian),
      TransferSyntaxToReadDataSet(nullptr),
      TransferSyntaxToReadMetaHeader(nullptr),
      TransferSyntaxInUse(nullptr),
      seekable(nullptr),
      positioned(nullptr),
      dataend(-1) {
    initializeTransferSyntax();
}

DicomInputStream::DicomInputStream(std::istream& istr)
    : BinaryInputStream(istr, NoEndian),
      TransferSyntaxToReadDataSet(nullptr),
      TransferSyntaxToReadMetaHeader(nullptr),
      TransferSyntaxInUse(nullptr),
      seekable(nullptr),
      positioned(nullptr),
      dataend(-1) {
    initializeTransferSyntax();
}

DicomInputStream::~DicomInputStream() {
    delete TransferSyntaxToReadDataSet;
    delete TransferSyntaxToReadMetaHeader;
    rdbuf(nullptr);
    delete seekable;
    delete positioned;
}

void DicomInputStream::initializeTransferSyntax() {
    std::streambuf* buf = rdbuf();
    if (!buf) {
        TransferSyntaxToReadDataSet = new TransferSyntax(ImplicitVRLittleEndianTransferSyntaxUID);
        TransferSyntaxInUse = TransferSyntaxToReadDataSet;
        setEndian(TransferSyntaxInUse->getEndian());
        return;
    }
    if (buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in) == std::streampos(std::streamoff(-1))) {
        seekable = new SeekableInputBuffer(buf);
        seekable->readBy(this);
        rdbuf(seekable);
        buf = seekable;
    } else if (auto* file = dynamic_cast<std::filebuf*>(buf)) {
        positioned = new PositionedInputBuffer(file);
        positioned->readBy(this);
        rdbuf(positioned);
        buf = positioned;
    }

    unsigned char b[8];
    if (buf->pubseekpos(128, std::ios_base::in) == std::streampos(128) && buf->sgetn(reinterpret_cast<char*>(b), 4) == 4 &&
        std::memcmp(b, "DICM", 4) == 0) {
        const bool explicitVR = buf->sgetn(reinterpret_cast<char*>(b), 6) == 6 && isUpperCaseLetter(b[4]) &&
                                isUpperCaseLetter(b[5]);
        TransferSyntaxToReadMetaHeader = explicitVR ? new TransferSyntax(ExplicitVRLittleEndianTransferSyntaxUID)
                                                    : new TransferSyntax(ImplicitVRLittleEndianTransferSyntaxUID);
        TransferSyntaxInUse = TransferSyntaxToReadMetaHeader;
        clear();
        buf->pubseekpos(132, std::ios_base::in);
    } else {
        clear();
        bool big = false;
        bool explicitVR = false;
        bool swapped = false;
        if (buf->pubseekpos(0, std::ios_base::in) == std::streampos(0) &&
            buf->sgetn(reinterpret_cast<char*>(b), 8) == 8) {
            big = b[0] < b[1] || (b[0] == 0 && b[1] == 0 && b[4] < b[7]);
            explicitVR = isUpperCaseLetter(b[4]) && isUpperCaseLetter(b[5]);
            if (big && !explicitVR) {
                const Uint32 plain = (Uint32(b[4]) << 24) | (Uint32(b[5]) << 16) | (Uint32(b[6]) << 8) | b[7];
                const Uint32 halves = (Uint32(b[6]) << 24) | (Uint32(b[7]) << 16) | (Uint32(b[4]) << 8) | b[5];
                swapped = plain > halves;
            }
        }
        if (big && explicitVR)
            TransferSyntaxToReadDataSet = new TransferSyntax(ExplicitVRBigEndianTransferSyntaxUID);
        else if (big)
            TransferSyntaxToReadDataSet = new TransferSyntax(ImplicitVR, BigEndian, false);
        else if (explicitVR)
            TransferSyntaxToReadDataSet = new TransferSyntax(ExplicitVRLittleEndianTransferSyntaxUID);
        else
            TransferSyntaxToReadDataSet = new TransferSyntax(ImplicitVRLittleEndianTransferSyntaxUID);
        TransferSyntaxInUse = TransferSyntaxToReadDataSet;
        if (swapped) setSwapped32Big();
        clear();
        buf->pubseekpos(0, std::ios_base::in);
    }
    setEndian(TransferSyntaxInUse->getEndian());
}

void DicomInputStream::setTransferSyntaxToReadDataSet(TransferSyntax* ts) {
    if (ts == TransferSyntaxToReadDataSet) return;
    if (TransferSyntaxInUse == TransferSyntaxToReadDataSet) TransferSyntaxInUse = ts;
    delete TransferSyntaxToReadDataSet;
    TransferSyntaxToReadDataSet = ts;
}

void DicomInputStream::readingDataSet() {
    QX_ASSERT(TransferSyntaxToReadDataSet);
    TransferSyntaxInUse = TransferSyntaxToReadDataSet;
    if (TransferSyntaxInUse->isValid())
        setEndian(TransferSyntaxInUse->getEndian());
    else
        setstate(std::ios_base::badbit);
}

void DicomInputStream::readingImplicitLittleEndian() {
    // Never changed, shared by every stream.
    static TransferSyntax implicitLittle(ImplicitVRLittleEndianTransferSyntaxUID);
    TransferSyntaxInUse = &implicitLittle;
    setEndian(LittleEndian);
}

void DicomInputStream::readingMetaHeader() {
    QX_ASSERT(TransferSyntaxToReadMetaHeader);
    TransferSyntaxInUse = TransferSyntaxToReadMetaHeader;
    setEndian(TransferSyntaxInUse->getEndian());
}

static std::ios_base::seekdir seekDirection(int ios_flags) {
    switch (ios_flags) {
        case 1: return std::ios_base::cur;
        case 2: return std::ios_base::end;
        default: return std::ios_base::beg;
    }
}

Uint32 DicomInputStream::diseek(Int32 lOff, int ios_flags) {
    std::streambuf* buf = rdbuf();
    const std::streamoff failed = -1;
    const std::ios_base::seekdir dir = seekDirection(ios_flags);
    std::streamoff here = buf ? std::streamoff(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in)) : failed;
    std::streamoff target = failed;
    if (here != failed && dir == std::ios_base::cur && lOff == 0) {
        target = here;
    } else if (here != failed && dir == std::ios_base::cur && lOff < 0 && lOff >= -16 && here + lOff >= 0) {
        // A step back over bytes just read stays in the input's buffer.
        Int32 back = 0;
        while (back > lOff && buf->sungetc() != std::streambuf::traits_type::eof()) --back;
        target = here + lOff;
        if (back != lOff && buf->pubseekpos(target, std::ios_base::in) == std::streampos(failed)) {
            buf->pubseekpos(here, std::ios_base::in);
            target = failed;
        }
    } else if (here != failed && seekable) {
        // The internal buffer fails by itself outside the data and reads on
        // no further than the data reach.
        target = buf->pubseekoff(lOff, dir, std::ios_base::in);
    } else if (here != failed) {
        const std::streamoff known = knownEnd();
        const std::streamoff end =
            known != failed ? known : std::streamoff(buf->pubseekoff(0, std::ios_base::end, std::ios_base::in));
        const std::streamoff base = dir == std::ios_base::cur ? here : dir == std::ios_base::end ? end : 0;
        target = base + lOff;
        if (end == failed || target < 0 || target > end ||
            buf->pubseekpos(target, std::ios_base::in) == std::streampos(failed)) {
            buf->pubseekpos(here, std::ios_base::in);
            target = failed;
        }
    }
    if (target == failed) {
        setstate(std::ios_base::failbit);
        return 0xFFFFFFFF;
    }
    return Uint32(target);
}

std::streamoff DicomInputStream::knownEnd() const {
    if (dataend != -1) return dataend;
    return positioned && rdbuf() == positioned ? std::streamoff(positioned->knownSize()) : -1;
}

int DicomInputStream::readError() const {
    if (seekable && seekable->readError()) return seekable->readError();
    return positioned ? positioned->readError() : 0;
}

Uint32 DicomInputStream::dipeek() {
    std::streambuf* buf = rdbuf();
    if (!buf) return 0xFFFFFFFF;
    return buf->sgetc() == std::streambuf::traits_type::eof() ? 0xFFFFFFFF : 0;
}

bool DicomInputStream::hasBytes(Uint32 length) {
    std::streambuf* buf = rdbuf();
    if (!buf) return length == 0;
    const std::streamoff failed = -1;
    const std::streamoff here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == failed) return false;
    if (seekable) {
        // Reads on only as far as the data reach.
        const bool ok = buf->pubseekpos(here + std::streamoff(length), std::ios_base::in) != std::streampos(failed);
        buf->pubseekpos(here, std::ios_base::in);
        return ok;
    }
    const std::streamoff known = knownEnd();
    if (known != failed) return known - here >= std::streamoff(length);
    const std::streamoff end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    buf->pubseekpos(here, std::ios_base::in);
    return end != failed && end - here >= std::streamoff(length);
}

void DicomInputStream::learnLength() {
    std::streambuf* buf = rdbuf();
    dataend = -1;
    // The internal buffer of an input that cannot seek knows no end before
    // it has read to it.
    if (!buf || seekable) return;
    const std::streamoff here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == -1) return;
    dataend = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (buf->pubseekpos(here, std::ios_base::in) == std::streampos(std::streamoff(-1))) dataend = -1;
}

DicomInputStream& DicomInputStream::operator>>(unsigned char& v) {
    BinaryInputStream::operator>>(v);
    return *this;
}

DicomInputStream& DicomInputStream::operator>>(Uint16& v) {
    BinaryInputStream::operator>>(v);
    return *this;
}

DicomInputStream& DicomInputStream::operator>>(Uint32& v) {
    BinaryInputStream::operator>>(v);
    return *this;
}

DicomInputStream& DicomInputStream::operator>>(Tag& t) {
    BinaryInputStream::operator>>(t);
    return *this;
}

DicomOutputStream::DicomOutputStream(std::streambuf* buf, const char* uid, bool meta)
    : BinaryOutputStream(buf, NoEndian),
      TransferSyntaxToWriteDataSet(nullptr),
      TransferSyntaxToWriteMetaHeader(nullptr),
      TransferSyntaxInUse(nullptr),
      preambledone(false) {
    initialize(uid, meta);
}

DicomOutputStream::DicomOutputStream(std::ostream& ostr, const char* uid, bool meta)
    : BinaryOutputStream(ostr, NoEndian),
      TransferSyntaxToWriteDataSet(nullptr),
      TransferSyntaxToWriteMetaHeader(nullptr),
      TransferSyntaxInUse(nullptr),
      preambledone(false) {
    initialize(uid, meta);
}

DicomOutputStream::~DicomOutputStream() {
    delete TransferSyntaxToWriteDataSet;
    delete TransferSyntaxToWriteMetaHeader;
}

void DicomOutputStream::initialize(const char* uid, bool meta) {
    TransferSyntaxToWriteDataSet = new TransferSyntax(uid ? uid : DefaultTransferSyntaxUID);
    if (meta) TransferSyntaxToWriteMetaHeader = new TransferSyntax(MetaInformationTransferSyntaxUID);
    TransferSyntaxInUse = meta ? TransferSyntaxToWriteMetaHeader : TransferSyntaxToWriteDataSet;
    setEndian(TransferSyntaxInUse->getEndian());
    if (!TransferSyntaxToWriteDataSet->isValid()) {
        setstate(std::ios_base::badbit);
        return;
    }
    if (meta) writeMetaHeaderPreamble();
}

void DicomOutputStream::writeMetaHeaderPreamble() {
    if (preambledone) return;
    std::streambuf* buf = rdbuf();
    if (!good() || !buf) return;
    // An output already at its start (or one that cannot tell, such as a
    // pipe) is written as it is; only an output moved on is sought back.
    const std::streamoff failed = -1;
    const std::streamoff here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::out);
    if (here != failed && here != 0 && buf->pubseekpos(0, std::ios_base::out) == std::streampos(failed)) {
        setstate(std::ios_base::failbit);
        return;
    }
    char preamble[132];
    std::memset(preamble, 0, 128);
    std::memcpy(preamble + 128, "DICM", 4);
    std::ostream::write(preamble, sizeof preamble);
    preambledone = true;
}

void DicomOutputStream::writingMetaHeader() {
    TransferSyntaxInUse = TransferSyntaxToWriteMetaHeader;
    QX_ASSERT(TransferSyntaxInUse);
    setEndian(TransferSyntaxInUse->getEndian());
    writeMetaHeaderPreamble();
}

void DicomOutputStream::writingDataSet() {
    TransferSyntaxInUse = TransferSyntaxToWriteDataSet;
    QX_ASSERT(TransferSyntaxInUse);
    setEndian(TransferSyntaxInUse->getEndian());
}

DicomOutputStream& DicomOutputStream::operator<<(unsigned char v) {
    BinaryOutputStream::operator<<(v);
    return *this;
}

DicomOutputStream& DicomOutputStream::operator<<(Uint16 v) {
    BinaryOutputStream::operator<<(v);
    return *this;
}

DicomOutputStream& DicomOutputStream::operator<<(Uint32 v) {
    BinaryOutputStream::operator<<(v);
    return *this;
}

DicomOutputStream& DicomOutputStream::operator<<(const char* s) {
    BinaryOutputStream::operator<<(s);
    return *this;
}

DicomOutputStream& DicomOutputStream::operator<<(char c) {
    BinaryOutputStream::operator<<(c);
    return *this;
}

DicomOutputStream& DicomOutputStream::operator<<(Tag t) {
    BinaryOutputStream::operator<<(t);
    return *this;
}
