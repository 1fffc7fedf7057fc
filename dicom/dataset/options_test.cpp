// Named options, the DICOM input and output options and their openers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/iooptions.h"
#include "tests/support/dibfile.h"

namespace {

// The tests feed option strings to GetNamedOptions, let an options or opener object take what it
// knows, and check its fields, its error text and the tokens left over. Taking a token uses it up:
// !o counts the unused ones, o() shows the first of them, and done() reports leftovers that begin
// with a dash. The token list and the object built on it keep separate errors and good flags, so
// text() is asked of the one that should have complained. Keyed messages are looked up in the
// dictionary, not spelled out here.
std::string err(const char* key) { return std::string(String_Use(EMSGDC_Instance.error(key))); }
std::string abortText(const char* key) { return std::string(String_Use(EMSGDC_Instance.abort(key))); }
std::string text(ErrorsInClass& e) { return e.errors(); }

// Implicit VR little endian, explicit VR little endian and explicit VR big endian, in that order;
// the tests below pick them by index.
const char* const kUncompressed[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};

}  // namespace

TEST(GetNamedOptions, SplitsAtSemicolons) {
    // Neither the empty piece between the two semicolons nor the one after the last becomes a
    // token, and an index past the end gives null.
    GetNamedOptions a("-a;;-b;");
    EXPECT_EQ(!a, 2);
    EXPECT_STREQ(a[0], "-a");
    EXPECT_STREQ(a[1], "-b");
    EXPECT_EQ(a[2], nullptr);

    // A leading semicolon is different: it does leave an empty first token, so the count is 2.
    GetNamedOptions b(";-a");
    EXPECT_EQ(!b, 2);
    EXPECT_STREQ(b[0], "");
    EXPECT_STREQ(b(), "");

    // A null string is accepted and behaves like an empty one.
    GetNamedOptions none(nullptr);
    EXPECT_EQ(!none, 1);  // the one empty first token
    EXPECT_TRUE(none.good());
}

TEST(GetNamedOptions, TwentyTokensFitTwentyOneDoNot) {
    std::string twenty, more;
    // Builds t0 to t19, each closed by a semicolon; the last semicolon does not start a 21st
    // token.
    for (int i = 0; i < 20; ++i) twenty += "t" + std::to_string(i) + ";";
    more = twenty + "-x;";
    GetNamedOptions ok(twenty.c_str());
    EXPECT_TRUE(ok.good());
    EXPECT_EQ(!ok, 20);
    GetNamedOptions over(more.c_str());
    EXPECT_FALSE(over.good());
    // The first twenty tokens are still there after the overflow; the list is only marked not good
    // and carries an error text.
    EXPECT_EQ(!over, 20);
    EXPECT_FALSE(over.get("x"));  // never split past the 20th token
    EXPECT_FALSE(text(over).empty());
}

TEST(GetNamedOptions, FlagsAndValues) {
    GetNamedOptions o("-verbose;-windowwidth;400;-name;abc;-;x");
    EXPECT_TRUE(o.get("verbose"));
    EXPECT_FALSE(o.get("verbose"));  // taken once
    unsigned int width = 0;
    EXPECT_TRUE(o.get("windowwidth", width));
    EXPECT_EQ(width, 400u);
    const char* name = nullptr;
    EXPECT_TRUE(o.get("name", name));
    EXPECT_STREQ(name, "abc");
    EXPECT_TRUE(o.get(""));  // the token "-" alone
    // Of the seven tokens, "-verbose" and "-" took one each and the two options with values took
    // two each, which leaves "x".
    EXPECT_EQ(!o, 1);
    o.done();  // "x" is no option: not reported
    EXPECT_TRUE(o.good());
}

TEST(GetNamedOptions, AValueNeverStartsWithADash) {
    // A token with a leading dash is read as an option, so a negative number cannot be passed as a
    // value. "-level" is used up with an error, while "-50" stays behind for done() to report.
    GetNamedOptions o("-level;-50");
    const char* value = nullptr;
    EXPECT_FALSE(o.get("level", value));
    EXPECT_FALSE(o.good());
    o.done();
    EXPECT_EQ(text(o), "-level: " + err("ArgumentMissing") + "\n-50: unrecognized option\n");
}

