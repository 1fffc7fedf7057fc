// An attribute that records its own deletion, for the tests of what a list owns.
#ifndef DICOM_ATTRIBUTES_TEST_PROBE_H
#define DICOM_ATTRIBUTES_TEST_PROBE_H

#include <vector>

#include "dicom/attributes/attribute.h"

namespace attrtest {

// Stands in for a real attribute in ownership tests: its destructor appends its id to a vector
// supplied by the test, which shows which probes were deleted and in what order. The stream
// methods do nothing but return their stream.
class Probe : public Attribute {
    int id;
    // Not owned; the vector must outlive the probe, because the destructor still writes to it.
    std::vector<int>* deleted;

public:
    Probe(Tag t, int i, std::vector<int>* d) : Attribute(t), id(i), deleted(d) {}
    ~Probe() override { deleted->push_back(id); }
    int getId() const { return id; }

    TextOutputStream& write(TextOutputStream& s, ElementDictionary*, bool) override { return s; }
    BinaryOutputStream& write(BinaryOutputStream& s) override { return s; }
    DicomOutputStream& write(DicomOutputStream& s) override { return s; }
    DicomInputStream& read(DicomInputStream& s, Uint32) override { return s; }
    const char* getVR() const override { return "US"; }
    Uint16 getVM() const override { return 0; }
    Uint32 getVL() const override { return 0; }
};

}  // namespace attrtest

#endif  // DICOM_ATTRIBUTES_TEST_PROBE_H
