// The text stream of dumps, logs and messages.
#include "dicom/attributes/textstream.h"

TextOutputStream::TextOutputStream(std::ostream& ostr) : std::ostream(ostr.rdbuf()) { setf(std::ios::showbase); }

TextOutputStream::TextOutputStream(std::streambuf* buf) : std::ostream(buf) { setf(std::ios::showbase); }

TextOutputStream::~TextOutputStream() {}

namespace {

// The text as a terminal may be given it: line ends and tabs as they are,
// every other byte outside 0x20 to 0x7E as \x and two hexadecimal digits.
std::string shown(const std::string& text, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\t') {
            out += char(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

void LineBuffer::handOver(bool all) {
    if (pending.empty() || !target) return;
    const size_t n = all ? pending.size() : pending.rfind('\n') + 1;  // npos + 1 is 0
    if (n == 0) return;
    const std::string text = shown(pending, n);
    target->sputn(text.data(), std::streamsize(text.size()));
    pending.erase(0, n);
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending += traits_type::to_char_type(c);
    if (c == '\n') handOver(false);
    return c;
}

std::streamsize LineBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    pending.append(s, size_t(n));
    if (std::char_traits<char>::find(s, size_t(n), '\n')) handOver(false);
    return n;
}

int LineBuffer::sync() {
    handOver(false);
    return target ? target->pubsync() : 0;
}

void LineBuffer::handOverAll() {
    handOver(true);
    if (target) target->pubsync();
}

LineBuffer::~LineBuffer() { handOverAll(); }

LineBufferedTextOutputStream::LineBufferedTextOutputStream(std::ostream& ostr)
    : LineBufferHolder(ostr.rdbuf()), TextOutputStream(&linebuffer) {}

void LineBufferedTextOutputStream::flushAll() {
    flush();
    linebuffer.handOverAll();
}

LineBufferedTextOutputStream::~LineBufferedTextOutputStream() { flushAll(); }
