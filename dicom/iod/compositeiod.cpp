/*
 * Picks the composite IOD class for a dataset by trying a table of paired tests and factories, and
 * writes the text lines for IOD headings, absent modules and the start of a verification.
 */
#include "dicom/iod/compositeiod.h"

#include <ostream>

#include "dicom/attributes/messages.h"
#include "dicom/attributes/textstream.h"
#include "dicom/iod/compositemembers.h"
#include "platform/qxbase.h"

CompositeIOD* selectCompositeIOD(AttributeList* list) {
    QX_ASSERT(list);
    // Table order matters: a dataset that passes two tests gets the earlier entry's class.
    for (unsigned i = 0; i < kCompositeSelectionCount; ++i)
        if (kCompositeSelections[i].test(list)) return kCompositeSelections[i].make(list);
    return nullptr;
}

void writeCompositeHeader(const char* name, TextOutputStream& stream) {
    stream << "\tCompositeIOD <" << name << ">\n";
}

void writeAbsentModule(const char* name, TextOutputStream& stream) {
    stream << "\tModule <" << name << "> not present\n";
}

void writeVerifyingComposite(const char* name, TextOutputStream& log) {
    log << EMSGDC_Instance.message("Verifying") << " " << EMSGDC_Instance.message("CompositeInformationObject") << " "
        << name << std::endl;
}
