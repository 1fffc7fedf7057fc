// The attribute store under a list: order over many blocks, equal tags,
// removal across blocks, iteration after removal, and held value bytes made
// into the attributes a read makes.
#include "dicom/attributes/attrstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/test_probe.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/textstream.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LEAK_CHECKER 1
#endif
#endif
#ifdef QX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using attrtest::Probe;

// A list that takes held bytes as the dataset reader gives them.
class HeldList : public AttributeList {
public:
    bool hold(Tag t, CompactKind k, Uint32 offset, const std::string& bytes) {
        return addHeld(t, k, offset, reinterpret_cast<const unsigned char*>(bytes.data()), Uint32(bytes.size()));
    }
};

// The tags and probe ids in iteration order (-1 for an attribute that is no probe).
std::vector<std::pair<Uint32, int>> walk(AttributeList& list) {
    std::vector<std::pair<Uint32, int>> out;
    for (AttributeListIterator it(list); !it; ++it) {
        Probe* p = dynamic_cast<Probe*>(it());
        out.emplace_back(it()->getTag().value(), p ? p->getId() : -1);
    }
    return out;
}

// Everything a host can see of an attribute, as text.
std::string shown(Attribute* a) {
    std::ostringstream s;
    s << typeid(*a).name() << " " << a->getTag().value() << " " << a->getVR() << " VM " << a->getVM() << " VL "
      << a->getVL() << " at " << a->getByteOffset();
    for (unsigned i = 0; i < a->getVM(); ++i) {
        char* v = nullptr;
        if (a->getValue(i, v)) s << " [" << (v ? v : "(none)") << "]";
        delete[] v;
    }
    const unsigned char* bytes = nullptr;
    Uint32 n = 0;
    if (a->getValue(bytes, n)) s << " bytes " << std::string(reinterpret_cast<const char*>(bytes), n);
    std::stringbuf text;
    TextOutputStream out(&text);
    a->write(out, nullptr, true);
    out.flush();
    return s.str() + " | " + text.str();
}

class AttributeStoreTest : public ::testing::Test {
protected:
    std::vector<int> deleted;
    Probe* make(Uint32 t, int id) { return new Probe(Tag(t), id, &deleted); }
};

// Enough entries for many blocks, added out of order, with runs of equal
// tags that cross the blocks' ends.
TEST_F(AttributeStoreTest, ManyBlocksKeepTagOrderAndEqualTagsLatestFirst) {
    const int n = 5000;
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<std::pair<Uint32, int>> expected;
    {
        AttributeList list;
        // Tag of id i: 0x00290000 + i / 3, so that three ids share each tag.
        for (int i : order) list += make(0x00290000u + Uint32(i / 3), i);
        for (int i = 0; i < n; ++i) expected.emplace_back(0x00290000u + Uint32(i / 3), i);
        // Equal tags: the one added last comes first.
        std::vector<int> rank(n);
        for (int k = 0; k < n; ++k) rank[order[k]] = k;
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : rank[a.second] > rank[b.second];
        });
        EXPECT_EQ(walk(list), expected);
        for (Uint32 t : {0x00290000u, 0x00290100u, Uint32(0x00290000u + (n - 1) / 3)}) {
            Attribute* a = list[Tag(t)];
            ASSERT_NE(a, nullptr);
            auto first = std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == t; });
            EXPECT_EQ(static_cast<Probe*>(a)->getId(), first->second);
        }
        EXPECT_EQ(list[Tag(0x00280000u)], nullptr);
        EXPECT_EQ(list[Tag(0x002A0000u)], nullptr);
        EXPECT_TRUE(deleted.empty());
    }
    EXPECT_EQ(deleted.size(), size_t(n));
}

