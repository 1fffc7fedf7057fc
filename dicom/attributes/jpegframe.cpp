// One JPEG frame of encapsulated pixel data through the fragment list.
#include "dicom/attributes/jpegframe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dicom/attributes/dicomstream.h"

namespace {

// Finds where one frame's JPEG bytes lie among the items of encapsulated pixel data and hands them
// out in pieces. newFrameSupply() tries the cheapest way first: tableFrame() reads the table and
// that frame's own items, fragmentsOfFrame() looks the frame up in a list of the fragments, and
// StreamWalk follows the markers through the joined bytes. Each way ends in a JpegFrameSupply over
// a vector of spans. The input stream is shared, so tableFrame(), listFragments() and each read of
// a supply clear its state and seek before reading.
const Uint32 kPiece = 32768;

// Decodes the header as little-endian bytes: FE FF 00 E0 08 00 00 00 gives element E000 and length
// 8. On true the stream stands at the item's value. On false element and length may be left over
// from an earlier item, so the result must be tested first.
bool readHeader(DicomInputStream& stream, Uint16& element, Uint32& length) {
    unsigned char h[8];
    if (!stream.hasBytes(8)) return false;
    stream.std::istream::read(reinterpret_cast<char*>(h), 8);
    if (stream.gcount() != 8) return false;
    const Uint16 group = Uint16(h[0] | (h[1] << 8));
    element = Uint16(h[2] | (h[3] << 8));
    length = Uint32(h[4]) | (Uint32(h[5]) << 8) | (Uint32(h[6]) << 16) | (Uint32(h[7]) << 24);
    return group == 0xFFFE;
}

}  // namespace

