// Raw pixel sources: 16-bit samples, one row of one frame per read, over
// frames that the caller holds in memory.
#ifndef DICOM_ATTRIBUTES_PIXELSOURCE_H
#define DICOM_ATTRIBUTES_PIXELSOURCE_H

#include <istream>

#include "dicom/attributes/source.h"
#include "platform/qxbase.h"

// Hands out frames that are not held back to back, a band of rows at a time:
// rows(f, first, count) gives rows first .. first + count - 1 of frame f, top
// row first without padding, and may lower count to no less than 1; they are
// valid until the next call, and null when they cannot be had. Bands are
// asked for in order, each within one frame.
class FrameSupplier {
public:
    virtual const unsigned char* rows(Uint16 f, Uint32 first, Uint32& count) = 0;

protected:
    ~FrameSupplier() {}
};

class Raw_PixelDataSourceBase : public SourceBase<Uint16> {
protected:
    std::istream* istr;  // stream form, never built
    const unsigned char* in_str;
    const unsigned char* in_pos;
    const unsigned char* in_end;  // stream form, never built
    Int32 lBytesToRead;           // stream form, never built
    Int16 (*pf_progress)(Int16, Int32);
    Int32 v_object;
    Uint32 lTotalRows;
    Int16 iRowCheck;
    Int16 iRowCountDown;
    int i_source;  // 1: over memory
    Int32 offset;
    Uint32 rows;
    Uint16 columns;
    Uint16 frames;
    Uint16 samples;
    Uint32 row;
    Uint16 col;
    Uint16 frame;
    Uint16* buffer;
    Uint32 rowsPerFrame;
    FrameSupplier* supplier;
    Uint32 bandEnd;  // the row after the supplier's current band

    // Moves on to the next row: false after the last. Reports progress.
    bool beginRow();
    void endRow();
    virtual void read_ram() = 0;

    Raw_PixelDataSourceBase(const Raw_PixelDataSourceBase&) = delete;
    Raw_PixelDataSourceBase& operator=(const Raw_PixelDataSourceBase&) = delete;

public:
    // The memory at i must hold off + r x c x f x s samples of the size of the
    // concrete class and outlive the source; no dimension may be 0.
    Raw_PixelDataSourceBase(char* i, Int32 off, Uint16 r, Uint16 c, Uint16 f, Uint16 s,
                            Int16 (*set_pf_progress)(Int16, Int32), Int32 set_v_object);
    virtual ~Raw_PixelDataSourceBase();

    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return unsigned(col) * samples; }
    int good() override { return row <= lTotalRows; }
    // The samples come from s, a band of rows at a time, instead of from the
    // memory given; rows that s cannot give end the source. Set before the
    // first read.
    void setFrameSupplier(FrameSupplier* s) { supplier = s; }
};

// One byte per sample.
class Raw_PixelDataSource_Byte : public Raw_PixelDataSourceBase {
    // The samples as they are stored, in place.
    class Bytes final : public SourceBase<unsigned char> {
        Raw_PixelDataSource_Byte* owner;
        const unsigned char* chunk;
        unsigned int length;

    public:
        explicit Bytes(Raw_PixelDataSource_Byte* o) : owner(o), chunk(nullptr), length(0) {}
        unsigned int read() override { return length = owner->readRows(chunk); }
        const unsigned char* getBuffer() override { return chunk; }
        unsigned int getBufferCount() override { return length; }
        int good() override { return owner->good(); }
    };
    Bytes bytes;

    void read_ram() override;
    unsigned int readRows(const unsigned char*& chunk);

public:
    Raw_PixelDataSource_Byte(char* i, Int32 off, Uint16 r, Uint16 c, Uint16 f, Uint16 s,
                             Int16 (*set_pf_progress)(Int16, Int32), Int32 set_v_object)
        : Raw_PixelDataSourceBase(i, off, r, c, f, s, set_pf_progress, set_v_object), bytes(this) {}
    // The same samples as bytes, handed out in place a run of whole rows up to
    // the end of a frame (or of the supplier's band) at a time, with the same progress reports as the word
    // form. A pass reads through one of the two forms only.
    SourceBase<unsigned char>& byteSource() { return bytes; }
};

// Two bytes per sample, low byte first.
class Raw_PixelDataSource_LittleEndian : public Raw_PixelDataSourceBase {
    void read_ram() override;

public:
    using Raw_PixelDataSourceBase::Raw_PixelDataSourceBase;
};

// Two bytes per sample, high byte first.
class Raw_PixelDataSource_BigEndian : public Raw_PixelDataSourceBase {
    void read_ram() override;

public:
    using Raw_PixelDataSourceBase::Raw_PixelDataSourceBase;
};

#endif  // DICOM_ATTRIBUTES_PIXELSOURCE_H
