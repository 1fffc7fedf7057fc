// Text stream for dumps, logs, descriptions and verification messages.
#ifndef DICOM_ATTRIBUTES_TEXTSTREAM_H
#define DICOM_ATTRIBUTES_TEXTSTREAM_H

#include <ostream>
#include <streambuf>
#include <string>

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

// Collects text and hands it to the target buffer a line at a time: at most
// one write per line however many pieces make it up or flushes it sees. A
// sync hands over the lines completed; what is left of the last line goes
// with handOverAll() or at destruction. Bytes outside 0x20 to 0x7E other
// than line ends and tabs go out as \x and two hexadecimal digits (\x1b),
// so that text from a file never drives a terminal.
class LineBuffer : public std::streambuf {
    std::streambuf* target;
    std::string pending;

    // Hands over everything up to the last newline, or all of it.
    void handOver(bool all);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

public:
    explicit LineBuffer(std::streambuf* t) : target(t) {}
    void handOverAll();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() override;
};

namespace textstream_detail {
struct LineBufferHolder {
    LineBuffer linebuffer;
    explicit LineBufferHolder(std::streambuf* t) : linebuffer(t) {}
};
}  // namespace textstream_detail

// A text stream over another stream that writes it whole lines at a time;
// flushAll() (or destruction) writes what is left of the last line.
class LineBufferedTextOutputStream : private textstream_detail::LineBufferHolder, public TextOutputStream {
public:
    explicit LineBufferedTextOutputStream(std::ostream& ostr);
    ~LineBufferedTextOutputStream() override;
    void flushAll();
};

#endif  // DICOM_ATTRIBUTES_TEXTSTREAM_H