TEST_F(AttributeStoreTest, RemovalAcrossBlocksAndIterationAfterIt) {
    AttributeList list;
    // 2,000 entries of one tag between others: they fill several blocks.
    for (int i = 0; i < 600; ++i) list += make(0x00100000u + Uint32(i), i);
    for (int i = 0; i < 2000; ++i) list += make(0x00200000u, 1000 + i);
    for (int i = 0; i < 600; ++i) list += make(0x00300000u + Uint32(i), 5000 + i);
    AttributeListIterator it(list);
    list -= Tag(0x00200000u);
    EXPECT_EQ(deleted.size(), 2000u);
    it.first();
    int count = 0;
    Uint32 previous = 0;
    for (; !it; ++it, ++count) {
        EXPECT_NE(it()->getTag().value(), 0x00200000u);
        EXPECT_GT(it()->getTag().value(), previous);
        previous = it()->getTag().value();
    }
    EXPECT_EQ(count, 1200);
    EXPECT_EQ(it(), nullptr);  // at the end

    // A pointer handed back stays the caller's; the others of its tag go.
    list += make(0x00100005u, 9000);
    Attribute* kept = list[Tag(0x00100005u)];
    list -= kept;
    EXPECT_EQ(list[Tag(0x00100005u)], nullptr);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), 9000), 0);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), 5), 1);
    delete kept;

    // Removing every entry, then adding again.
    AttributeList& same = list;
    list -= same;
    EXPECT_TRUE(walk(list).empty());
    list += make(0x00080016u, 1);
    EXPECT_EQ(walk(list), (std::vector<std::pair<Uint32, int>>{{0x00080016u, 1}}));
}

TEST_F(AttributeStoreTest, ReplacingMovesEachEntryAndTheLastOfATagStays) {
    AttributeList list, with, names;
    for (int i = 0; i < 1000; ++i) list += make(0x00100000u + Uint32(2 * i), i);
    with += make(0x00100002u, 2000);  // replaces id 1
    with += make(0x00100003u, 2001);  // new, between
    with += make(0x00100003u, 2002);  // the same tag: the later one moved last stays
    with += make(0x00200000u, 2003);
    list += with;
    EXPECT_TRUE(walk(with).empty());
    EXPECT_EQ(static_cast<Probe*>(list[Tag(0x00100002u)])->getId(), 2000);
    EXPECT_EQ(static_cast<Probe*>(list[Tag(0x00100003u)])->getId(), 2001);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), 2002), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), 1), 1);
    EXPECT_EQ(walk(list).size(), 1002u);

    names += make(0x00100000u, 3000);
    names += make(0x00100004u, 3001);
    list -= names;
    EXPECT_EQ(walk(names).size(), 2u);  // unchanged
    EXPECT_EQ(list[Tag(0x00100000u)], nullptr);
    EXPECT_EQ(list[Tag(0x00100004u)], nullptr);
    EXPECT_EQ(walk(list).size(), 1000u);
}

struct HeldCase {
    const char* vr;
    CompactKind kind;
    std::string bytes;
};

