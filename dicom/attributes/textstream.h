// Text stream for dumps, logs, descriptions and verification messages.
#ifndef DICOM_ATTRIBUTES_TEXTSTREAM_H
#define DICOM_ATTRIBUTES_TEXTSTREAM_H

#include <cstring>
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

// "0x" and v in lower-case hexadecimal, filled with zeros to at least digits
// digits, into text (room for 19 characters); the number of characters.
inline int formatHex(char* text, unsigned long long v, int digits) {
    static const char hex[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = hex[v & 0xF];
        v >>= 4;
    } while (v && n < 16);
    while (n < digits && n < 16) reversed[n++] = '0';
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < n; ++i) text[2 + i] = reversed[n - 1 - i];
    return n + 2;
}

// True for a byte that can drive a terminal: a C0 control other than a tab or
// a line feed (a carriage return moves the cursor back over what was shown),
// DEL, or a C1 control (0x80 to 0x9F).
inline bool drivesTerminal(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

// Appends n bytes of s to out as a terminal may be given them: the bytes that
// can drive a terminal as \x and two hexadecimal digits (\x1b), every other
// byte (text of a single-byte character set, 0xA0 to 0xFF) as it is.
inline void appendShown(std::string& out, const char* s, size_t n) {
    static const char digits[] = "0123456789abcdef";
    size_t plain = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!drivesTerminal(c)) continue;
        out.append(s + plain, i - plain);
        const char escaped[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
        out.append(escaped, 4);
        plain = i + 1;
    }
    out.append(s + plain, n - plain);
}

// The pieces of a line's text gathered and handed to a stream in one
// unformatted write, as a run of inserts with no width set would give them;
// a piece that finds no room sends what came before it. write() sends what
// is gathered.
class TextPieces {
    std::ostream& stream;
    char text[192];
    std::size_t n = 0;

public:
    explicit TextPieces(std::ostream& s) : stream(s) {}
    TextPieces(const TextPieces&) = delete;
    TextPieces& operator=(const TextPieces&) = delete;
    void add(const char* s, std::size_t length) {
        if (n + length > sizeof text) {
            write();
            if (length > sizeof text) {
                stream.write(s, std::streamsize(length));
                return;
            }
        }
        std::memcpy(text + n, s, length);
        n += length;
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void add(char c) { add(&c, 1); }
    // formatHex's text of v.
    void addHex(unsigned long long v, int digits) {
        char hex[20];
        add(hex, std::size_t(formatHex(hex, v, digits)));
    }
    void write() {
        if (n) stream.write(text, std::streamsize(n));
        n = 0;
    }
};

class TextOutputStream : public std::ostream {
public:
    TextOutputStream(std::ostream& ostr);
    TextOutputStream(std::streambuf* buf);
    virtual ~TextOutputStream();
};

// Collects text and hands it to the target buffer a line at a time: at most
// one write per line however many pieces make it up or flushes it sees. A
// sync hands over the lines completed; what is left of the last line goes
// with handOverAll() or at destruction. Bytes that can drive a terminal go
// out as appendShown() shows them, so that text from a file never does.
class LineBuffer : public std::streambuf {
    std::streambuf* target;
    std::string pending;

    // Hands over everything up to the last newline, or all of it.
    void handOver(bool all);
    // Hands n bytes of s to the target as appendShown() shows them.
    void send(const char* s, size_t n);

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
