// Text stream for dumps, logs, descriptions and verification messages.
#ifndef DICOM_ATTRIBUTES_TEXTSTREAM_H
#define DICOM_ATTRIBUTES_TEXTSTREAM_H

#include <ostream>

// Writes into the given buffer (or the given stream's buffer); hexadecimal
// numbers carry the "0x" prefix.
class TextOutputStream : public std::ostream {
public:
    TextOutputStream(std::ostream& ostr);
    TextOutputStream(std::streambuf* buf);
    virtual ~TextOutputStream();
};

#endif  // DICOM_ATTRIBUTES_TEXTSTREAM_H
