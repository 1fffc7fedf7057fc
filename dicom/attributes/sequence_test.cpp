// Sequence attributes: items, lengths, dumps, and files read back by pydicom.
#include "dicom/attributes/sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

// Checks how a sequence attribute serialises, counts, hands out, dumps and refuses its items.
// Small builders make items and sequences on the heap, and ownership passes upwards as each is
// added: attribute to item, item to sequence, sequence to an enclosing item. Two helpers turn an
// attribute into bytes or text, which the tests compare with hand-written bytes or with dumps of
// the single attributes. The last test sends the same kind of bytes through pydicom, so that
// writer and expectations cannot share one misreading of the format.
typedef std::vector<unsigned char> Bytes;

// Group and element are written as separate 16-bit numbers, so this tag opens the expected bytes
// as 08 00 40 11 in little endian and as 00 08 11 40 in big endian.
const Tag ReferencedImageSequence(0x0008, 0x1140);
const Tag Rows(0x0028, 0x0010);
const Tag Columns(0x0028, 0x0011);

// The attribute must come from new, because the list takes it over. The returned list is in turn
// meant to be added to a sequence, which then owns it; callers keep no pointer they would have to
// free.
AttributeList* itemWith(Attribute* a) {
    AttributeList* item = new AttributeList;
    *item += a;
    return item;
}

// The sequence of two items, one holding Rows 512, the other Columns 256.
SequenceAttribute* twoItems() {
    SequenceAttribute* sq = new SequenceAttribute(ReferencedImageSequence);
    *sq += itemWith(new UnsignedShortAttribute(Rows, 512));
    *sq += itemWith(new UnsignedShortAttribute(Columns, 256));
    // The caller owns the result: it either deletes it, or adds it to a list or item that will.
    return sq;
}

