// Transfer syntaxes: the table of known UIDs, unknown ones, equality and the dump.
#include "dicom/attributes/transfersyntax.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// Checks the table and the TransferSyntax class against a separate list of expected properties.
// The list is used twice, once by index against the table itself and once by UID through the
// constructor and accessors. The other tests build syntaxes that have no row, from unknown UIDs or
// from parts, and check validity, copying and equality. The dump tests redirect the standard error
// stream for the length of one call and compare the whole text.
struct Row {
    const char* uid;
    const char* description;
    Endian endian;
    VRType vr;
    bool encapsulated;
    Endian pixelendian;
};

// Rows stand in the order of the table, because one test pairs them by index. The first three rows
// are equal and so are the two for explicit little endian, so a lookup by UID gives the same
// properties whichever of the repeated rows it finds.
const Row kRows[27] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.20", "Papyrus 3 Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", LittleEndian, ExplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", LittleEndian, ExplicitVR, false, LittleEndian},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", BigEndian, ExplicitVR, false, BigEndian},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.52", "JPEG Extended", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.54", "JPEG Spectral Selection, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.56", "JPEG Full Progression, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.58", "JPEG Lossless, Non-hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.59", "JPEG Extended, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.60", "JPEG Extended, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.61", "JPEG Spectral Selection, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.62", "JPEG Spectral Selection, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.63", "JPEG Full Progression, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.64", "JPEG Full Progression, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.65", "JPEG Lossless, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.66", "JPEG Lossless, Hierarchical", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-hierarchical, 1st Order Prediction", LittleEndian, ExplicitVR, true,
     LittleEndian},
    {"1.2.840.10008.1.2.5", "RLE Lossless", LittleEndian, ExplicitVR, true, LittleEndian},
    {"1.2.840.113619.5.2", "GE Implicit VR Little Endian Except Big Endian Pixels", LittleEndian, ImplicitVR, false,
     BigEndian},
};

}  // namespace

TEST(TransferSyntax, TableHoldsTheTwentySevenRowsAndAnEndRow) {
    for (int i = 0; i < 27; ++i) {
        const TransferSyntaxDictionaryEntry& e = TransferSyntaxDictionaryTable[i];
        const Row& r = kRows[i];
        // Adds the row index to failure messages, which would otherwise name only the line in the
        // loop.
        SCOPED_TRACE(i);
        // Stops the test here, since a null UID means that the table ended early and later indexes
        // could lie beyond it.
        ASSERT_NE(e.UID, nullptr);
        EXPECT_STREQ(e.UID, r.uid);
        EXPECT_STREQ(e.Description, r.description);
        EXPECT_EQ(e.endian, r.endian);
        EXPECT_EQ(e.VRtype, r.vr);
        EXPECT_EQ(e.encapsulated, r.encapsulated);
        EXPECT_EQ(e.pixelendian, r.pixelendian);
    }
    // The end row is what lets code walk the table without knowing its length.
    EXPECT_EQ(TransferSyntaxDictionaryTable[27].UID, nullptr);
}

TEST(TransferSyntax, EveryRowIsFoundByItsUID) {
    for (const Row& r : kRows) {
        const std::string copy = r.uid;  // compared as text, not by address
        TransferSyntax ts(copy.c_str());
        SCOPED_TRACE(r.uid);
        // An invalid syntax has a null UID and no properties, so going on would only add a dozen
        // failures with the same cause.
        ASSERT_TRUE(ts.isValid());
        EXPECT_STREQ(ts.getUID(), r.uid);
        EXPECT_STREQ(ts.getDescription(), r.description);
        EXPECT_EQ(ts.getEndian(), r.endian);
        EXPECT_EQ(ts.getVR(), r.vr);
        EXPECT_EQ(ts.isEncapsulated(), r.encapsulated);
        EXPECT_EQ(ts.getEncapsulated(), r.encapsulated);
        EXPECT_EQ(ts.isNotEncapsulated(), !r.encapsulated);
        EXPECT_EQ(ts.getPixelEndian(), r.pixelendian);
        // The yes-or-no accessors are checked in both directions, so one that returned a constant
        // would fail on some row.
        EXPECT_EQ(ts.isImplicitVR(), r.vr == ImplicitVR);
        EXPECT_EQ(ts.isExplicitVR(), r.vr == ExplicitVR);
        EXPECT_EQ(ts.isLittleEndian(), r.endian == LittleEndian);
        EXPECT_EQ(ts.isBigEndian(), r.endian == BigEndian);
        EXPECT_EQ(ts.isPixelLittleEndian(), r.pixelendian == LittleEndian);
        EXPECT_EQ(ts.isPixelBigEndian(), r.pixelendian == BigEndian);
    }
    // The temporary lives until the end of the full expression, so the pointer from getUID can
    // still be read during the comparison.
    EXPECT_STREQ(TransferSyntax(JPEGProcess14SV1TransferSyntaxUID).getUID(), "1.2.840.10008.1.2.4.70");
    // Compares the characters, since the two constants are separate arrays.
    EXPECT_STREQ(MetaInformationTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID);
}

