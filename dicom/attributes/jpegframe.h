// One JPEG frame of encapsulated pixel data, found in the fragment list: the
// basic offset table where it gives every frame, else the fragments that
// begin with a start of image, else the markers of the JPEG streams that the
// fragments hold joined.
#ifndef DICOM_ATTRIBUTES_JPEGFRAME_H
#define DICOM_ATTRIBUTES_JPEGFRAME_H

#include <vector>

#include "dicom/attributes/pixelattr.h"
#include "platform/qxbase.h"

class DicomInputStream;

// A fragment's value in the input stream.
struct FragmentSpan {
    Int32 pos;
    Uint32 length;
};

// The fragments of encapsulated pixel data as stored, and the basic offset
// table's entries.
struct FragmentList {
    std::vector<Uint32> offsets;          // of the basic offset table
    std::vector<FragmentSpan> fragments;  // up to the delimiter or the first malformed item
    std::vector<Uint32> itemoffsets;      // of each fragment's item tag, from the first fragment's
    std::vector<bool> soi;                // each fragment begins with FF D8

    // The next fragment, of the item whose value stands at datapos; soi when
    // it begins with FF D8.
    void add(Int32 datapos, Uint32 length, bool startsImage) {
        fragments.push_back(FragmentSpan{datapos, length});
        itemoffsets.push_back(Uint32(datapos - fragments.front().pos));
        soi.push_back(startsImage);
    }
};

// Whether an item whose value of length bytes stands at datapos, the
// stream's position, is a fragment a list takes: not empty, within the data
// and within a signed 32-bit position.
bool fragmentFits(DicomInputStream& stream, Uint32 datapos, Uint32 length);

// Walks the items from pos (the basic offset table's item tag) without
// reading the fragments' bytes; false when not even the offset table is
// there.
bool listFragments(DicomInputStream& stream, Int32 pos, FragmentList& list);

// The fragments of frame `frame` of `frames` as the basic offset table at pos
// places them, read from the frame's own items alone: false unless the table
// holds one entry per frame, the first 0 and each above the one before, the
// frame's first fragment begins with a start of image and its items end
// where the next frame's begin. The last frame's run to the delimiter or the
// first malformed item, as the listing of every fragment does.
bool tableFrame(DicomInputStream& stream, Int32 pos, Uint16 frames, Uint16 frame, std::vector<FragmentSpan>& spans);

// The indices [first, last) of the fragments of frame `frame` of `frames`;
// false when the list does not tell where that frame lies.
bool fragmentsOfFrame(const FragmentList& list, Uint16 frames, Uint16 frame, size_t& first, size_t& last);

// Hands out the bytes of the given fragments one after the other through the
// 16-bit source interface (the buffer holds bytes, the count counts bytes),
// as the source of encapsulated pixel data does.
class JpegFrameSupply final : public SupplySource {
    class Bytes;
    DicomInputStream* stream;
    std::vector<FragmentSpan> spans;
    Bytes* bytes;

    JpegFrameSupply(const JpegFrameSupply&) = delete;
    JpegFrameSupply& operator=(const JpegFrameSupply&) = delete;

public:
    JpegFrameSupply(DicomInputStream& s, std::vector<FragmentSpan> fragments);
    ~JpegFrameSupply() override;
    SourceBase<Uint16>* getSource() override;
};

#endif  // DICOM_ATTRIBUTES_JPEGFRAME_H
