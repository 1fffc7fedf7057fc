// Raw pixel sources: rows of 16-bit samples over the stored pixel data.
#include "dicom/attributes/pixelsource.h"

#include <cstdint>

// Walks pixel data in memory, or bands fetched from a supplier, and hands it out by rows. For each
// read(), beginRow() advances the counter and position, the subclass's read_ram() fills the one
// shared row buffer, and endRow() sets the sample count; readRows() uses the same steps but
// returns stored bytes in place. A row counter above lTotalRows means the end or a failed
// supplier, and good() turns false.
Raw_PixelDataSourceBase::Raw_PixelDataSourceBase(char* i, Int32 off, Uint16 r, Uint16 c, Uint16 f, Uint16 s,
                                                 Int16 (*set_pf_progress)(Int16, Int32), Int32 set_v_object)
    : istr(nullptr),
      in_str(reinterpret_cast<const unsigned char*>(i)),
      in_pos(in_str),
      in_end(nullptr),
      lBytesToRead(0),
      pf_progress(set_pf_progress),
      v_object(set_v_object),
      lTotalRows(Uint32(r) * f),
      iRowCheck(0),
      iRowCountDown(0),
      i_source(1),
      offset(off),
      rows(lTotalRows),
      columns(c),
      frames(f),
      samples(s),
      row(0),
      col(0),
      frame(0),
      buffer(nullptr),
      rowsPerFrame(r),
      supplier(nullptr),
      bandEnd(0) {
    QX_ASSERT(i && r && c && f && s);
    // 100 rows give 5, so every sixth row reports. Low bits below 20 give 0, and from 0x8000 up
    // they turn negative; either way every row reports.
    iRowCheck = iRowCountDown = Int16(Int16(Uint16(lTotalRows & 0xFFFF)) / 20);
    buffer = new Uint16[unsigned(c) * s];
}

Raw_PixelDataSourceBase::~Raw_PixelDataSourceBase() { delete[] buffer; }

bool Raw_PixelDataSourceBase::beginRow() {
    if (row == 0) in_pos = in_str + offset;
    col = 0;
    if (row == lTotalRows) {
        row = lTotalRows + 1;  // past the end: no longer good
        return false;
    }
    // bandEnd starts at 0, so the first row already asks the supplier. With 10 rows a frame, row
    // 14 asks for frame 1 from row 4, at most 6 rows.
    if (supplier && row == bandEnd) {
        const Uint32 first = row % rowsPerFrame;
        Uint32 count = rowsPerFrame - first;
        in_pos = supplier->rows(Uint16(row / rowsPerFrame), first, count);
        if (!in_pos || count == 0 || count > rowsPerFrame - first) {
            row = lTotalRows + 1;
            return false;
        }
        bandEnd = row + count;
    }
    ++row;
    const Int16 countdown = iRowCountDown--;
    if (countdown <= 0) {
        if (pf_progress) pf_progress(Int16(Uint32(row * 100ull / lTotalRows)), v_object);
        iRowCountDown = iRowCheck;
    }
    return true;
}

void Raw_PixelDataSourceBase::endRow() {
    col = columns;
    if (pf_progress && row == lTotalRows) pf_progress(100, v_object);
}

unsigned int Raw_PixelDataSourceBase::read() {
    // Without the first test, another read after the end would slip past the equality check in
    // beginRow() and step beyond the data.
    if (row > lTotalRows || !beginRow()) return 0;
    read_ram();
    endRow();
    return unsigned(columns) * samples;
}

void Raw_PixelDataSource_Byte::read_ram() {
    const unsigned int n = unsigned(columns) * samples;
    for (unsigned int k = 0; k < n; ++k) buffer[k] = *in_pos++;
}

unsigned int Raw_PixelDataSource_Byte::readRows(const unsigned char*& chunk) {
    chunk = nullptr;
    if (row > lTotalRows || !beginRow()) return 0;
    chunk = in_pos;
    // At most the rows of 64 MiB in one run, at least one row.
    const uint64_t rowBytes = uint64_t(columns) * samples;
    uint64_t length = rowBytes;
    // row already counts the rows taken, so a multiple of rowsPerFrame means the frame is
    // complete. Under these conditions beginRow() can neither fail nor move in_pos.
    while (row < lTotalRows && (supplier ? row < bandEnd : row % rowsPerFrame != 0) &&
           length + rowBytes <= (uint64_t(1) << 26)) {
        beginRow();
        length += rowBytes;
    }
    in_pos += length;
    endRow();
    return unsigned(length);
}

void Raw_PixelDataSource_LittleEndian::read_ram() {
    const unsigned int n = unsigned(columns) * samples;
    for (unsigned int k = 0; k < n; ++k, in_pos += 2) buffer[k] = Uint16(in_pos[0] | (in_pos[1] << 8));
}

void Raw_PixelDataSource_BigEndian::read_ram() {
    const unsigned int n = unsigned(columns) * samples;
    for (unsigned int k = 0; k < n; ++k, in_pos += 2) buffer[k] = Uint16((in_pos[0] << 8) | in_pos[1]);
}
