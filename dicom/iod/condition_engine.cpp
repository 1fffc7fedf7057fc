// Evaluation of a condition table, term by term from the left.
#include "dicom/iod/condition_engine.h"

#include <cstring>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/tag.h"

namespace {

bool ElementPresent(AttributeList* list, Tag tag) { return (*list)[tag] != nullptr; }

// The walks below visit the list's own attributes only, never those inside
// the items of its sequences.
bool ElementPresentMasked(AttributeList* list, Tag tag, Uint16 mask) {
    const Uint16 group = Uint16(tag.getGroup() & mask);
    const Uint16 element = tag.getElement();
    for (AttributeListIterator i(*list); !i; i++) {
        const Tag t = i()->getTag();
        if (Uint16(t.getGroup() & mask) == group && t.getElement() == element) return true;
    }
    return false;
}

bool GroupPresent(AttributeList* list, Tag tag) {
    for (AttributeListIterator i(*list); !i; i++)
        if (i()->getTag().getGroup() == tag.getGroup()) return true;
    return false;
}

bool GroupPresentMasked(AttributeList* list, Tag tag, Uint16 mask) {
    const Uint16 group = Uint16(tag.getGroup() & mask);
    for (AttributeListIterator i(*list); !i; i++)
        if (Uint16(i()->getTag().getGroup() & mask) == group) return true;
    return false;
}

// Values are C texts, so a UI value's NUL padding never takes part in the
// comparison; a value stored as null matches nothing.
bool StringValueMatch(AttributeList* list, Tag tag, int valueselector, const char* string) {
    Attribute* a = (*list)[tag];
    if (!a || !a->isString() || !string) return false;
    unsigned first = 0, last = a->getVM();
    if (valueselector >= 0) {
        first = unsigned(valueselector);
        last = first + 1;
    }
    bool matched = false;
    for (unsigned index = first; index < last && !matched; ++index) {
        char* value = nullptr;
        if (!a->getValue(index, value) || !value) continue;
        matched = std::strcmp(value, string) == 0;
        delete[] value;
    }
    return matched;
}

bool TagValueMatch(AttributeList* list, Tag tag, int valueselector, Tag tagtomatch) {
    Attribute* a = (*list)[tag];
    if (!a || !a->isTag()) return false;
    unsigned first = 0, last = a->getVM();
    if (valueselector >= 0) {
        first = unsigned(valueselector);
        last = first + 1;
    }
    bool matched = false;
    for (unsigned index = first; index < last && !matched; ++index) {
        Tag value;
        if (a->getValue(index, value)) matched = value == tagtomatch;
    }
    return matched;
}

// The value at its DICOM width: US zero-extended, SS sign-extended, UL and SL
// as their 32 bits, DS and IS by their leading integer.
bool BinaryValueGet(AttributeList* list, Tag tag, int valueselector, Int32& rvalue) {
    QX_ASSERT(valueselector != -1);
    Attribute* a = (*list)[tag];
    if (!a || !a->isNumeric()) return false;
    if (valueselector < 0 || unsigned(valueselector) >= a->getVM()) return false;
    Int32 value = 0;
    if (!a->getValue(unsigned(valueselector), value)) return false;
    rvalue = value;
    return true;
}

// The term's answer before any inversion; skipped is set when a numeric
// value cannot be read.
bool answer(AttributeList* list, const ConditionTerm& t, bool& skipped) {
    const Tag tag(t.group, t.element);
    skipped = false;
    switch (t.kind) {
    case TermKind::Present:
        return ElementPresent(list, tag);
    case TermKind::PresentMasked:
        return ElementPresentMasked(list, tag, 0xFF00);
    case TermKind::Group:
        return GroupPresent(list, tag);
    case TermKind::GroupMasked:
        return GroupPresentMasked(list, tag, 0xFF00);
    case TermKind::Text:
        return StringValueMatch(list, tag, t.index, t.text);
    case TermKind::TagValue:
        return TagValueMatch(list, tag, t.index, Tag(t.matchGroup, t.matchElement));
    case TermKind::Greater:
    case TermKind::Equal: {
        Int32 value = 0;
        if (!BinaryValueGet(list, tag, t.index, value)) {
            skipped = true;
            return false;
        }
        return t.kind == TermKind::Greater ? value > t.constant : value == t.constant;
    }
    }
    return false;
}

}  // namespace

bool evaluateCondition(AttributeList* list, const ConditionTerm* terms, unsigned count) {
    QX_ASSERT(list);
    bool result = false;
    for (unsigned i = 0; i < count; ++i) {
        bool skipped = false;
        bool value = answer(list, terms[i], skipped);
        if (skipped) continue;
        if (terms[i].negate) value = !value;
        result = terms[i].join == TermJoin::And ? (result && value) : (result || value);
    }
    return result;
}