// Serialises into memory under the given transfer syntax. The stream state is read after the
// write, so good tells whether the attribute was accepted; the bytes come back even after a
// failure, which lets a test see how far the writer got.
Bytes written(Attribute& a, const char* uid, bool* good = nullptr) {
    std::ostringstream out;
    DicomOutputStream stream(out, uid, false);
    stream << a;
    if (good) *good = stream.good();
    std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// The three cases differ in header form and byte order. Explicit SQ has two zero bytes and a
// 32-bit length after the VR, while US has a 16-bit length; implicit drops the VR and uses 32 bits
// throughout. Item and delimiter tags carry no VR in any of them. Rows 512 is 0x0200, hence 00 02
// in little endian and 02 00 in big endian.
TEST(SequenceAttribute, WritesUndefinedLengthsAndDelimitersInEachSyntax) {
    struct Case {
        const char* uid;
        Bytes bytes;
    } cases[] = {
        {ExplicitVRLittleEndianTransferSyntaxUID,
         {0x08, 0x00, 0x40, 0x11, 'S',  'Q',  0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // header
          0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,                          // item
          0x28, 0x00, 0x10, 0x00, 'U',  'S',  0x02, 0x00, 0x00, 0x02,              // Rows
          0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,                          // item end
          0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,                          //
          0x28, 0x00, 0x11, 0x00, 'U',  'S',  0x02, 0x00, 0x00, 0x01,              // Columns
          0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,                          //
          0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00}},                        // sequence end
        {ImplicitVRLittleEndianTransferSyntaxUID,
         {0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF,              //
          0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,              //
          0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02,  //
          0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,              //
          0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,              //
          0x28, 0x00, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  //
          0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,              //
          0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00}},
        {ExplicitVRBigEndianTransferSyntaxUID,
         {0x00, 0x08, 0x11, 0x40, 'S',  'Q',  0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  //
          0xFF, 0xFE, 0xE0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,                          //
          0x00, 0x28, 0x00, 0x10, 'U',  'S',  0x00, 0x02, 0x02, 0x00,              //
          0xFF, 0xFE, 0xE0, 0x0D, 0x00, 0x00, 0x00, 0x00,                          //
          0xFF, 0xFE, 0xE0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,                          //
          0x00, 0x28, 0x00, 0x11, 'U',  'S',  0x00, 0x02, 0x01, 0x00,              //
          0xFF, 0xFE, 0xE0, 0x0D, 0x00, 0x00, 0x00, 0x00,                          //
          0xFF, 0xFE, 0xE0, 0xDD, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SequenceAttribute* sq = twoItems();
        bool good = false;
        EXPECT_EQ(written(*sq, c.uid, &good), c.bytes) << c.uid;
        EXPECT_TRUE(good) << c.uid;
        delete sq;
    }
}

TEST(SequenceAttribute, EmptySequenceWritesHeaderAndDelimiterAndCountsAsOneValue) {
    SequenceAttribute sq(ReferencedImageSequence);
    EXPECT_EQ(written(sq, ExplicitVRLittleEndianTransferSyntaxUID),
              (Bytes{0x08, 0x00, 0x40, 0x11, 'S', 'Q', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  //
                     0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_STREQ(sq.getVR(), "SQ");
    EXPECT_EQ(sq.getVM(), 1);
    EXPECT_EQ(sq.getVL(), 0xFFFFFFFFu);
    EXPECT_FALSE(sq.isEmpty());
    EXPECT_TRUE(sq.isOne());
    EXPECT_FALSE(sq.isMultiple());
    // Starts as a non-null pointer, so the null found afterwards proves that getLists stored it
    // even with no items to return.
    AttributeList* dummy[1] = {nullptr};
    AttributeList** lists = dummy;  // must be overwritten
    EXPECT_EQ(sq.getLists(&lists), 0);
    EXPECT_EQ(lists, nullptr);
    // An arbitrary start value: finding it unchanged shows that a refused getValue leaves its
    // output alone.
    Uint16 v = 7;
    EXPECT_FALSE(sq.getValue(0, v));
    EXPECT_EQ(v, 7);
}

// The closing delimiters must unwind from the inside out: inner item, inner sequence, outer item,
// outer sequence. The expected bytes also follow tag order within the item, not the order of
// insertion.
TEST(SequenceAttribute, NestedSequencesWriteWithinTheirItem) {
    SequenceAttribute outer(ReferencedImageSequence);
    SequenceAttribute* inner = new SequenceAttribute(Tag(0x0040, 0xA730));
    *inner += itemWith(new UnsignedShortAttribute(Rows, 1));
    AttributeList* item = itemWith(inner);
    *item += new UnsignedLongAttribute(Tag(0x0008, 0x1160), 2);  // goes before the inner sequence
    outer += item;
    EXPECT_EQ(written(outer, ImplicitVRLittleEndianTransferSyntaxUID),
              (Bytes{0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF,                          //
                     0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,                          //
                     0x08, 0x00, 0x60, 0x11, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  //
                     0x40, 0x00, 0x30, 0xA7, 0xFF, 0xFF, 0xFF, 0xFF,                          //
                     0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF,                          //
                     0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,              //
                     0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,                          //
                     0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00,                          //
                     0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00,                          //
                     0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00}));
}

TEST(SequenceAttribute, ItemThatCannotBeWrittenFailsTheStreamAndEndsTheSequence) {
    // 32768 16-bit values need a length of 65536, beyond the 16-bit field of US.
    UnsignedShortAttribute* big = new UnsignedShortAttribute(Rows);
    // Each value takes 2 bytes, so 32767 of them (65534 bytes) would still fit a 16-bit length;
    // this is the smallest count that does not.
    for (int i = 0; i < 32768; ++i) big->addValue(Uint16(i));
    SequenceAttribute sq(ReferencedImageSequence);
    sq += itemWith(big);
    // A small, valid item after the refused one, there to show that writing stops instead of going
    // on with the next item.
    sq += itemWith(new UnsignedShortAttribute(Columns, 1));
    bool good = true;
    Bytes bytes = written(sq, ExplicitVRLittleEndianTransferSyntaxUID, &good);
    EXPECT_FALSE(good);
    // Header and the first item tag; nothing of the refused value or after it.
    EXPECT_EQ(bytes.size(), 20u);
    // Implicit VR has a 32-bit length field: the same sequence goes through.
    Bytes implicit = written(sq, ImplicitVRLittleEndianTransferSyntaxUID, &good);
    EXPECT_TRUE(good);
    // In order: sequence header, item tag, Rows header with its values, item end, second item tag,
    // Columns (8 of header and 2 of value), item end, sequence end; 65602 bytes together.
    EXPECT_EQ(implicit.size(), 8u + 8 + (8 + 65536) + 8 + 8 + 10 + 8 + 8);
}

TEST(SequenceAttribute, GetListsHandsOutTheItemsInOrder) {
    SequenceAttribute* sq = twoItems();
    *sq += static_cast<AttributeList*>(nullptr);  // ignored: no item is ever null
    AttributeList** lists = nullptr;
    // ASSERT stops the test here on a wrong count, since the lines below index the array and
    // dereference its entries.
    ASSERT_EQ(sq->getLists(&lists), 2);
    ASSERT_NE(lists, nullptr);
    Uint16 rows = 0, columns = 0;
    ASSERT_NE((*lists[0])[Rows], nullptr);
    ASSERT_NE((*lists[1])[Columns], nullptr);
    EXPECT_TRUE((*lists[0])[Rows]->getValue(0, rows));
    EXPECT_TRUE((*lists[1])[Columns]->getValue(0, columns));
    EXPECT_EQ(rows, 512);
    EXPECT_EQ(columns, 256);
    // Only the array of pointers belongs to the caller. The lists it points to stay with the
    // sequence, so they must not be deleted here.
    delete[] lists;
    // Attribute's own entry point answers the same; the sequence still owns its items.
    Attribute* a = sq;
    EXPECT_EQ(a->getLists(&lists), 2);
    delete[] lists;
    AttributeList list;  // a sequence in a list goes with it, items and all
    // The list now owns the sequence and frees it at the end of the scope; a delete of sq as well
    // would free it twice.
    list += sq;
}

TEST(SequenceAttributeDeathTest, BinaryWriteAndReadAreProgrammingErrorsNamingTheHeader) {
    SequenceAttribute sq(ReferencedImageSequence);
    // EXPECT_DEATH runs the block in a child process and matches the pattern against its error
    // output, so the sequence here survives for the second check.
    EXPECT_DEATH(
        {
            std::ostringstream out;
            BinaryOutputStream bin(out, LittleEndian);
            sq.write(bin);
        },
        "sequence\\.h");
    EXPECT_DEATH(
        {
            std::istringstream in(std::string(16, '\0'));
            DicomInputStream dicom(in);
            sq.read(dicom, 0);
        },
        "sequence\\.h");
}

// The text of a single value ends without a newline, which is why the expectations below add one
// after each.
std::string dump(Attribute& a) {
    std::ostringstream out;
    TextOutputStream text(out);
    a.write(text, nullptr, false);
    return out.str();
}

TEST(SequenceAttribute, TextDumpListsEachItemAndItsAttributesIndented) {
    // Separate copies of the two attributes supply the expected lines, so the test fixes the
    // layout of the sequence and not the format of a US value.
    UnsignedShortAttribute rows(Rows, 512), columns(Columns, 256);
    SequenceAttribute* sq = twoItems();
    EXPECT_EQ(dump(*sq), "(0x0008,0x1140)  ? \t VR=<SQ>   VL=<0xffffffff>  \n"
                         "  ----:\n"
                         "    > " + dump(rows) + "\n"
                         "  ----:\n"
                         "    > " + dump(columns) + "\n");
    SequenceAttribute outer(Tag(0x0040, 0xA730));
    outer += itemWith(sq);
    // The inner dump appears verbatim, with no deeper indentation for its later lines. It already
    // ends in a newline and the item adds another, so the text closes with two.
    EXPECT_EQ(dump(outer), "(0x0040,0xa730)  ? \t VR=<SQ>   VL=<0xffffffff>  \n"
                           "  ----:\n"
                           "    > " + dump(*sq) + "\n");
}

// An independent reader: the bytes written must parse back into the same items.
TEST(SequenceAttribute, IndependentReaderReadsTheWrittenItemsBack) {
    if (std::system(QX_PYTHON " -c 'import pydicom' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pydicom not available";
    std::string dir = qxtest::tempDir("sequence_oracle");
    std::string script = dir + "/dump.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(script) << "import sys, io\n"
                             "from pydicom.filereader import read_dataset\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "ds = read_dataset(io.BytesIO(data), sys.argv[2] == 'i', sys.argv[3] == 'l')\n"
                             "def dump(ds, depth):\n"
                             "    for el in ds:\n"
                             "        if el.VR == 'SQ':\n"
                             "            print(' ' * depth + '%08x SQ %d' % (el.tag, len(el.value)))\n"
                             "            for item in el.value:\n"
                             "                dump(item, depth + 1)\n"
                             "        else:\n"
                             "            print(' ' * depth + '%08x %s %s' % (el.tag, el.VR, el.value))\n"
                             "dump(ds, 0)\n";
    // The args are the script's second and third parameters: i or e for implicit or explicit VR, l
    // or b for little or big endian. They must agree with the uid, as the bytes hold no file
    // header that names the syntax.
    struct Case {
        const char* uid;
        const char* args;
    } cases[] = {{ImplicitVRLittleEndianTransferSyntaxUID, "i l"},
                 {ExplicitVRLittleEndianTransferSyntaxUID, "e l"},
                 {ExplicitVRBigEndianTransferSyntaxUID, "e b"}};
    for (const Case& c : cases) {
        SequenceAttribute outer(ReferencedImageSequence);
        outer += itemWith(twoItems());
        outer += itemWith(new UnsignedShortAttribute(Rows, 7));
        // It prints no line of its own and shows only in the outer count of 3.
        outer += new AttributeList;  // an empty item
        Bytes bytes = written(outer, c.uid);
        std::string file = dir + "/seq.dcm";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string command = QX_PYTHON " " + script + " " + file + " " + c.args;
        int status = 0;
        std::string out = qxtest::runCommand(command, status);
        EXPECT_EQ(status, 0) << c.uid;
        // One leading space per nesting level. The text is the same for each syntax, because the
        // reader has undone the encoding.
        EXPECT_EQ(out, "00081140 SQ 3\n"
                       " 00081140 SQ 2\n"
                       "  00280010 US 512\n"
                       "  00280011 US 256\n"
                       " 00280010 US 7\n")
            << c.uid;
    }
}

}  // namespace
