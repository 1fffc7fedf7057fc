// DICOM streams: syntax probing and switching, seeking, pipes and the preamble.
#include "dicom/attributes/dicomstream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dicom/attributes/tag.h"
#include "dicom/attributes/test_streams.h"

using streamtest::bytes;
using streamtest::PipeBuffer;

namespace {

// The 128 zero bytes and the four letters put the first byte of after at offset 132, the position
// that the probe is expected to leave for input with meta information.
std::string dicmFile(const std::string& after) { return std::string(128, '\0') + "DICM" + after; }

// An output like a pipe: it takes bytes and cannot seek.
class PipeSink : public std::streambuf {
protected:
    // An eof argument carries no character to store. not_eof turns it into some other value,
    // because returning eof itself would report a failed write.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) data.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        data.append(s, std::size_t(n));
        return n;
    }
    // A position of -1 is how a stream buffer reports a failed seek, so position queries fail here
    // as well as moves.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

public:
    std::string data;
};

// One input and the state the stream must be in right after construction; checkProbe compares them
// field by field.
struct ProbeCase {
    const char* name;
    std::string input;
    bool meta;
    const char* uid;  // null: made from its parts
    Endian endian;
    VRType vr;
    // True when a 32-bit value has big-endian halves in little-endian order: the length 26 is then
    // stored as 00 1A 00 00 instead of 00 00 00 1A.
    bool swapped;
    Uint32 position;
};

// The order of the first group's bytes tells the endianness (08 00 little, 00 08 big), and two
// letters after the tag, such as 43 53 for "CS", mean explicit VR. Where the group is zero, as in
// the command group cases, only the length bytes differ between the two orders.
std::vector<ProbeCase> probeCases() {
    // With 40 bytes of filler a bare case is 48 bytes long, still shorter than the 132 bytes of a
    // preamble and its mark, so these cases also cover a probe that meets the end early.
    const std::string filler(40, '\x11');
    return {
        {"meta explicit", dicmFile(bytes({0x02, 0, 0, 0, 0x55, 0x4C, 4, 0})) + filler, true,
         "1.2.840.10008.1.2.1", LittleEndian, ExplicitVR, false, 132},
        {"meta implicit", dicmFile(bytes({0x02, 0, 0, 0, 0x04, 0, 0, 0})) + filler, true, "1.2.840.10008.1.2",
         LittleEndian, ImplicitVR, false, 132},
        {"meta cut short", dicmFile(bytes({0x02, 0})), true, "1.2.840.10008.1.2", LittleEndian, ImplicitVR, false,
         132},
        {"explicit little", bytes({0x08, 0, 0x05, 0, 0x43, 0x53, 0x0A, 0}) + filler, false, "1.2.840.10008.1.2.1",
         LittleEndian, ExplicitVR, false, 0},
        {"explicit big", bytes({0, 0x08, 0, 0x05, 0x43, 0x53, 0, 0x0A}) + filler, false, "1.2.840.10008.1.2.2",
         BigEndian, ExplicitVR, false, 0},
        {"implicit little", bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}) + filler, false, "1.2.840.10008.1.2",
         LittleEndian, ImplicitVR, false, 0},
        {"implicit big plain", bytes({0, 0x08, 0, 0x16, 0, 0, 0, 0x1A}) + filler, false, nullptr, BigEndian,
         ImplicitVR, false, 0},
        {"implicit big swapped", bytes({0, 0x08, 0, 0x16, 0, 0x1A, 0, 0}) + filler, false, nullptr, BigEndian,
         ImplicitVR, true, 0},
        {"pixel data first little", bytes({0xE0, 0x7F, 0x10, 0, 4, 0, 0, 0}), false, "1.2.840.10008.1.2",
         LittleEndian, ImplicitVR, false, 0},
        {"pixel data first big", bytes({0x7F, 0xE0, 0, 0x10, 0, 0, 0, 4}), false, nullptr, BigEndian, ImplicitVR,
         false, 0},
        {"command group big", bytes({0, 0, 0, 0, 0, 0, 0, 4}), false, nullptr, BigEndian, ImplicitVR, false, 0},
        {"command group little", bytes({0, 0, 0, 0, 4, 0, 0, 0}), false, "1.2.840.10008.1.2", LittleEndian,
         ImplicitVR, false, 0},
        {"shorter than a preamble", bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}) + std::string(100, 'A'), false,
         "1.2.840.10008.1.2", LittleEndian, ImplicitVR, false, 0},
        {"cut inside DICM", std::string(128, '\0') + "DIC", false, "1.2.840.10008.1.2", LittleEndian, ImplicitVR,
         false, 0},
        {"preamble without DICM", std::string(128, '\0') + "DICX" + filler, false, "1.2.840.10008.1.2",
         LittleEndian, ImplicitVR, false, 0},
        {"fewer than 8 bytes", bytes({0, 0x08, 0, 0x16}), false, "1.2.840.10008.1.2", LittleEndian, ImplicitVR,
         false, 0},
        {"empty", "", false, "1.2.840.10008.1.2", LittleEndian, ImplicitVR, false, 0},
    };
}