TEST(TransferSyntax, UnknownUIDsAreNotValid) {
    // The cases are a well-formed UID without a row, an empty string, a known UID with a trailing
    // space and a known UID cut short. The last two show that the text must match whole, with no
    // trimming and no prefix match.
    for (const char* uid : {"1.2.840.10008.1.2.4.90", "", "1.2.840.10008.1.2 ", "1.2.840.10008.1"}) {
        TransferSyntax ts(uid);
        SCOPED_TRACE(uid);
        EXPECT_FALSE(ts.isValid());
        EXPECT_EQ(ts.getUID(), nullptr);
        EXPECT_EQ(ts.getDescription(), nullptr);
        EXPECT_EQ(ts.getEndian(), NoEndian);
        EXPECT_EQ(ts.getVR(), NoVR);
        EXPECT_FALSE(ts.isEncapsulated());
    }
}

TEST(TransferSyntax, FromParts) {
    // No row combines implicit VR with big endian order, yet the syntax is valid because both
    // properties are known.
    TransferSyntax ts(ImplicitVR, BigEndian, false);
    EXPECT_TRUE(ts.isValid());
    EXPECT_EQ(ts.getUID(), nullptr);
    EXPECT_EQ(ts.getDescription(), nullptr);
    // The constructor takes one byte order, and the pixels follow it.
    EXPECT_TRUE(ts.isPixelBigEndian());
    // Either unknown property alone is enough to make the syntax invalid.
    EXPECT_FALSE(TransferSyntax(NoVR, LittleEndian, false).isValid());
    EXPECT_FALSE(TransferSyntax(ExplicitVR, NoEndian, false).isValid());
}

// A syntax that the table lacks, named by its own copy of the UID, which
// copies and assignments keep valid.
TEST(TransferSyntax, OutsideTheTable) {
    std::string uid = "1.2.840.10008.1.2.4.90";
    // Made on the heap so that it can be destroyed before its copies are checked.
    TransferSyntax* made = new TransferSyntax(uid.c_str(), ExplicitVR, LittleEndian, true);
    // Overwrites the text with the same number of characters. A syntax that had kept the caller's
    // pointer would now read x's instead of its UID.
    uid.assign(uid.size(), 'x');
    TransferSyntax copy(*made);
    // Starts as a table row, so the assignment has to replace a pointer into the table with one to
    // the object's own text.
    TransferSyntax assigned(ImplicitVRLittleEndianTransferSyntaxUID);
    assigned = *made;
    // From here on, a copy whose UID still pointed into the original would be reading freed
    // memory.
    delete made;
    for (const TransferSyntax* ts : {&copy, &assigned}) {
        EXPECT_TRUE(ts->isValid());
        EXPECT_STREQ(ts->getUID(), "1.2.840.10008.1.2.4.90");
        EXPECT_EQ(ts->getDescription(), nullptr);
        EXPECT_TRUE(ts->isExplicitVR() && ts->isLittleEndian() && ts->isPixelLittleEndian() && ts->isEncapsulated());
    }
    // The two UIDs lie in different buffers, so this holds only if equality compares text and not
    // addresses.
    EXPECT_TRUE(copy == assigned);
    // All parts agree and only the last digit of the UID differs, which is enough for encapsulated
    // syntaxes.
    EXPECT_FALSE(copy == TransferSyntax("1.2.840.10008.1.2.4.91", ExplicitVR, LittleEndian, true));
    // One side has no description and the other has the table's, so descriptions play no part in
    // equality.
    EXPECT_TRUE(TransferSyntax("1.2.840.10008.1.2.4.50", ExplicitVR, LittleEndian, true) ==
                TransferSyntax("1.2.840.10008.1.2.4.50"));
    // A table row copied keeps pointing at the table.
    TransferSyntax row("1.2.840.10008.1.2.4.50");
    // Compares the two pointers themselves, unlike the text comparisons above.
    EXPECT_EQ(TransferSyntax(row).getUID(), row.getUID());

    // These lengths sit on either side of the limit: 64 characters and a null fill the 65 bytes of
    // ownuid, and 65 characters do not fit.
    const std::string longest(64, '1'), tooLong(65, '1');
    EXPECT_TRUE(TransferSyntax(longest.c_str(), ExplicitVR, LittleEndian, true).isValid());
    EXPECT_FALSE(TransferSyntax(tooLong.c_str(), ExplicitVR, LittleEndian, true).isValid());
    EXPECT_EQ(TransferSyntax(tooLong.c_str(), ExplicitVR, LittleEndian, true).getUID(), nullptr);
}

