// The module verifier: the type checkers and their finding lines, and the walk
// of a module's tree with its value checks and sequence items.
#include <cstring>
#include <ostream>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/textstream.h"
#include "dicom/iod/moduletree.h"
#include "dicom/iod/sequenceitems.h"

namespace {

// Writes the tail shared by the finding lines and leaves the line open; the callers end it. The
// element comes before the module, although the parameters run the other way round. A null pointer
// drops its part.
void LogElementAndModule(const char* module, const char* element, TextOutputStream& log) {
    if (element) log << " " << EMSGDC_Instance.message("Element") << "=<" << element << ">";
    if (module) log << " " << EMSGDC_Instance.message("Module") << "=<" << module << ">";
}

// Puts a finding together as prefix, reason, type label and place, for example "Error - Missing
// attribute Type 2 Required Element=<PatientID> Module=<Patient>". The unnamed last parameter is
// the verbose flag, which is ignored so that errors show up in quiet runs too.
void ViolationMessage(const char* error, const char* elementtype, const char* module, const char* element,
                      TextOutputStream& log, bool) {
    log << String_Use(EMSGDC_Instance.error("Null")) << error << " " << elementtype;
    LogElementAndModule(module, element, log);
    log << std::endl;
}

// Ignores verbose as the violation line does. It gives nothing back, so a warning alone cannot
// turn a module's result to false.
void WarningMessage(const char* error, const char* elementtype, const char* module, const char* element,
                    TextOutputStream& log, bool) {
    log << String_Use(EMSGDC_Instance.warning("Null")) << error << " " << elementtype;
    LogElementAndModule(module, element, log);
    log << std::endl;
}

void ValidMessage(const char* elementtype, const char* module, const char* element, TextOutputStream& log,
                  bool verbose) {
    if (!verbose) return;
    log << EMSGDC_Instance.message("ValidElement") << " - " << elementtype;
    LogElementAndModule(module, element, log);
    log << std::endl;
}

// A sequence without items has no value however it was encoded: its length
// as read (defined 0 or undefined) does not decide.
bool hasNoValue(Attribute* attr) {
    // The VR may be null, and strcmp must not see that; such an attribute is judged by its length
    // below.
    const char* vr = attr->getVR();
    if (vr && std::strcmp(vr, "SQ") == 0) {
        // The pointer array is freed here, but not the item lists it points to. A count of 0 or
        // less means no value.
        AttributeList** items = nullptr;
        const int n = getSequenceItems(attr, &items);
        delete[] items;
        return n <= 0;
    }
    return attr->getVL() == 0;
}

// The checks of a present attribute; null when it passed.
const char* presentReason(Attribute* attr, bool valueRequired, const char* module, const char* element,
                          TextOutputStream& log, ElementDictionary* dict, unsigned short multiplicity) {
    // Emptiness is settled first, so an empty attribute skips the VR and multiplicity checks. An
    // empty OB under a Type 3 sequence tag therefore passes.
    if (hasNoValue(attr)) return valueRequired ? "EmptyAttribute" : nullptr;
    // A failed check here leaves two lines in the log: the detail that verifyVR writes itself,
    // then the line finish builds from the key returned. Multiplicity is not looked at after a
    // wrong VR.
    if (!attr->verifyVR(module, element, log, dict)) return "BadValueRepresentation";
    if (!attr->verifyVM(module, element, log, dict, multiplicity)) return "BadAttributeValueMultiplicity";
    return nullptr;
}

// Turns a message key into the result. No reason and no attribute means an allowed absence, which
// passes without a line even in verbose mode.
bool finish(const char* reason, Attribute* attr, const char* label, const char* module, const char* element,
            bool verbose, TextOutputStream& log) {
    if (reason)
        ViolationMessage(EMSGDC_Instance.message(reason), label, module, element, log, verbose);
    else if (attr)
        ValidMessage(label, module, element, log, verbose);
    return !reason;
}

// The two flags span the unconditional types: required reports absence, valueRequired reports
// emptiness. Type 1 sets both, Type 2 only the first, Type 3 neither.
bool plainCheck(const char* labelKey, bool required, bool valueRequired, Attribute* attr, const char* module,
                const char* element, bool verbose, TextOutputStream& log, ElementDictionary* dict,
                unsigned short multiplicity) {
    const char* label = EMSGDC_Instance.message(labelKey);
    const char* reason = nullptr;
    if (!attr)
        reason = required ? "MissingAttribute" : nullptr;
    else
        reason = presentReason(attr, valueRequired, module, element, log, dict, multiplicity);
    return finish(reason, attr, label, module, element, verbose, log);
}

// A null condition can neither demand the attribute nor object to it: absence passes silently, and
// presence gets the usual checks without a warning.
bool conditionalCheck(const char* labelKey, bool valueRequired, Attribute* attr, const char* module,
                      const char* element, bool verbose, TextOutputStream& log, ElementDictionary* dict,
                      bool (*condition)(AttributeList*), AttributeList* list, unsigned short multiplicity) {
    QX_ASSERT(list);
    const char* label = EMSGDC_Instance.message(labelKey);
    const char* reason = nullptr;
    if (attr) {
        // The warning does not end the check. A present, empty Type 1C attribute whose condition
        // fails gives this warning and then the empty-attribute error.
        if (condition && !condition(list))
            WarningMessage(EMSGDC_Instance.message("Optional"), label, module, element, log, verbose);
        reason = presentReason(attr, valueRequired, module, element, log, dict, multiplicity);
    } else if (condition && condition(list)) {
        // Holds for Type 2C as well: valueRequired matters only once the attribute is there.
        reason = "MissingAttribute";
    }
    return finish(reason, attr, label, module, element, verbose, log);
}

// Same rules as Type 1; only the label in the line differs.
bool verifyRequired(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                    ElementDictionary* dict, unsigned short multiplicity) {
    return plainCheck("NormalizedRequired", true, true, attr, module, element, verbose, log, dict, multiplicity);
}

bool verifyType1(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                 ElementDictionary* dict, unsigned short multiplicity) {
    return plainCheck("Type1", true, true, attr, module, element, verbose, log, dict, multiplicity);
}

bool verifyType2(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                 ElementDictionary* dict, unsigned short multiplicity) {
    return plainCheck("Type2", true, false, attr, module, element, verbose, log, dict, multiplicity);
}

bool verifyType3(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                 ElementDictionary* dict, unsigned short multiplicity) {
    return plainCheck("Type3", false, false, attr, module, element, verbose, log, dict, multiplicity);
}

bool verifyType1C(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                  ElementDictionary* dict, bool (*condition)(AttributeList*), AttributeList* list,
                  unsigned short multiplicity) {
    return conditionalCheck("Type1C", true, attr, module, element, verbose, log, dict, condition, list, multiplicity);
}

bool verifyType2C(Attribute* attr, const char* module, const char* element, bool verbose, TextOutputStream& log,
                  ElementDictionary* dict, bool (*condition)(AttributeList*), AttributeList* list,
                  unsigned short multiplicity) {
    return conditionalCheck("Type2C", false, attr, module, element, verbose, log, dict, condition, list,
                            multiplicity);
}

// The final 0 is the multiplicity, for which a row has no field; valueCount is the number of value
// rules, not of values.
bool typeCheck(const TreeRow& row, Attribute* attr, const char* module, AttributeList* conditionList, bool verbose,
               TextOutputStream& log, ElementDictionary* dict) {
    switch (row.type) {
    case CheckType::Required:
        return verifyRequired(attr, module, row.keyword, verbose, log, dict, 0);
    case CheckType::Type1:
        return verifyType1(attr, module, row.keyword, verbose, log, dict, 0);
    case CheckType::Type1C:
        return verifyType1C(attr, module, row.keyword, verbose, log, dict, row.condition, conditionList, 0);
    case CheckType::Type2:
        return verifyType2(attr, module, row.keyword, verbose, log, dict, 0);
    case CheckType::Type2C:
        return verifyType2C(attr, module, row.keyword, verbose, log, dict, row.condition, conditionList, 0);
    case CheckType::Type3:
        // Leaves the switch for the return below it, so every path returns a value.
        break;
    }
    return verifyType3(attr, module, row.keyword, verbose, log, dict, 0);
}

// False only when a counted value check failed.
bool valueCheck(const ValueRule& rule, Attribute* attr, AttributeList* guardList, bool verbose, TextOutputStream& log,
                ElementDictionary* dict) {
    // A guard that does not hold counts as a pass, and so does an absent attribute, whose absence
    // is the type check's business.
    if (rule.guard && !rule.guard(guardList)) return true;
    if (!attr) return true;
    switch (rule.kind) {
    case ValueKind::DefinedTerms:
        // The result is dropped on purpose of the rule: an unknown defined term writes its
        // warning, but the module can still pass.
        attr->verifyDefinedTerms(rule.text, verbose, log, dict, rule.index);
        return true;
    case ValueKind::EnumText:
        return attr->verifyEnumValues(rule.text, verbose, log, dict, rule.index);
    case ValueKind::EnumNumber:
        return attr->verifyEnumValues(rule.number, verbose, log, dict, rule.index);
    case ValueKind::EnumTag:
        return attr->verifyEnumValues(rule.tag, verbose, log, dict, rule.index);
    case ValueKind::BitMap:
        break;
    }
    return attr->verifyBitMap(rule.number, verbose, log, dict, rule.index);
}

// State shared by the whole recursion. success starts true and is only ever cleared, so the walk
// goes on after a failure and logs the later findings too.
struct Walk {
    const ModuleTree& tree;
    AttributeList* list;
    bool verbose;
    TextOutputStream& log;
    ElementDictionary* dict;
    bool success;

