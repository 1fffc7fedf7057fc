// The DICOMDIR listing of a read directory's record tree.
#include "dicom/dataset/dicomdir.h"

#include <cstring>
#include <string>
#include <vector>

#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/tags.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/writer.h"

namespace {

// Turns the flat sequence of directory records back into a tree and writes it as indented text.
// parseDicomdir enters the records in a hash index under the file offsets of their items, then
// traverseDepthFirst starts at the root offset and finds the further records through the offsets
// stored in them. The index must be filled before the walk begins. All levels of the recursion
// share it and mark in it the records they are listing, which is how loops are noticed. The 131
// buckets spread the offsets by remainder and set no limit on the number of records.
const Uint32 IndexBuckets = 131;

Uint32 number(AttributeList& list, Tag tag) { return AttributeValue(list[tag], 0); }

std::string text(AttributeList& list, Tag tag) {
    char* v = AttributeValue(list[tag], 0);
    std::string s = v ? v : "";
    delete[] v;
    return s;
}

// Every value of the attribute, separated by backslashes.
std::string allValues(Attribute* a) {
    std::string s;
    for (Uint16 i = 0; i < a->getVM(); ++i) {
        char* v = nullptr;
        // A value that cannot be had ends the list; the values before it are kept.
        if (!a->getValue(i, v)) break;
        if (i) s += '\\';
        if (v) s += v;
        delete[] v;
    }
    return s;
}

void missing(TextOutputStream& log, const char* keyword) {
    log << String_Use(EMSGDC_Instance.warning("MissingAttribute")) << " - \"" << keyword << "\"" << std::endl;
}

void invalidOffset(TextOutputStream& log, Uint32 offset) {
    log << String_Use(EMSGDC_Instance.error("DirectoryOffsetInvalid")) << " - ";
    writeHex(log, offset);
    log << std::endl;
}

struct RecordValues {
    const char* type;
    Tag tags[5];
};

// The order of the tags is their order in the output. Places left open hold Tag(), which the
// listing skips. A type that is not in the table, such as PRIVATE, is listed by its name alone.
const RecordValues recordValues[] = {
    {"PATIENT", {TagPatientName, TagPatientID}},
    {"STUDY", {TagStudyID, TagAccessionNumber, TagStudyDate, TagStudyTime, TagStudyDescription}},
    {"SERIES", {TagSeriesNumber, TagModality}},
    {"IMAGE", {TagImageNumber}},
    {"STUDY COMPONENT", {TagModality, TagStudyDescription}},
};

}  // namespace

bool IndexDicomdirRecordsByInputOffset::find(Uint32 offset, Entry& entry) {
    Entry* e = (*this)[offset];
    if (!e) return false;
    entry = *e;
    return true;
}

bool IndexDicomdirRecordsByInputOffset::enter(Uint32 offset) {
    // leave() does not lower this count, so it bounds the whole listing and not its depth. The
    // active set alone would not do: records whose MRDR and lower level offsets both name the next
    // record form no loop, yet double the work at each level.
    if (++listings > MaxDicomdirListings) return false;
    return active.insert(offset).second;
}

namespace {
// Leaves every record of one chain when its listing ends.
class ActiveChain {
    IndexDicomdirRecordsByInputOffset& index;
    std::vector<Uint32> offsets;

public:
    explicit ActiveChain(IndexDicomdirRecordsByInputOffset& i) : index(i) {}
    ActiveChain(const ActiveChain&) = delete;
    ActiveChain& operator=(const ActiveChain&) = delete;
    ~ActiveChain() {
        for (Uint32 o : offsets) index.leave(o);
    }
    bool enter(Uint32 offset) {
        // A refused offset is not remembered here, because it may be active for an outer chain,
        // which has to release it itself.
        if (!index.enter(offset)) return false;
        offsets.push_back(offset);
        return true;
    }
};
}  // namespace

void indent(TextOutputStream& log, int depth) {
    for (int i = 0; i < depth; ++i) log << '\t';
}