// The checks run in a fixed order: flags and position first, since reading the rest moves the
// stream to its end and sets its failure bits. A failed ASSERT leaves only this function, so the
// caller's loop goes on to the next case.
void checkProbe(const ProbeCase& c, DicomInputStream& in) {
    TransferSyntax* ts = in.getTransferSyntaxInUse();
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(in.haveMetaHeader(), c.meta);
    if (c.meta) {
        EXPECT_EQ(ts, in.getTransferSyntaxToReadMetaHeader());
        // The meta information has not been parsed yet, so no dataset syntax is known until a
        // caller sets one.
        EXPECT_EQ(in.getTransferSyntaxToReadDataSet(), nullptr);
    } else {
        EXPECT_EQ(ts, in.getTransferSyntaxToReadDataSet());
        EXPECT_EQ(in.getTransferSyntaxToReadMetaHeader(), nullptr);
    }
    if (c.uid)
        EXPECT_STREQ(ts->getUID(), c.uid);
    else
        EXPECT_EQ(ts->getUID(), nullptr);
    EXPECT_EQ(ts->getEndian(), c.endian);
    EXPECT_EQ(ts->getVR(), c.vr);
    // The stream keeps a byte order of its own for decoding numbers, so it is checked apart from
    // that of the syntax object.
    EXPECT_EQ(in.getEndian(), c.endian);
    EXPECT_EQ(in.isSwapped32Big(), c.swapped);
    // This holds even for the empty input and the one of four bytes: running into the end while
    // probing must leave no eof or fail bit behind.
    EXPECT_TRUE(in.good());
    // A move by 0 from the current position only asks where the stream is.
    EXPECT_EQ(in.diseek(0, 1), c.position);

    // No byte is lost: what follows the position is the input itself.
    std::string rest;
    char ch;
    while (in.get(ch)) rest.push_back(ch);
    EXPECT_EQ(rest, c.input.substr(c.position));
}

}  // namespace

TEST(DicomInputStream, ProbeOfSeekableInput) {
    for (const ProbeCase& c : probeCases()) {
        SCOPED_TRACE(c.name);
        std::istringstream is(c.input);
        DicomInputStream in(is);
        checkProbe(c, in);
    }
}

// The cases and expectations are those of the seekable test, so a difference can only come from
// how the probe gets its bytes back on an input that cannot go back.
TEST(DicomInputStream, ProbeOfInputThatCannotSeek) {
    for (const ProbeCase& c : probeCases()) {
        SCOPED_TRACE(c.name);
        PipeBuffer pipe(c.input);
        DicomInputStream in(&pipe);
        checkProbe(c, in);
    }
}

// All three inputs hold the tag (0008,0016) and the length 26, coded as 00 00 00 1A, 00 1A 00 00
// and 1A 00 00 00. Only a correct guess turns each into the same two values.
TEST(DicomInputStream, FirstElementReadsInTheGuessedSyntax) {
    const struct {
        std::string input;
        Uint32 length;
    } cases[] = {
        {bytes({0, 0x08, 0, 0x16, 0, 0, 0, 0x1A}), 26},
        {bytes({0, 0x08, 0, 0x16, 0, 0x1A, 0, 0}), 26},
        {bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}), 26},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.input);
        DicomInputStream in(is);
        Tag t;
        Uint32 length = 0;
        in >> t >> length;
        // The eight bytes are used up exactly; eof is set only by reading past them, so the stream
        // is still good.
        EXPECT_TRUE(in.good());
        EXPECT_EQ(t, Tag(0x0008, 0x0016));
        EXPECT_EQ(length, c.length);
    }
}

