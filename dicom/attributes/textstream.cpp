// The text stream of dumps, logs and messages.
#include "dicom/attributes/textstream.h"

#include <algorithm>

// Implements the text stream and its line-buffered variant. Text arrives through overflow() or
// xsputn(), completed lines pass through send(), which escapes terminal controls, and an
// unfinished line waits in the pending string. A flush keeps that remainder back; handOverAll() or
// destruction releases it.
TextOutputStream::TextOutputStream(std::ostream& ostr) : std::ostream(ostr.rdbuf()) { setf(std::ios::showbase); }

TextOutputStream::TextOutputStream(std::streambuf* buf) : std::ostream(buf) { setf(std::ios::showbase); }

TextOutputStream::~TextOutputStream() {}

void LineBuffer::send(const char* s, size_t n) {
    if (std::find_if(s, s + n, [](char c) { return drivesTerminal(static_cast<unsigned char>(c)); }) == s + n) {
        target->sputn(s, std::streamsize(n));  // nothing to show otherwise
        return;
    }
    std::string text;
    text.reserve(n);
    appendShown(text, s, n);
    target->sputn(text.data(), std::streamsize(text.size()));
}

void LineBuffer::handOver(bool all) {
    if (pending.empty() || !target) return;
    const size_t n = all ? pending.size() : pending.rfind('\n') + 1;  // npos + 1 is 0
    if (n == 0) return;
    send(pending.data(), n);
    pending.erase(0, n);
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    // End-of-file carries no character here, and the answer must differ from it to report success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending += traits_type::to_char_type(c);
    if (c == '\n') handOver(false);
    return c;
}

std::streamsize LineBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    // Sending directly is right only with nothing pending, or new text would overtake older text.
    // For "ab\ncd", "ab\n" goes out and "cd" waits.
    if (pending.empty() && target) {
        // Whole lines go on from here, the rest waits.
        size_t lines = size_t(n);
        while (lines > 0 && s[lines - 1] != '\n') --lines;
        if (lines > 0) send(s, lines);
        pending.append(s + lines, size_t(n) - lines);
        return n;
    }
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

// The holder is the first base, so the buffer exists before the stream receives its address and is
// destroyed after it.
LineBufferedTextOutputStream::LineBufferedTextOutputStream(std::ostream& ostr)
    : LineBufferHolder(ostr.rdbuf()), TextOutputStream(&linebuffer) {}

void LineBufferedTextOutputStream::flushAll() {
    flush();
    linebuffer.handOverAll();
}

LineBufferedTextOutputStream::~LineBufferedTextOutputStream() { flushAll(); }