// Held bytes give the attribute that the class's read of them gives: text
// split at backslashes and trimmed by the class's rule, up to a zero byte;
// unknown bytes as they are.
TEST_F(AttributeStoreTest, HeldBytesAreMadeIntoTheAttributesAReadMakes) {
    const std::vector<HeldCase> cases = {
        {"LO", CompactKind::LO, "V1000000"},      {"CS", CompactKind::CS, " ORIGINAL\\PRIMARY "},
        {"PN", CompactKind::PN, "Doe^John\\\\X "}, {"UI", CompactKind::UI, std::string("1.2.3\0", 6)},
        {"LT", CompactKind::LT, "  a\\b  "},       {"ST", CompactKind::ST, " one\\two "},
        {"DS", CompactKind::DS, "1.5\\-2 "},       {"IS", CompactKind::IS, "12"},
        {"SH", CompactKind::SH, std::string("ab\0cd", 5)},
        {"UT", CompactKind::UT, "text \\ kept "},  {"UN", CompactKind::UN, std::string("\0\1\2\3", 4)},
        {"DA", CompactKind::DA, "20260101"},       {"TM", CompactKind::TM, "1200"},
        {"AE", CompactKind::AE, " NODE "},         {"AS", CompactKind::AS, "042Y"},
        {"DT", CompactKind::DT, "20260101120000"},
    };
    HeldList list;
    std::vector<std::string> expected;
    Uint32 offset = 5000;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Tag t(0x00290000u + Uint32(i));
        // Offsets that go back and forth, as a read's need not.
        offset = i % 2 ? offset - 300 : offset + 70000;
        // The reference: the attribute's own read of the bytes.
        Attribute* ref = cases[i].kind == CompactKind::UN   ? new UnknownSmallAttribute(t)
                         : cases[i].kind == CompactKind::UT ? new UnlimitedTextAttribute(t)
                                                            : newAttribute(cases[i].vr, t);
        ASSERT_NE(ref, nullptr);
        std::stringbuf value(cases[i].bytes);
        DicomInputStream in(&value);
        in.learnLength();
        ref->read(in, Uint32(cases[i].bytes.size()));
        ASSERT_TRUE(in.good()) << cases[i].vr;
        ref->setByteOffset(offset);
        expected.push_back(shown(ref));
        delete ref;
        ASSERT_TRUE(list.hold(t, cases[i].kind, offset, cases[i].bytes)) << cases[i].vr;
    }
    // Only at the end, past every tag there.
    EXPECT_FALSE(list.hold(Tag(0x00290000u), CompactKind::LO, 0, "AB"));

    // Looked up first, out of order; then iterated: the same attributes.
    Attribute* fifth = list[Tag(0x00290004u)];
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(shown(fifth), expected[4]);
    std::vector<std::string> got;
    for (AttributeListIterator it(list); !it; ++it) got.push_back(shown(it()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(list[Tag(0x00290004u)], fifth);  // made once

    // Entries added and removed around them: made attributes stay where they
    // were, held ones are made as before.
    Attribute* second = list[Tag(0x00290001u)];
    list += make(0x00290002u, 1);
    list -= Tag(0x00290003u);
    EXPECT_EQ(list[Tag(0x00290001u)], second);
    EXPECT_EQ(list[Tag(0x00290004u)], fifth);
    EXPECT_EQ(static_cast<Probe*>(list[Tag(0x00290002u)])->getId(), 1);
    got.clear();
    for (AttributeListIterator it(list); !it; ++it)
        if (!dynamic_cast<Probe*>(it())) got.push_back(shown(it()));
    std::vector<std::string> left(expected);
    left.erase(left.begin() + 3);
    EXPECT_EQ(got, left);

    // A made attribute handed back is the caller's.
    list -= second;
    EXPECT_EQ(list[Tag(0x00290001u)], nullptr);
    EXPECT_EQ(shown(second), expected[1]);
    delete second;

    // Moved to another list, held entries keep their values and offsets.
    HeldList other;
    other += list;
    got.clear();
    for (AttributeListIterator it(other); !it; ++it)
        if (!dynamic_cast<Probe*>(it())) got.push_back(shown(it()));
    left.erase(left.begin() + 1);
    EXPECT_EQ(got, left);
    EXPECT_TRUE(walk(list).empty());

    // Held entries never asked for move as bytes, among entries of the list
    // they go to.
    HeldList fresh, into;
    offset = 5000;
    for (size_t i = 0; i < cases.size(); ++i) {
        offset = i % 2 ? offset - 300 : offset + 70000;
        ASSERT_TRUE(fresh.hold(Tag(0x00290000u + Uint32(i)), cases[i].kind, offset, cases[i].bytes));
    }
    into += make(0x00290002u, 2);
    into += make(0x00300000u, 3);
    into += fresh;
    got.clear();
    for (AttributeListIterator it(into); !it; ++it)
        if (!dynamic_cast<Probe*>(it())) got.push_back(shown(it()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), 2), 1);  // replaced
    EXPECT_EQ(walk(into).size(), cases.size() + 1);
}