TEST(DicomInputStream, SwitchesBetweenMetaInformationAndDataset) {
    // Meta information in explicit little endian, then a big-endian dataset.
    const std::string input = dicmFile(bytes({0x02, 0x00, 0x10, 0x00, 0x55, 0x49, 0x14, 0x00}) +
                                       std::string("1.2.840.10008.1.2.2\0", 20) + bytes({0x00, 0x08, 0x00, 0x16}));
    std::istringstream is(input);
    DicomInputStream in(is);
    Tag t;
    in >> t;
    // The four tag bytes 02 00 10 00 are read in the little-endian order of the meta information,
    // which moves the stream from 132 to 136.
    EXPECT_EQ(t, Tag(0x0002, 0x0010));
    // Skips the two VR bytes, the two length bytes and the 20 value bytes (19 characters and a
    // padding zero), so that the dataset starts at 160.
    in.diseek(24, 1);
    in.setTransferSyntaxToReadDataSet(new TransferSyntax("1.2.840.10008.1.2.2"));
    EXPECT_TRUE(in.getTransferSyntaxInUse()->isLittleEndian());  // unchanged until the switch
    in.readingDataSet();
    EXPECT_EQ(in.getEndian(), BigEndian);
    EXPECT_STREQ(in.getTransferSyntaxInUse()->getUID(), "1.2.840.10008.1.2.2");
    in >> t;
    // The bytes 00 08 00 16 would give (0800,1600) if the little-endian order were still in use.
    EXPECT_EQ(t, Tag(0x0008, 0x0016));
    // All the input has been read by now, so these switches show that changing syntax needs no
    // further bytes and does not fail at the end.
    in.readingMetaHeader();
    EXPECT_EQ(in.getEndian(), LittleEndian);
    in.setTransferSyntaxToReadDataSet(new TransferSyntax("1.2.840.10008.1.2.1"));  // replaces the held one
    in.readingDataSet();
    EXPECT_EQ(in.getEndian(), LittleEndian);
    EXPECT_TRUE(in.getTransferSyntaxInUse()->isExplicitVR());
    EXPECT_TRUE(in.good());
}

// A bare dataset that names a syntax (group 0002 inside it): the syntax in use
// is the one replaced, and must not be left dangling.
TEST(DicomInputStream, ReplacingTheSyntaxInUseOfABareDataset) {
    std::istringstream is(bytes({0x08, 0, 0x05, 0, 0x43, 0x53, 0x0A, 0}));
    DicomInputStream in(is);
    in.setTransferSyntaxToReadDataSet(new TransferSyntax("1.2.840.10008.1.2.2"));
    // With no meta information the dataset syntax is the one in use, so the pointer in use has to
    // follow the replacement.
    ASSERT_EQ(in.getTransferSyntaxInUse(), in.getTransferSyntaxToReadDataSet());
    EXPECT_EQ(in.getEndian(), LittleEndian);  // the byte order follows at the switch
    in.readingDataSet();
    EXPECT_EQ(in.getEndian(), BigEndian);
}

// Setting the syntax is accepted; the failure is checked once readingDataSet() tries to bring it
// into use, and the byte order stays that of the meta information.
TEST(DicomInputStream, UnknownDatasetSyntaxFailsTheStream) {
    std::istringstream is(dicmFile(bytes({0x02, 0, 0, 0, 0x55, 0x4C})));
    DicomInputStream in(is);
    in.setTransferSyntaxToReadDataSet(new TransferSyntax("1.2.840.10008.1.2.4.90"));
    in.readingDataSet();
    EXPECT_TRUE(in.bad());
    EXPECT_EQ(in.getEndian(), LittleEndian);
}