TEST(TransferSyntax, Equality) {
    EXPECT_TRUE(TransferSyntax(ExplicitVR, LittleEndian, false) == TransferSyntax(ExplicitVR, LittleEndian, false));
    // Only one side has a UID, which does not matter while neither is encapsulated.
    EXPECT_TRUE(TransferSyntax(ExplicitVR, LittleEndian, false) == TransferSyntax("1.2.840.10008.1.2.1"));
    EXPECT_FALSE(TransferSyntax(ExplicitVR, LittleEndian, false) == TransferSyntax(ImplicitVR, LittleEndian, false));
    EXPECT_FALSE(TransferSyntax("1.2.840.10008.1.2") == TransferSyntax("1.2.840.113619.5.2"));  // pixel order
    // The UIDs and descriptions differ, but byte order, VR, encapsulation and pixel order agree.
    EXPECT_TRUE(TransferSyntax("1.2.840.10008.1.2") == TransferSyntax("1.2.840.10008.1.20"));

    EXPECT_TRUE(TransferSyntax("1.2.840.10008.1.2.4.50") == TransferSyntax("1.2.840.10008.1.2.4.50"));
    // These two rows have the same properties, so the UID alone tells them apart.
    EXPECT_FALSE(TransferSyntax("1.2.840.10008.1.2.4.50") == TransferSyntax("1.2.840.10008.1.2.4.51"));
    // Byte order and VR agree here; the encapsulation differs.
    EXPECT_FALSE(TransferSyntax("1.2.840.10008.1.2.4.50") == TransferSyntax("1.2.840.10008.1.2.1"));
    // Encapsulated without a UID on one side: never equal.
    EXPECT_FALSE(TransferSyntax(ExplicitVR, LittleEndian, true) == TransferSyntax("1.2.840.10008.1.2.4.50"));
    // Even equal arguments give unequal objects, because nothing says which encapsulated format
    // either one means.
    EXPECT_FALSE(TransferSyntax(ExplicitVR, LittleEndian, true) == TransferSyntax(ExplicitVR, LittleEndian, true));
}

// Runs one dump function with the standard error stream redirected and returns what it wrote.
static std::string captureCerr(void (*dump)(TransferSyntax*, const char*), TransferSyntax* ts, const char* prefix) {
    std::ostringstream captured;
    // Installing a buffer returns the previous one, which is kept so that it can be put back.
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    dump(ts, prefix);
    // Has to happen before captured is destroyed, or std::cerr would keep a pointer to a dead
    // buffer.
    std::cerr.rdbuf(old);
    return captured.str();
}

TEST(TransferSyntax, DiagnosticDump) {
    TransferSyntax jpeg("1.2.840.10008.1.2.4.50");
    EXPECT_EQ(captureCerr(dumpTransferSyntax, &jpeg, "> "),
              "> UID\t\t1.2.840.10008.1.2.4.50\n"
              "> Description\t\"JPEG Baseline\"\n"
              "> ByteOrder\tLittle\n"
              "> VR\t\tExplicit\n"
              "> Encapsulated\tYes\n");
    // With no UID or description those two lines are left out, and a null prefix prints like an
    // empty one.
    TransferSyntax parts(ImplicitVR, BigEndian, false);
    EXPECT_EQ(captureCerr(dumpTransferSyntax, &parts, nullptr),
              "ByteOrder\tBig\nVR\t\tImplicit\nEncapsulated\tNo\n");
    // The pixel order has a dump of its own; for this syntax it says Big although the data set is
    // little endian.
    TransferSyntax ge("1.2.840.113619.5.2");
    EXPECT_EQ(captureCerr(dumpTransferSyntaxPixelByteOrder, &ge, ""), "PixelByteOrder\tBig\n");
    // An unknown UID prints no UID line, so the text 9.9 does not show up in the dump.
    TransferSyntax unknown("9.9");
    EXPECT_EQ(captureCerr(dumpTransferSyntax, &unknown, ""), "ByteOrder\tNone\nVR\t\tNone\nEncapsulated\tNo\n");
    // ByteEndian is neither little nor big, and the dump gives it a name of its own.
    TransferSyntax bytes(ExplicitVR, ByteEndian, false);
    EXPECT_EQ(captureCerr(dumpTransferSyntaxByteOrder, &bytes, ""), "ByteOrder\tByte\n");
}