bool tableFrame(DicomInputStream& stream, Int32 pos, Uint16 frames, Uint16 frame, std::vector<FragmentSpan>& spans) {
    spans.clear();
    stream.clear();
    if (frame >= frames || stream.diseek(pos, 0) == 0xFFFFFFFF || !stream.good()) return false;
    Uint16 element = 0;
    Uint32 length = 0;
    // Demanding exactly four bytes per frame also bounds the allocation below, to 4 * 65535 bytes
    // at most.
    if (!readHeader(stream, element, length) || element != 0xE000 || length != 4u * frames ||
        !stream.hasBytes(length))
        return false;
    std::vector<unsigned char> table(length);
    stream.std::istream::read(reinterpret_cast<char*>(table.data()), std::streamsize(length));
    if (Uint32(stream.gcount()) != length) return false;
    auto entry = [&](size_t k) {
        const unsigned char* b = &table[4 * k];
        return Uint32(b[0]) | (Uint32(b[1]) << 8) | (Uint32(b[2]) << 16) | (Uint32(b[3]) << 24);
    };
    // The whole table is checked whichever frame is asked for, so two swapped entries refuse every
    // frame and not just their own.
    for (size_t k = 0; k < frames; ++k)
        if (k == 0 ? entry(0) != 0 : entry(k) <= entry(k - 1)) return false;
    // Entries count from the first fragment's item tag, which follows the table: pos 16 and 6
    // frames give 16 + 8 + 24 = 48. The sums are 64-bit so that a large entry cannot wrap before
    // it is compared with the signed 32-bit limit.
    const uint64_t first = uint64_t(Uint32(pos)) + 8 + length;
    const uint64_t begin = first + entry(frame);
    const bool last = size_t(frame) + 1 == frames;
    const uint64_t end = last ? 0 : first + entry(size_t(frame) + 1);
    if (begin > 0x7FFFFFFF || end > 0x7FFFFFFF) return false;
    stream.clear();
    if (stream.diseek(Int32(begin), 0) == 0xFFFFFFFF) return false;
    // The last frame has no end to compare with, so an item that is no fragment finishes it
    // normally, while the same item inside another frame refuses the table.
    for (uint64_t itempos = begin; last || itempos < end;) {
        // The last frame runs to where the listing of every fragment ends.
        const uint64_t datapos = itempos + 8;
        if (!readHeader(stream, element, length) || element != 0xE000 ||
            !fragmentFits(stream, Uint32(datapos), length)) {
            if (last) break;
            return false;
        }
        // Only the frame's first fragment must begin with FF D8; later ones may continue the
        // stream with any bytes. Reading two bytes here does not disturb the walk, because the
        // seek below is absolute.
        if (spans.empty()) {
            unsigned char b[2] = {0, 0};
            if (length >= 2) stream.std::istream::read(reinterpret_cast<char*>(b), 2);
            if (length < 2 || stream.gcount() != 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
        }
        spans.push_back(FragmentSpan{Int32(datapos), length});
        itempos = datapos + length;
        if (stream.diseek(Int32(itempos), 0) == 0xFFFFFFFF) {
            if (last) break;
            return false;
        }
    }
    stream.clear();
    // The items must meet the next frame's entry exactly. If that entry is 2 too high, the walk
    // takes one item more, runs past end, and the spans are dropped.
    if (!last && spans.size() && Uint32(spans.back().pos) + spans.back().length != end) spans.clear();
    return !spans.empty();
}

// Bounding length first keeps the subtraction from wrapping, and refuses an undefined length of
// FFFFFFFF. hasBytes() counts from the stream's position, so this must be called right after the
// item's header is read.
bool fragmentFits(DicomInputStream& stream, Uint32 datapos, Uint32 length) {
    return length != 0 && length <= 0x7FFFFFFFu && datapos <= 0x7FFFFFFFu - length && stream.hasBytes(length);
}

// Once the offset table is read the result is true, even if no fragment follows; callers must
// allow for an empty list. An empty table leaves offsets empty.
bool listFragments(DicomInputStream& stream, Int32 pos, FragmentList& list) {
    list = FragmentList();
    stream.clear();
    if (stream.diseek(pos, 0) == 0xFFFFFFFF || !stream.good()) return false;
    Uint16 element = 0;
    Uint32 length = 0;
    if (!readHeader(stream, element, length) || element != 0xE000 || length % 4 != 0 || !stream.hasBytes(length))
        return false;
    for (Uint32 k = 0; k < length / 4; ++k) {
        unsigned char b[4];
        stream.std::istream::read(reinterpret_cast<char*>(b), 4);
        if (stream.gcount() != 4) return false;
        list.offsets.push_back(Uint32(b[0]) | (Uint32(b[1]) << 8) | (Uint32(b[2]) << 16) | (Uint32(b[3]) << 24));
    }
    for (;;) {
        const Uint32 itempos = stream.diseek(0, 1);
        if (itempos == 0xFFFFFFFF || !readHeader(stream, element, length) || element != 0xE000) break;
        const Uint32 datapos = itempos + 8;
        if (!fragmentFits(stream, datapos, length)) break;
        // The zeros make a one-byte fragment count as not beginning an image.
        unsigned char b[2] = {0, 0};
        if (length >= 2) {
            stream.std::istream::read(reinterpret_cast<char*>(b), 2);
            if (stream.gcount() != 2) break;
        }
        // The fragment is added only after the seek past it succeeds. The sum fits Int32 because
        // fragmentFits() has checked it.
        if (stream.diseek(Int32(datapos + length), 0) == 0xFFFFFFFF) break;
        list.add(Int32(datapos), length, b[0] == 0xFF && b[1] == 0xD8);
    }
    stream.clear();
    return true;
}

// With 5 fragments, of which 0 and 3 begin an image, and 2 frames, frame 1 gets first 3 and last
// 5.
bool fragmentsOfFrame(const FragmentList& list, Uint16 frames, Uint16 frame, size_t& first, size_t& last) {
    if (frame >= frames || list.fragments.empty()) return false;
    std::vector<size_t> starts;
    // The offset table, when it holds one entry per frame, each at a fragment
    // that begins a JPEG stream.
    if (list.offsets.size() == frames) {
        // The binary search relies on itemoffsets ascending, which holds because fragments are
        // added in stream order. A break leaves starts short, so the size test below discards the
        // partial result.
        for (Uint32 offset : list.offsets) {
            const auto at = std::lower_bound(list.itemoffsets.begin(), list.itemoffsets.end(), offset);
            if (at == list.itemoffsets.end() || *at != offset) break;
            const size_t i = size_t(at - list.itemoffsets.begin());
            if (!list.soi[i] || (!starts.empty() && i <= starts.back())) break;
            starts.push_back(i);
        }
        if (starts.size() != frames || starts[0] != 0) starts.clear();
    }
    // Else the fragments that begin with a start of image, when there is one
    // for every frame. Frame 0 begins the first fragment whatever follows.
    if (starts.empty()) {
        for (size_t i = 0; i < list.soi.size(); ++i)
            if (list.soi[i]) starts.push_back(i);
        if (starts.empty() || starts[0] != 0) return false;
        // When the counts differ, fragments cannot be matched to frames by number; only frame 0
        // has a known beginning.
        if (starts.size() != frames && frame != 0) return false;
    }
    first = starts[frame];
    last = size_t(frame) + 1 < starts.size() ? starts[size_t(frame) + 1] : list.fragments.size();
    return true;
}

namespace {

// Walks the markers of the JPEG streams that the fragments hold joined, from
// the first, without decoding them, up to the end of stream `frame`. Only
// zero bytes may stand between streams; anything else ends the walk.
class StreamWalk {
    // The state outlives a call of take(), so a marker or a length may be split between two pieces
    // or two fragments.
    enum State { Outside, OutsideFF, Marker, Code, LengthHigh, LengthLow, Skip, Entropy, EntropyFF };
    State state = Outside;
    bool sos = false;
    Uint32 length = 0;
    Uint32 count = 0;

    // The marker code b at offset at; false when the data cannot be JPEG.
    bool code(unsigned char b, uint64_t at) {
        if (b == 0xFF) {
            state = Code;
        } else if (b == 0xD9) {
            // count is the number of streams already ended, so it equals wanted while the wanted
            // stream is being walked. end is one past the D9 byte.
            if (count++ == wanted) {
                end = at + 1;
                found = true;
            }
            state = Outside;
        } else if ((b >= 0xD0 && b <= 0xD7) || b == 0x01) {
            // These markers have no length field, so another marker must follow directly.
            state = Marker;
        } else if (b == 0xD8 || b == 0x00) {
            return false;
        } else {
            sos = b == 0xDA;
            state = LengthHigh;
        }
        return true;
    }

public:
    Uint32 wanted;
    uint64_t start = 0, end = 0;
    bool found = false;

    explicit StreamWalk(Uint32 frame) : wanted(frame) {}

    // Takes n bytes at offset at of the joined data; false when they cannot
    // continue JPEG streams.
    bool take(const unsigned char* p, Uint32 n, uint64_t at) {
        for (Uint32 i = 0; i < n && !found; ++i) {
            const unsigned char b = p[i];
            switch (state) {
                case Outside:
                    if (b == 0xFF) state = OutsideFF;
                    else if (b != 0) return false;
                    break;
                case OutsideFF:
                    if (b == 0xD8) {
                        // The FF stood one byte earlier, perhaps in the previous piece; offsets
                        // into the joined data make the subtraction right in both cases.
                        if (count == wanted) start = at + i - 1;
                        state = Marker;
                    } else if (b != 0xFF) {
                        return false;
                    }
                    break;
                case Marker:
                    if (b != 0xFF) return false;
                    state = Code;
                    break;
                case Code:
                    if (!code(b, at + i)) return false;
                    break;
                case LengthHigh:
                    length = Uint32(b) << 8;
                    state = LengthLow;
                    break;
                case LengthLow:
                    length |= b;
                    // The length counts its own two bytes, so less than 2 is malformed and would
                    // wrap in the subtraction. A length of 17 leaves 15 to skip.
                    if (length < 2) return false;
                    length -= 2;
                    state = length ? Skip : sos ? Entropy : Marker;
                    break;
                case Skip: {
                    // Skips what this piece holds and keeps the rest for the next: with 15 to skip
                    // and 10 bytes left, 5 remain. The loop's own increment accounts for the - 1.
                    const Uint32 k = std::min(length, n - i);
                    length -= k;
                    i += k - 1;
                    if (!length) state = sos ? Entropy : Marker;
                    break;
                }
                case Entropy: {
                    const void* ff = std::memchr(p + i, 0xFF, n - i);
                    if (!ff) {
                        i = n - 1;
                        break;
                    }
                    i = Uint32(static_cast<const unsigned char*>(ff) - p);
                    state = EntropyFF;
                    break;
                }
                case EntropyFF:
                    // A stuffed zero or a restart marker stays within the scan, and a further FF
                    // is fill. Any other code ends the scan, so D9 inside entropy data is always a
                    // real end of image.
                    if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) state = Entropy;
                    else if (b != 0xFF && !code(b, at + i)) return false;
                    break;
            }
        }
        return true;
    }
};

// The spans of the fragments' bytes [start, end) of the joined data.
std::vector<FragmentSpan> spansOf(const FragmentList& list, uint64_t start, uint64_t end) {
    std::vector<FragmentSpan> spans;
    uint64_t at = 0;
    for (const FragmentSpan& f : list.fragments) {
        const uint64_t from = std::max(start, at), to = std::min(end, at + f.length);
        if (from < to) spans.push_back(FragmentSpan{Int32(uint64_t(f.pos) + (from - at)), Uint32(to - from)});
        at += f.length;
    }
    return spans;
}

}  // namespace

