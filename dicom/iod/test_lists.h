// Helpers shared by the IOD tests: attribute lists made from short element
// descriptions, lists read from files, and the data files read as rows.
#ifndef DICOM_IOD_TEST_LISTS_H
#define DICOM_IOD_TEST_LISTS_H

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/sequence.h"
#include "dicom/attributes/tagattr.h"
#include "dicom/dataset/reader.h"

namespace iodtest {

// One element: its VR, its tag as 0xggggeeee and its values as DICOM text
// (backslash-separated; AT values as gggg,eeee pairs). A null text makes the
// element present without a value. VR "FL" takes one whole number; "OB"
// makes an empty other-byte element, "PX" one of two bytes.
struct Element {
    const char* vr;
    Uint32 tag;
    const char* values;
};

inline Attribute* makeAttribute(const Element& e) {
    const Tag tag(e.tag);
    const std::string vr = e.vr;
    if (vr == "OB") return new OtherByteSmallNonPixelAttribute(tag);
    if (vr == "PX") {
        // Other-byte data with two bytes of value.
        static const unsigned char bytes[] = {1, 2};
        auto* a = new OtherByteSmallNonPixelAttribute(tag);
        a->setValue(bytes, 2);
        return a;
    }
    if (vr == "FL") {
        if (!e.values) return new FloatSingleAttribute(tag);
        return new FloatSingleAttribute(tag, Uint32(std::stoul(e.values)));
    }
    if (vr == "AT") {
        auto* a = new AttributeTagAttribute(tag);
        std::stringstream in(e.values ? e.values : "");
        std::string piece;
        while (std::getline(in, piece, '\\')) {
            unsigned g = 0, el = 0;
            if (std::sscanf(piece.c_str(), "%x,%x", &g, &el) == 2) a->addValue(Tag(Uint16(g), Uint16(el)));
        }
        return a;
    }
    Attribute* a = newAttribute(e.vr, tag);
    if (a && e.values) a->addValues(e.values);
    return a;
}

inline void add(AttributeList& list, std::initializer_list<Element> elements) {
    for (const Element& e : elements) list += makeAttribute(e);
}

inline std::unique_ptr<AttributeList> makeList(std::initializer_list<Element> elements) {
    std::unique_ptr<AttributeList> list(new AttributeList);
    add(*list, elements);
    return list;
}

// A sequence of one item per list given, the items taken over.
inline SequenceAttribute* makeSequence(Uint32 tag, std::initializer_list<AttributeList*> items) {
    auto* sq = new SequenceAttribute(Tag(tag));
    for (AttributeList* item : items) *sq += item;
    return sq;
}

// A file read whole into a list; the stream stays alive with the list, since
// large values may be read from it later.
struct FileList {
    std::unique_ptr<std::stringbuf> buffer;
    std::unique_ptr<DicomInputStream> stream;
    std::unique_ptr<ReadableAttributeList> list;
    bool ok = false;
};

inline FileList readFile(const std::string& path, ElementDictionary& dict) {
    FileList f;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    f.buffer.reset(new std::stringbuf(s.str()));
    f.stream.reset(new DicomInputStream(f.buffer.get()));
    f.list.reset(new ReadableAttributeList);
    f.ok = !s.str().empty() && f.list->read(*f.stream, dict, nullptr, false, 0xFFFFFFFF);
    return f;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The rows of a data file, fields split at tabs, comment lines left out.
inline std::vector<std::vector<std::string>> dataRows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream f(std::string(QX_IOD_DATA) + "/" + name);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace iodtest

#endif  // DICOM_IOD_TEST_LISTS_H