TEST(DicomInputStream, PeekAndSeek) {
    {
        std::istringstream is("");
        DicomInputStream in(is);
        EXPECT_EQ(in.dipeek(), 0xFFFFFFFFu);
        // The second call shows that peeking at the end leaves the stream able to answer again.
        EXPECT_EQ(in.dipeek(), 0xFFFFFFFFu);
    }
    // Eight header bytes and ten digits make 18 bytes, so the digit at offset p is p - 8: offset
    // 16 holds '8'.
    const std::string data = bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}) + "0123456789";
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "string");
        std::istringstream is(data);
        PipeBuffer pb(data);
        // The two buffer types share only their base class, so one side needs the cast for the
        // conditional to have a type.
        DicomInputStream in(pipe ? static_cast<std::streambuf*>(&pb) : is.rdbuf());
        EXPECT_EQ(in.dipeek(), 0u);
        EXPECT_EQ(in.diseek(0, 1), 0u);  // peeking did not move
        EXPECT_EQ(in.diseek(10, 0), 10u);
        EXPECT_EQ(in.diseek(-3, 1), 7u);
        EXPECT_EQ(in.diseek(-2, 2), 16u);
        EXPECT_EQ(in.get(), '8');
        // The end itself is a valid target; only positions beyond it are refused.
        EXPECT_EQ(in.diseek(0, 2), 18u);
        EXPECT_EQ(in.dipeek(), 0xFFFFFFFFu);
        EXPECT_TRUE(in.good());

        // Beyond either end: refused, position kept.
        EXPECT_EQ(in.diseek(5, 0), 5u);
        EXPECT_EQ(in.diseek(100, 1), 0xFFFFFFFFu);
        EXPECT_TRUE(in.fail());
        in.clear();
        // From position 5 a step of -6 leads to -1, before the start.
        EXPECT_EQ(in.diseek(-6, 1), 0xFFFFFFFFu);
        in.clear();
        EXPECT_EQ(in.diseek(0, 1), 5u);
        EXPECT_EQ(in.diseek(0x7FFFFFFF, 0), 0xFFFFFFFFu);
        in.clear();
        EXPECT_EQ(in.diseek(0, 1), 5u);
    }
}

TEST(DicomInputStream, HasBytesBoundsLengthsByTheData) {
    const std::string data = bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}) + std::string(200000, 'x');
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "string");
        std::istringstream is(data);
        PipeBuffer pb(data);
        DicomInputStream in(pipe ? static_cast<std::streambuf*>(&pb) : is.rdbuf());
        // Leaves exactly 200000 bytes ahead, so the checks below sit on both sides of the limit.
        in.diseek(8, 0);
        EXPECT_TRUE(in.hasBytes(0));
        EXPECT_TRUE(in.hasBytes(200000));
        EXPECT_FALSE(in.hasBytes(200001));
        // In 32 bits, 8 + 0xFFFFFFFF would wrap to 7 and seem to fit; the sum has to be formed
        // wider or avoided.
        EXPECT_FALSE(in.hasBytes(0xFFFFFFFF));
        EXPECT_EQ(in.diseek(0, 1), 8u);  // not moved
        EXPECT_EQ(in.get(), 'x');
    }
}

TEST(DicomInputStream, PipeKeepsEverythingForLaterSeeks) {
    std::string data = bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0});
    for (int i = 0; i < 300000; ++i) data.push_back(char(i * 7));
    PipeBuffer pb(data);
    DicomInputStream in(&pb);
    EXPECT_EQ(in.diseek(250000, 0), 250000u);
    // get() returns 0 to 255, while a plain char may be negative. The byte here is 184, so without
    // the cast the comparison would fail where char is signed.
    EXPECT_EQ(in.get(), int((unsigned char)data[250000]));
    EXPECT_EQ(in.diseek(100, 0), 100u);  // back to bytes read long ago
    EXPECT_EQ(in.get(), int((unsigned char)data[100]));
    EXPECT_EQ(in.diseek(0, 2), Uint32(data.size()));
}

// Each statement runs in a child process, which must die with a message that contains the given
// member name. The first input has meta information but no dataset syntax set, the second is a
// bare dataset and so has no meta syntax.
TEST(DicomInputStreamDeathTest, SwitchingToASyntaxNotHeld) {
    EXPECT_DEATH(
        {
            std::istringstream is(dicmFile(bytes({0x02, 0, 0, 0, 0x55, 0x4C})));
            DicomInputStream in(is);
            in.readingDataSet();
        },
        "TransferSyntaxToReadDataSet");
    EXPECT_DEATH(
        {
            std::istringstream is(bytes({0x08, 0, 0x16, 0, 0x1A, 0, 0, 0}));
            DicomInputStream in(is);
            in.readingMetaHeader();
        },
        "TransferSyntaxToReadMetaHeader");
}

