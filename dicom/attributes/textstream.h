// Text stream for dumps, logs, descriptions and verification messages.
#ifndef DICOM_ATTRIBUTES_TEXTSTREAM_H
#define DICOM_ATTRIBUTES_TEXTSTREAM_H

#include <ostream>

// Writes into the given buffer (or the given stream's buffer); hexadecimal
// numbers carry the "0x" prefix.
// Undoes what a value dump set: fill back to a blank, adjustment and number
// base cleared, so what follows starts from the stream's defaults.
inline void resetValueFormat(std::ostream& stream) {
    stream.fill(' ');
    stream.unsetf(std::ios::adjustfield | std::ios::basefield);
}

class TextOutputStream : public std::ostream {
public:
    TextOutputStream(std::ostream& ostr);
    TextOutputStream(std::streambuf* buf);
    virtual ~TextOutputStream();
};

#endif  // DICOM_ATTRIBUTES_TEXTSTREAM_H