// An attribute added among attribute entries and held bytes, some of them
// made into attributes, wherever it falls: before the first entry, before
// or after held bytes, before an entry of its own tag, at the end. Every
// other entry stays the same attribute with the same value, and each
// attribute is deleted once.
TEST_F(AttributeStoreTest, AnAttributeAddedAmongHeldAndMadeEntries) {
    const Uint32 added[] = {0x00100005u, 0x00100010u, 0x00100015u, 0x00100022u, 0x00100025u,
                            0x00100030u, 0x00100038u, 0x00100040u, 0x00100050u, 0x00100060u};
    for (Uint32 tag : added) {
        SCOPED_TRACE(tag);
        deleted.clear();
        {
            // Attributes at 10, 30 and 50; held bytes at 20, 21 (made), 35 and 40 (made).
            HeldList list;
            list += make(0x00100010u, 1);
            ASSERT_TRUE(list.hold(Tag(0x00100020u), CompactKind::LO, 100, "TWENTY"));
            ASSERT_TRUE(list.hold(Tag(0x00100021u), CompactKind::CS, 120, "ONE\\TWO"));
            list += make(0x00100030u, 2);
            ASSERT_TRUE(list.hold(Tag(0x00100035u), CompactKind::SH, 90, "X"));
            ASSERT_TRUE(list.hold(Tag(0x00100040u), CompactKind::LO, 200, "FORTY "));
            list += make(0x00100050u, 3);
            Attribute* made21 = list[Tag(0x00100021u)];
            Attribute* made40 = list[Tag(0x00100040u)];
            ASSERT_NE(made21, nullptr);
            ASSERT_NE(made40, nullptr);
            const std::string shown21 = shown(made21), shown40 = shown(made40);
            // The others as they are before the addition, made by this walk.
            const auto others = [&](AttributeList& l) {
                std::vector<std::pair<Attribute*, std::string>> out;
                for (AttributeListIterator it(l); !it; ++it) {
                    Probe* p = dynamic_cast<Probe*>(it());
                    if (!p || p->getId() != 9) out.emplace_back(it(), shown(it()));
                }
                return out;
            };
            const auto before = others(list);

            list += make(tag, 9);
            std::vector<std::pair<Uint32, int>> expected = {
                {0x00100010u, 1}, {0x00100020u, -1}, {0x00100021u, -1}, {0x00100030u, 2},
                {0x00100035u, -1}, {0x00100040u, -1}, {0x00100050u, 3}};
            const auto place = std::find_if(expected.begin(), expected.end(),
                                            [&](const std::pair<Uint32, int>& e) { return !(e.first < tag); });
            expected.insert(place, {tag, 9});
            EXPECT_EQ(walk(list), expected);
            EXPECT_EQ(static_cast<Probe*>(list[Tag(tag)])->getId(), 9);  // ahead of one of its tag
            EXPECT_EQ(others(list), before);
            EXPECT_EQ(shown(made21), shown21);
            EXPECT_EQ(shown(made40), shown40);
            if (tag != 0x00100040u) {
                EXPECT_EQ(list[Tag(0x00100040u)], made40);
            }

            // Taken out again (with any other of its tag), the rest is as it was.
            auto rest = before;
            rest.erase(std::remove_if(rest.begin(), rest.end(),
                                      [&](const std::pair<Attribute*, std::string>& e) {
                                          return e.first->getTag() == Tag(tag);
                                      }),
                       rest.end());
            list -= Tag(tag);
            EXPECT_EQ(others(list), rest);
        }
        std::vector<int> ids(deleted);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 9}));  // each once
    }
}

// A leak checker finds an owned attribute only through an aligned pointer to
// it: a list kept for a host's whole run must not look leaked, wherever its
// attribute entries fall among held ones, in a first block or after a rebuild.
TEST(AttributeStoreLeaks, OwnedAttributesAreSeenAsOwned) {
#ifndef QX_LEAK_CHECKER
    GTEST_SKIP() << "needs the leak checker's build";
#else
    auto* list = new HeldList;
    for (Uint32 i = 0; i < 600; ++i) {
        const Uint32 t = 0x00100000u + 4 * i;
        if (i % 3) {
            ASSERT_TRUE(list->hold(Tag(t), CompactKind::LO, i, std::string(1 + i % 7, 'x')));
        }
    }
    // Attributes after held entries of every length, inserted into full blocks.
    for (Uint32 i = 0; i < 600; i += 3) *list += new LongStringAttribute(Tag(0x00100000u + 4 * i), "kept");
    *list += new LongStringAttribute(Tag(0x7FE00000u), "last");
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    delete list;
#endif
}

}  // namespace
