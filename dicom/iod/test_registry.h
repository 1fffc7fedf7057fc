// Every module class by name, for tests that walk the data files: its verify
// and its write over a list.
#ifndef DICOM_IOD_TEST_REGISTRY_H
#define DICOM_IOD_TEST_REGISTRY_H

#include <map>
#include <string>

#include "dicom/iod/modules.h"
#include "dicom/iod/test_outcome.h"

namespace iodtest {

struct ModuleEntry {
    Outcome (*verify)(AttributeList*, bool);
    std::string (*describe)(AttributeList*, ElementDictionary*);
};

// Keyed by the class name without "Module_", in the data's order of names.
inline const std::map<std::string, ModuleEntry>& moduleRegistry() {
    static const std::map<std::string, ModuleEntry> all = {
#define QX_MODULE(name, count) {std::string(#name).substr(7), {verifyModule<name>, describeModule<name>}},
#define QX_MEMBER(name, member, group, element)
#include "dicom/iod/modules_index.inc"
#undef QX_MODULE
#undef QX_MEMBER
    };
    return all;
}

}  // namespace iodtest

#endif  // DICOM_IOD_TEST_REGISTRY_H