TEST(DicomOutputStream, MetaInformationThenDatasetWithOnePreamble) {
    std::ostringstream os;
    DicomOutputStream out(os, "1.2.840.10008.1.2.2", true);
    EXPECT_TRUE(out.haveMetaHeader());
    EXPECT_STREQ(out.getTransferSyntaxInUse()->getUID(), "1.2.840.10008.1.2.1");
    EXPECT_EQ(os.str(), dicmFile(""));  // written at once
    out << Uint16(0x1234);
    out.writingDataSet();
    EXPECT_EQ(out.getTransferSyntaxInUse(), out.getTransferSyntaxToWriteDataSet());
    out << Uint16(0x1234) << Uint32(0x01020304);
    // Going back to the meta information must not write the preamble again; the final comparison
    // finds it only once.
    out.writingMetaHeader();
    out << Uint16(0x1234);
    out.writingDataSet();
    out << Tag(0x0008, 0x0016);
    EXPECT_TRUE(out.good());
    // 0x1234 appears as 34 12 under the meta syntax and as 12 34 under the big-endian dataset
    // syntax, in the order of the switches above.
    EXPECT_EQ(os.str(), dicmFile(bytes({0x34, 0x12, 0x12, 0x34, 1, 2, 3, 4, 0x34, 0x12, 0, 8, 0, 0x16})));
}

TEST(DicomOutputStream, DatasetOnly) {
    std::ostringstream os;
    DicomOutputStream out(os, nullptr, false);
    EXPECT_FALSE(out.haveMetaHeader());
    EXPECT_EQ(out.getTransferSyntaxToWriteMetaHeader(), nullptr);
    EXPECT_STREQ(out.getTransferSyntaxInUse()->getUID(), "1.2.840.10008.1.2");
    // The string goes out without its terminating zero, and the unsigned char as the raw byte 9,
    // not as the digit.
    out << Uint32(1) << "AB" << 'C' << (unsigned char)9;
    out.writingDataSet();
    EXPECT_EQ(os.str(), bytes({1, 0, 0, 0, 'A', 'B', 'C', 9}));
}

TEST(DicomOutputStream, UnknownSyntaxWritesNothing) {
    // With meta set, the preamble must be held back too, although it is otherwise written on
    // construction.
    for (bool meta : {false, true}) {
        std::ostringstream os;
        DicomOutputStream out(os, "1.2.840.10008.1.2.4.90", meta);
        EXPECT_TRUE(out.bad());
        out << Uint16(1) << Uint32(2) << "text";
        out.writingDataSet();
        out << Uint16(1);
        EXPECT_EQ(os.str(), "");
    }
}

TEST(DicomOutputStream, PreambleOnOutputsThatCannotOrNeedNotSeek) {
    // Declared outside the block because its bytes are compared after the stream on it has been
    // destroyed.
    PipeSink pipe;
    {
        DicomOutputStream out(&pipe, "1.2.840.10008.1.2.1", true);
        // The refused seek to the start must not count as a write failure.
        EXPECT_TRUE(out.good());
        out << Uint16(2);
    }
    EXPECT_EQ(pipe.data, dicmFile(bytes({2, 0})));

    // An output moved on is sought back to its start.
    std::stringstream moved;
    moved << "junk";
    DicomOutputStream out(moved, nullptr, true);
    EXPECT_TRUE(out.good());
    // The preamble overwrites the four bytes of "junk" from offset 0, so the result is 132 bytes
    // and not 136.
    EXPECT_EQ(moved.str(), dicmFile(""));
}

// Without meta the stream holds no syntax to switch to, and the call must stop the process rather
// than go on with a null one.
TEST(DicomOutputStreamDeathTest, MetaInformationNotAskedFor) {
    EXPECT_DEATH(
        {
            std::ostringstream os;
            DicomOutputStream out(os, nullptr, false);
            out.writingMetaHeader();
        },
        "TransferSyntaxInUse");
}