TEST(GetNamedOptions, TypedValues) {
    // Integers follow the C prefixes, 0x for hexadecimal and 0 for octal, and text after the
    // digits is ignored: "42abc" gives 42. A value without leading digits is an error.
    struct Case {
        const char* options;
        bool ok;
        int expected;
    } cases[] = {{"-n;0x10", true, 16}, {"-n;010", true, 8}, {"-n;42abc", true, 42}, {"-n;-", false, 0},
                 {"-n;abc", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        GetNamedOptions o(c.options);
        int v = 0;
        EXPECT_EQ(o.get("n", v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.expected);
        }
        EXPECT_EQ(o.good(), c.ok);
    }
    GetNamedOptions bad("-n;abc");
    int v = 0;
    bad.get("n", v);
    EXPECT_EQ(text(bad), "-n: " + err("ArgumentNotInteger") + "\n");
    // Trailing text is ignored for floating point too, so "2.5mm" adds no error and the text holds
    // the line for "-g" alone.
    GetNamedOptions f("-f;2.5mm;-g;x");
    double d = 0;
    EXPECT_TRUE(f.get("f", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(f.get("g", d));
    EXPECT_EQ(text(f), "-g: " + err("ArgumentNotFloat") + "\n");
}

TEST(GetNamedOptions, LongValuesAreThirtyTwoBits) {
    // Results keep the low 32 bits whatever the size of long on the platform: 0xFFFFFFFF is -1 as
    // long and 4294967295 as unsigned long. The smallest value is written as a subtraction because
    // 2147483648 does not fit a 32-bit long.
    struct Case {
        const char* options;
        bool ok;
        long asLong;
        unsigned long asUnsigned;
    } cases[] = {
        {"-n;2147483647", true, 2147483647L, 2147483647UL},
        {"-n;0xFFFFFFFF", true, -1L, 0xFFFFFFFFUL},
        {"-n;0x100000001", true, 1L, 1UL},  // narrowed to 32 bits
        {"-n;0x80000000", true, -2147483647L - 1, 0x80000000UL},
        {"-n;017", true, 15L, 15UL},
        {"-n;x", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Two lists from the same string, because reading the value from one uses up its tokens.
        GetNamedOptions a(c.options), b(c.options);
        // Alias lists end with a null pointer; "m" is not in the string, so the value is found
        // through "n".
        const char* const aliases[] = {"m", "n", nullptr};
        long l = 0;
        unsigned long u = 0;
        EXPECT_EQ(a.get("n", l), c.ok);
        EXPECT_EQ(b.get(aliases, u), c.ok);
        if (c.ok) {
            EXPECT_EQ(l, c.asLong);
            EXPECT_EQ(u, c.asUnsigned);
        } else {
            EXPECT_EQ(text(a), "-n: " + err("ArgumentNotInteger") + "\n");
        }
    }
    GetNamedOptions o("-w;1;0xFFFFFFFF;x;-v;4294967297");
    long numbers[4] = {};
    // Reading stops at "-v", before the fourth place is filled.
    EXPECT_EQ(o.get("w", numbers, 4), 3);
    EXPECT_EQ(numbers[0], 1L);
    EXPECT_EQ(numbers[1], -1L);
    EXPECT_FALSE(o.good());  // "x" is no integer, and still counts
    const char* const aliases[] = {"v", nullptr};
    unsigned long big[2] = {};
    EXPECT_EQ(o.get(aliases, big, 2), 1);
    // 4294967297 is 2^32 + 1, of which the low 32 bits are 1.
    EXPECT_EQ(big[0], 1UL);
    // -1 means that the option is absent, as opposed to 0 for an option present without values.
    EXPECT_EQ(o.get("absent", big, 2), -1);
}

TEST(GetNamedOptions, ValueArrays) {
    GetNamedOptions o("-r;a;b;c;-s;-t;1;2");
    const char* values[2] = {};
    // The array's size limits what is taken: "c" does not fit and stays unused, which the last
    // check confirms.
    EXPECT_EQ(o.get("r", values, 2), 2);
    EXPECT_STREQ(values[0], "a");
    EXPECT_STREQ(values[1], "b");
    // "-s" is followed directly by another option, so it is found but has no values.
    EXPECT_EQ(o.get("s", values, 2), 0);
    int numbers[3] = {};
    EXPECT_EQ(o.get("t", numbers, 3), 2);
    EXPECT_EQ(numbers[1], 2);
    EXPECT_EQ(o.get("absent", values, 2), -1);
    EXPECT_STREQ(o(), "c");
}

TEST(GetNamedOptions, AliasesTakeTheLastFoundAndReportRepeats) {
    const char* const names[] = {"output-nometa", "nometa", "n", nullptr};
    GetNamedOptions o("-nometa;-n");
    EXPECT_TRUE(o.get(names));
    EXPECT_TRUE(o.good());  // a repeat alone keeps the list good
    // "-n", last both in the alias list and in the string, is the one taken; the earlier "-nometa"
    // remains unused.
    EXPECT_STREQ(o(), "-nometa");
    o.done();
    // The repeat was noted in the text although good() stayed true, so a non-empty text alone does
    // not mean failure.
    EXPECT_EQ(text(o), "-n: " + err("OptionRepeated") + "\n-nometa: unrecognized option\n");
}

TEST(DicomOutputOptions, NoMetaGivenTwice) {
    GetNamedOptions o("-nometa;-n");
    DicomOutputOptions out(o);
    EXPECT_FALSE(out.usemetaheader);
    EXPECT_TRUE(out.good());
    // The output options accept the repeat; it is done() that makes the token list not good,
    // because "-nometa" is still unused.
    o.done();
    EXPECT_FALSE(o.good());
    EXPECT_NE(text(o).find("-nometa: unrecognized option"), std::string::npos);
}

TEST(DicomOutputOptions, TransferSyntaxChoice) {
    // Byte order and VR must come together, and big endian with implicit VR has no transfer
    // syntax. A syntax named by UID wins over later choices, which are reported. An unknown byte
    // order with explicit VR is reported and still ends in big endian. With no option at all the
    // UID stays null without an error.
    struct Case {
        const char* options;
        const char* uid;        // expected, or null
        const char* errorKey;   // the first line's key, or null for none
    } cases[] = {
        {"-output-byteorder;little;-output-vr;explicit", kUncompressed[1], nullptr},
        {"-byteorder;little;-vr;implicit", kUncompressed[0], nullptr},
        {"-endian;big;-vr;explicit", kUncompressed[2], nullptr},
        {"-output-endian;sideways;-vr;explicit", kUncompressed[2], "BadByteOrder"},
        {"-output-byteorder;big;-output-vr;implicit", nullptr, "BadImplicitBig"},
        {"-output-vr;implicit", nullptr, "NeedBothVRAndByteOrder"},
        {"-output-vr;sideways;-output-byteorder;little", nullptr, "BadValueRepresentation"},
        {"-output-transfersyntax;1.2.840.10008.1.2.1;-default", kUncompressed[1], "AlreadyHaveTransferSyntax"},
        {"-ts;1.2.840.10008.1.2.1;-byteorder;big;-vr;explicit", kUncompressed[1], "AlreadyHaveTransferSyntax"},
        {"-output-default", kUncompressed[0], nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        GetNamedOptions o(c.options);
        DicomOutputOptions out(o);
        if (c.uid)
            EXPECT_STREQ(out.transfersyntaxuid, c.uid);
        else
            EXPECT_EQ(out.transfersyntaxuid, nullptr);
        // A chosen syntax does not imply success: "-ts" followed by "-byteorder" keeps its UID and
        // is still not good.
        EXPECT_EQ(out.good(), c.errorKey == nullptr);
        std::string lines = text(out);
        if (c.errorKey) {
            // rfind with position 0 tests whether the text starts with the expected line, so
            // further lines may follow it.
            EXPECT_EQ(lines.rfind(err(c.errorKey) + "\n", 0), 0u) << lines;
        }
    }
}

TEST(DicomOutputOptions, FlagsAndDefaults) {
    GetNamedOptions o("-of;out.dcm;-s;1.2.3;-addlengths;-removeprivate;-noadddicom;-nodisclaimer");
    DicomOutputOptions out(o);
    EXPECT_STREQ(out.filename, "out.dcm");
    EXPECT_STREQ(out.stamp, "1.2.3");
    EXPECT_TRUE(out.usemetaheader);
    EXPECT_TRUE(out.addlengths);
    EXPECT_FALSE(out.addlengthtoend);
    EXPECT_TRUE(out.removeprivate);
    EXPECT_FALSE(out.removeinstanceuid);
    EXPECT_FALSE(out.adddicom);
    EXPECT_FALSE(out.adddisclaimer);
    // The replacement list exists only once an option has asked for a replacement, so users must
    // test for null.
    EXPECT_EQ(out.replacebeforelist, nullptr);
    EXPECT_EQ(!o, 0);
    // usage() returns an array that the caller owns and must release with delete[].
    char* usage = out.usage();
    EXPECT_NE(std::string(usage).find(" [-output-nometa|-nometa|-n]"), std::string::npos);
    EXPECT_NE(std::string(usage).find(" [-output-file|-of filename]"), std::string::npos);
    delete[] usage;
}

TEST(DicomOutputOptions, ReplaceAndDeleteLists) {
    // "-replace" and "-rb" fill the same list, "-ra" the one applied afterwards. The doubled
    // backslash is a single one in the string, DICOM's separator between values.
    GetNamedOptions o("-replace;PatientName;Doe^John;-ra;ImageType;ORIGINAL\\PRIMARY;-d;PatientID;-rb;Rows;512");
    DicomOutputOptions out(o);
    EXPECT_TRUE(out.good()) << text(out);
    ASSERT_NE(out.replacebeforelist, nullptr);
    ASSERT_NE(out.replaceafterlist, nullptr);
    ASSERT_NE(out.deletelist, nullptr);
    Attribute* name = (*out.replacebeforelist)[Tag(0x0010, 0x0010)];
    Attribute* rows = (*out.replacebeforelist)[Tag(0x0028, 0x0010)];
    Attribute* type = (*out.replaceafterlist)[Tag(0x0008, 0x0008)];
    Attribute* id = (*out.deletelist)[Tag(0x0010, 0x0020)];
    // Looking up a tag that is not in a list gives null, so the pointers are checked before use.
    ASSERT_TRUE(name && rows && type && id);
    char* v = nullptr;
    // getValue hands over a newly allocated string, hence the delete[] below.
    ASSERT_TRUE(name->getValue(0, v));
    EXPECT_STREQ(v, "Doe^John");
    delete[] v;
    Uint16 r = 0;
    ASSERT_TRUE(rows->getValue(0, r));
    EXPECT_EQ(r, 512);
    // "ORIGINAL\PRIMARY" was split at the backslash into two values.
    EXPECT_EQ(type->getVM(), 2);
    // An entry in the delete list only marks its tag and holds no value.
    EXPECT_EQ(id->getVM(), 0);
    EXPECT_EQ(!o, 0);
}

TEST(DicomOutputOptions, BadReplacementsLeaveTheOptionsNotGood) {
    struct Case {
        const char* options;
        // Messages use the option's full name whichever alias was typed, so "-ra;Nope;2" is
        // reported under "-replace-after".
        std::string line;
    } cases[] = {
        {"-replace;NoSuchKeyword;1", "-replace: " + err("UnrecognizedElement") + " - \"NoSuchKeyword\""},
        {"-replace;PatientName", "-replace: " + err("WantedElementAndDelimitedValues") + " - \"PatientName\""},
        {"-replace", "-replace: " + err("WantedElementAndDelimitedValues") + " - \"\""},
        {"-ra;Nope;2", "-replace-after: " + err("UnrecognizedElement") + " - \"Nope\""},
        {"-delete;Nope", "-delete: " + err("UnrecognizedElement") + " - \"Nope\""},
        // No attribute class, or one that takes no values from text.
        {"-replace;PixelData;1", "-replace: " + err("VRUnsupported") + " - \"PixelData\""},
        {"-replace;FrameIncrementPointer;1", "-replace: " + err("VRUnsupported") + " - \"FrameIncrementPointer\""},
        {"-delete;ReferencedImageSequence", "-delete: " + err("VRUnsupported") + " - \"ReferencedImageSequence\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        GetNamedOptions o(c.options);
        DicomOutputOptions out(o);
        EXPECT_FALSE(out.good());
        EXPECT_EQ(text(out), c.line + "\n");
        // A rejected element does not leave an empty list behind: the pointers stay null.
        EXPECT_EQ(out.replacebeforelist, nullptr);
        EXPECT_EQ(out.deletelist, nullptr);
    }
}

TEST(DicomInputOptions, TakesItsOptions) {
    GetNamedOptions o("-if;in.dcm;-input-nometa;-input-ts;1.2.840.10008.1.2.2;-verbose");
    DicomInputOptions in(o);
    EXPECT_STREQ(in.filename, "in.dcm");
    EXPECT_FALSE(in.usemetaheader);
    EXPECT_STREQ(in.transfersyntaxuid, kUncompressed[2]);
    // "-verbose" is unknown to the input options, yet they stay good and leave the token for
    // others; done() must therefore come after everyone has taken theirs.
    EXPECT_TRUE(in.good());
    EXPECT_TRUE(o.get("verbose"));  // the engine's own
    o.done();
    EXPECT_TRUE(o.good());

    GetNamedOptions e("-input-endian;little;-input-vr;explicit");
    DicomInputOptions le(e);
    EXPECT_STREQ(le.transfersyntaxuid, kUncompressed[1]);
    EXPECT_TRUE(le.usemetaheader);
}

TEST(DicomOpeners, FilesAndTheCallersStreams) {
    const std::string dir = qxtest::tempDir("options-openers");
    const std::string path = dir + "/a.dcm";
    {
        GetNamedOptions o(path.c_str());  // a leftover token serves as the name
        std::ostringstream unused;
        // The block ends this opener's life before the next one reads the file, so that what was
        // written has left the stream's buffer.
        DicomOutputOpenerFromOptions out(o, nullptr, unused);
        ASSERT_TRUE(out.good());
        ASSERT_NE(out.GetStr(), nullptr);
        *out.GetStr() << "DICM";
        EXPECT_EQ(!o, 0);
    }
    {
        GetNamedOptions o("");
        std::istringstream unused;
        // With no token to use, the name passed as an argument is opened.
        DicomInputOpenerFromOptions in(o, path.c_str(), unused);
        ASSERT_TRUE(in.good());
        std::string s;
        *static_cast<std::istream*>(in) >> s;
        EXPECT_EQ(s, "DICM");
    }
    {
        GetNamedOptions o("");
        std::ostringstream caller;
        {
            // The name "{o}" leads to the caller's stream and not to a file so called; "{i}" does
            // the same for input below.
            DicomOutputOpenerFromOptions out(o, "{o}", caller);
            ASSERT_TRUE(out.good());
            *out.GetStr() << "to the caller";
        }
        EXPECT_EQ(caller.str(), "to the caller");
        GetNamedOptions empty("");  // its one empty token names no file
        std::ostringstream callers;
        DicomOutputOpenerFromOptions toCaller(empty, nullptr, callers);
        EXPECT_TRUE(toCaller.good());
        std::istringstream source("from the caller");
        DicomInputOpenerFromOptions in(o, "{i}", source);
        std::string word;
        *in.GetStr() >> word;
        EXPECT_EQ(word, "from");
    }
}

TEST(DicomOpeners, FailuresNameTheFile) {
    GetNamedOptions o("");
    std::ostringstream os;
    // The folder does not exist, so opening fails for writing as well as for reading.
    const char* bad = "/no/such/folder/x.dcm";
    DicomOutputOpenerFromOptions out(o, bad, os);
    EXPECT_FALSE(out.good());
    // After a failure there is no stream at all, so good() has to be checked before GetStr() is
    // used.
    EXPECT_EQ(out.GetStr(), nullptr);
    EXPECT_EQ(text(out), abortText("FileWriteOpenFailed") + " - \"" + bad + "\"\n");
    std::istringstream is;
    DicomInputOpenerFromOptions in(o, bad, is);
    EXPECT_FALSE(in.good());
    EXPECT_EQ(text(in), abortText("FileReadOpenFailed") + " - \"" + bad + "\"\n");
}

TEST(BinaryOptions, ByteOrderAndOpeners) {
    struct Case {
        const char* options;
        Endian expected;
        bool good;
    } cases[] = {{"-endian;big", BigEndian, true},
                 {"-output-byteorder;little", LittleEndian, true},
                 {"", LittleEndian, true},
                 {"-byteorder;middle", LittleEndian, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        GetNamedOptions o(c.options);
        BinaryOutputOptionsWithByteOrder b(o);
        // Little endian is the default and also the fallback: "middle" clears the good flag but
        // leaves a usable byte order.
        EXPECT_EQ(b.byteorder, c.expected);
        EXPECT_EQ(b.good(), c.good);
    }
    GetNamedOptions in("-if;x.raw;-input-endian;big");
    BinaryInputOptionsWithByteOrder bi(in);
    EXPECT_STREQ(bi.filename, "x.raw");
    EXPECT_EQ(bi.byteorder, BigEndian);

    GetNamedOptions none("");  // its one empty token names no file
    std::ostringstream caller;
    OutputOpenerFromOptions opener(none, nullptr, caller, true);
    // The opener gives out the caller's own stream buffer, so output lands directly in the
    // caller's stream.
    EXPECT_EQ(static_cast<std::streambuf*>(opener), caller.rdbuf());
    std::istringstream is;
    BinaryInputOpenerFromOptions missing(none, "/no/such/file", is);
    EXPECT_FALSE(missing.good());
}