// Returns a new supply that the caller must delete, or null when the frame cannot be placed. The
// supply holds its own copy of the spans, so the local list may go.
SupplySource* OtherUnspecifiedLargeAttributeEncapsulated::newFrameSupply(Uint16 frame) {
    destroyReader();
    FragmentList list;
    size_t first = 0, last = 0;
    if (!hasDimensions() || dstbytesinword == 0 || frame >= frames) return nullptr;
    // The offset table gives the frame's items at once.
    std::vector<FragmentSpan> spans;
    if (tableFrame(*srcstream, srcpos, frames, frame, spans)) return new JpegFrameSupply(*srcstream, std::move(spans));
    // The fragments that the read found, else a walk over the items.
    const FragmentList* found = knownfragments.get();
    if (!found) {
        if (!listFragments(*srcstream, srcpos, list)) return nullptr;
        found = &list;
    }
    if (fragmentsOfFrame(*found, frames, frame, first, last))
        return new JpegFrameSupply(*srcstream,
                                   std::vector<FragmentSpan>(found->fragments.begin() + std::ptrdiff_t(first),
                                                             found->fragments.begin() + std::ptrdiff_t(last)));
    // Frames that do not begin fragments: their streams' markers place them.
    JpegFrameSupply all(*srcstream, found->fragments);
    // The source belongs to the local supply and must not be deleted here.
    SourceBase<Uint16>* bytes = all.getSource();
    StreamWalk walk(frame);
    uint64_t at = 0;
    while (!walk.found) {
        const unsigned int n = bytes->read();
        // Zero means the fragments ended, or a read failed, before the wanted stream did.
        if (!n) return nullptr;
        if (!walk.take(reinterpret_cast<const unsigned char*>(bytes->getBuffer()), n, at)) return nullptr;
        at += n;
    }
    return new JpegFrameSupply(*srcstream, spansOf(*found, walk.start, walk.end));
}