bool traverseDepthFirst(IndexDicomdirRecordsByInputOffset& index, Uint32 offset, TextOutputStream& log,
                        ElementDictionary* dict, bool verbose, bool veryverbose, int depth) {
    // Keeps the records of this level active until the function returns by whichever path, so a
    // link from a later sibling or a descendant back to one of them counts as a loop. Afterwards
    // they may be listed again, as with an MRDR that several records refer to.
    ActiveChain chain(index);
    while (offset != 0) {
        Entry entry;
        // Offsets come from the file: a loop or an absurd nesting ends the listing.
        if (!index.find(offset, entry) || depth > MaxDicomdirDepth || !chain.enter(offset)) {
            invalidOffset(log, offset);
            return false;
        }
        AttributeList& record = *entry.getDicomdirRecord();
        indent(log, depth);
        Attribute* typeAttr = record[TagDirectoryRecordType];
        const std::string type = typeAttr ? text(record, TagDirectoryRecordType) : "-none-";
        log << type;
        if (type == "MRDR") {
            log << " (" << std::dec << number(record, TagNumberOfReferences) << ")";
        } else {
            for (const RecordValues& r : recordValues) {
                if (type != r.type) continue;
                // A missing value still gets its blank: a PATIENT with only the ID "ID7" gives two
                // blanks between the type and the ID.
                for (Tag t : r.tags)
                    if (t != Tag()) log << " " << text(record, t);
            }
        }
        if (Attribute* file = record[TagReferencedFileID]) {
            log << std::endl;
            indent(log, depth);
            log << " -> " << allValues(file);
        }
        log << std::endl;
        if (verbose) {
            // With this iterator !it is true while an element is left, so the loop runs over the
            // whole record.
            for (AttributeListIterator it(record); !it; ++it) {
                indent(log, depth);
                it()->write(log, dict, veryverbose);
                log << std::endl;
            }
        }
        // An offset of 0 means no link. A failure further down has already written its line, so
        // only the false is passed up and the listing stops at once.
        const Uint32 mrdr = number(record, TagMRDRDirectoryRecordOffset);
        if (mrdr && !traverseDepthFirst(index, mrdr, log, dict, verbose, veryverbose, depth + 1)) return false;
        const Uint32 lower = number(record, TagLowerLevelDirectoryOffset);
        if (lower && !traverseDepthFirst(index, lower, log, dict, verbose, veryverbose, depth + 1)) return false;
        // Siblings are followed by the loop and not by recursion, so a long chain stays at one
        // depth and only nesting counts towards MaxDicomdirDepth.
        offset = number(record, TagNextDirectoryRecordOffset);
    }
    return true;
}

bool parseDicomdir(AttributeList& list, ElementDictionary& dict, TextOutputStream& log, bool verbose,
                   bool veryverbose) {
    IndexDicomdirRecordsByInputOffset index(IndexBuckets);

    Attribute* firstAttr = list[TagRootDirectoryFirstRecord];
    Attribute* lastAttr = list[TagRootDirectoryLastRecord];
    if (!firstAttr) missing(log, "RootDirectoryFirstRecord");
    if (!lastAttr) missing(log, "RootDirectoryLastRecord");
    const Uint32 first = AttributeValue(firstAttr, 0);
    // This offset is only reported; the walk ends where a next offset is 0.
    const Uint32 last = AttributeValue(lastAttr, 0);
    if (veryverbose) {
        log << "RootDirectoryFirstRecord = ";
        writeHex(log, first);
        log << std::endl << "RootDirectoryLastRecord = ";
        writeHex(log, last);
        log << std::endl;
    }

    Attribute* records = list[TagDirectoryRecordSequence];
    if (records && std::strcmp(records->getVR(), "SQ") != 0) {
        // Kept by the reader with another VR: it holds no records to follow.
        log << String_Use(EMSGDC_Instance.error("BadValueRepresentation")) << " - \"DirectoryRecordSequence\" "
            << records->getVR() << std::endl;
        return false;
    }
    AttributeList** items = nullptr;
    const int count = records ? records->getLists(&items) : 0;
    if (!records) missing(log, "DirectoryRecordSequence");
    if (veryverbose) log << "Number of records = " << std::dec << count << std::endl;
    for (int i = 0; i < count; ++i) {
        AttributeListIterator it(*items[i]);
        Attribute* a = it();
        // An item without elements has no byte offset to derive its key from. It stays out of the
        // index, so a link to it is reported as an invalid offset.
        if (!a) {
            missing(log, "NextDirectoryRecordOffset");
            continue;
        }
        // Links name the first byte of an item, while the first element follows the item's tag and
        // length of 4 bytes each. An element at byte 508 thus belongs to the record at offset 500.
        const Uint32 offset = a->getByteOffset() - 8;
        index += Entry(offset, items[i]);
        if (veryverbose) {
            log << "Offset = ";
            writeHex(log, offset);
            log << std::endl;
            for (; !it; ++it) {
                log << '\t';
                it()->write(log, &dict, true);
                log << std::endl;
            }
        }
    }
    // Only the array of pointers is freed. The lists stay with the sequence, and the index still
    // points to them during the walk below.
    delete[] items;

    if (veryverbose) log << std::endl;
    return traverseDepthFirst(index, first, log, &dict, verbose, veryverbose, 0);
}

bool parseDicomdir(ManagedAttributeList& list, TextOutputStream& log, bool verbose, bool veryverbose) {
    return parseDicomdir(list, list.getDictionary(), log, verbose, veryverbose);
}