    // Verifies row r with attribute attr; item is the list the row was found
    // in (null at the top level). Gives the index past the row's subtree.
    unsigned row(unsigned r, Attribute* attr, AttributeList* item) {
        const TreeRow& row = tree.rows[r];
        // At the top level both lists are the dataset. Inside an item they differ when
        // conditionOnDataset is set: the type condition then reads the dataset.
        AttributeList* own = item ? item : list;
        AttributeList* conditionList = row.conditionOnDataset ? list : own;
        if (!typeCheck(row, attr, tree.name, conditionList, verbose, log, dict)) success = false;
        // Value rules run even after a failed type check, and their guards get own, whatever
        // conditionOnDataset says.
        for (unsigned v = 0; v < row.valueCount; ++v)
            if (!valueCheck(row.values[v], attr, own, verbose, log, dict)) success = false;
        if (row.sequence) {
            AttributeList** items = nullptr;
            // An absent sequence comes here with a null attr. Without a positive count the child
            // rows are not visited, so nothing inside it is reported.
            const int n = getSequenceItems(attr, &items);
            for (int i = 0; i < n; ++i) {
                // Steps over direct children only, since each call gives the index past its
                // subtree. With r = 4 and end = 8, where child 5 is a sequence ending at 7, c goes
                // 5, 7, 8, and the nested call handles row 6. Each end must lie beyond its own
                // row, or the loop would not advance.
                for (unsigned c = r + 1; c < row.end;) {
                    const TreeRow& child = tree.rows[c];
                    // The local row hides the method of that name, hence this->. The item goes
                    // along as the list that conditions and guards of the child read.
                    c = this->row(c, (*items[i])[Tag(child.group, child.element)], items[i]);
                }
            }
            delete[] items;
        }
        return row.end;
    }
};

}  // namespace

// Walks the depth-0 rows and gives false when any check failed. The list and the dictionary must
// not be null.
bool verifyModuleTree(const ModuleTree& tree, Attribute* const* members, AttributeList* list, bool verbose,
                      TextOutputStream& log, ElementDictionary* dict) {
    QX_ASSERT(list);
    QX_ASSERT(dict);
    // Value representations and multiplicities as the module tables define them.
    DictionaryViewScope view(*dict, DictionaryView::ModuleTables);
    // The dictionary view set above lasts until this function returns, so the checks of the walk
    // run under it.
    Walk walk{tree, list, verbose, log, dict, true};
    if (verbose)
        log << EMSGDC_Instance.message("Verifying") << " " << EMSGDC_Instance.message("Module") << " " << tree.name
            << std::endl;
    unsigned member = 0;
    // Because row() skips subtrees, member moves on once per depth-0 row. The array must hold an
    // entry for each of them, null where the dataset lacks the attribute.
    for (unsigned r = 0; r < tree.count;) r = walk.row(r, members[member++], nullptr);
    return walk.success;
}