// ---- the frame's bytes ----

class JpegFrameSupply::Bytes final : public SourceBase<Uint16> {
    DicomInputStream* stream;
    // Points into the supply that made this source, so the source must not outlive it.
    const std::vector<FragmentSpan>* spans;
    size_t next = 0;      // fragment
    Uint32 done = 0;      // bytes of it handed out
    unsigned int count = 0;
    bool bad = false;
    std::vector<unsigned char> buffer;

public:
    Bytes(DicomInputStream& s, const std::vector<FragmentSpan>& f) : stream(&s), spans(&f), buffer(kPiece) {}
    // Hands out at most kPiece bytes and never crosses a fragment's end: 50000 bytes come as 32768
    // and then 17232. Zero means the end or a failure, which good() tells apart.
    unsigned int read() override {
        count = 0;
        if (bad) return 0;
        while (next < spans->size() && done == (*spans)[next].length) {
            ++next;
            done = 0;
        }
        if (next >= spans->size()) return 0;
        const FragmentSpan& span = (*spans)[next];
        const Uint32 n = std::min(kPiece, span.length - done);
        // Seeking for each piece lets other readers move the stream between calls.
        stream->clear();
        if (stream->diseek(Int32(Uint32(span.pos) + done), 0) == 0xFFFFFFFF) {
            bad = true;
            return 0;
        }
        stream->std::istream::read(reinterpret_cast<char*>(buffer.data()), std::streamsize(n));
        if (Uint32(stream->gcount()) != n) {
            bad = true;
            return 0;
        }
        done += n;
        count = n;
        return count;
    }
    const Uint16* getBuffer() override { return reinterpret_cast<const Uint16*>(buffer.data()); }
    unsigned int getBufferCount() override { return count; }
    int good() override { return !bad; }
};

JpegFrameSupply::JpegFrameSupply(DicomInputStream& s, std::vector<FragmentSpan> fragments)
    : stream(&s), spans(std::move(fragments)), bytes(nullptr) {}

JpegFrameSupply::~JpegFrameSupply() { delete bytes; }

// Each call starts again at the first span and deletes the source given before, so earlier
// pointers become invalid.
SourceBase<Uint16>* JpegFrameSupply::getSource() {
    delete bytes;
    bytes = new Bytes(*stream, spans);
    return bytes;
}
