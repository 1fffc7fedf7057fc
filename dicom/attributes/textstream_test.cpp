// The line-buffered text stream: the same text, handed on whole lines at a time.
#include "dicom/attributes/textstream.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records each piece handed to it and each sync.
class Recorder : public std::streambuf {
public:
    std::vector<std::string> pieces;
    int syncs = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) pieces.emplace_back(1, traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pieces.emplace_back(s, size_t(n));
        return n;
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
}

// The same writes as the reader's trace makes them: a token at a time.
void writeTrace(std::ostream& s) {
    for (int i = 0; i < 3; ++i) {
        s << "@" << std::hex << std::setw(10) << std::setfill('0') << std::internal << 0x84 + i * 12;
        s << std::dec << std::setfill(' ') << "," << i << ": " << '(' << "0008,0016" << ')' << " UI"
          << " [1.2.3]" << '\n';
    }
    s << "multi\nline\npiece\n" << "no end";
}

}  // namespace

TEST(LineBufferedTextOutputStream, GivesTheSameTextAsThePlainStreamAPieceAWholeLine) {
    std::ostringstream plainText;
    {
        TextOutputStream plain(plainText);
        writeTrace(plain);
    }
    Recorder target;
    std::ostream over(&target);
    {
        LineBufferedTextOutputStream lines(over);
        writeTrace(lines);
        // Every piece handed on so far ends a line; the unfinished one waits.
        ASSERT_FALSE(target.pieces.empty());
        for (const std::string& p : target.pieces) EXPECT_EQ(p.back(), '\n') << p;
        EXPECT_EQ(joined(target.pieces) + "no end", plainText.str());
        EXPECT_LE(target.pieces.size(), 4u);  // three trace lines, then the three lines of one piece
        // A flush, as an attribute's dump makes one after its header, keeps
        // the unfinished line; the end of the call hands it over.
        lines.flush();
        EXPECT_EQ(joined(target.pieces) + "no end", plainText.str());
        lines.flushAll();
        EXPECT_EQ(joined(target.pieces), plainText.str());
        EXPECT_GE(target.syncs, 1);
        lines << "tail";
    }
    // What is left goes out when the stream ends.
    EXPECT_EQ(joined(target.pieces), plainText.str() + "tail");
}

TEST(LineBufferedTextOutputStream, EndlHandsTheLineOnAtOnce) {
    Recorder target;
    std::ostream over(&target);
    LineBufferedTextOutputStream lines(over);
    lines << "Warning - " << "Missing attribute" << " - \"" << "Rows" << "\"" << std::endl;
    ASSERT_EQ(target.pieces.size(), 1u);
    EXPECT_EQ(target.pieces[0], "Warning - Missing attribute - \"Rows\"\n");
    lines << 0x10 << std::hex << 0x10 << std::flush;
    EXPECT_EQ(target.pieces.size(), 1u);
    lines.flushAll();
    EXPECT_EQ(target.pieces.back(), "160x10");  // the text stream's base prefix
}
