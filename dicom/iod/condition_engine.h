// Evaluation of a condition given as a table of terms, strictly left to right.
#ifndef DICOM_IOD_CONDITION_ENGINE_H
#define DICOM_IOD_CONDITION_ENGINE_H

#include "platform/qxbase.h"

class AttributeList;

// What a term tests of the list.
enum class TermKind : Uint8 {
    Present,        // an attribute of the tag
    PresentMasked,  // an attribute of the element in a group equal under 0xFF00
    Group,          // an attribute of the tag's group
    GroupMasked,    // an attribute of a group equal to the tag's under 0xFF00
    Text,           // a string value (index, or -1 for any) equal to text
    TagValue,       // an AT value (any) equal to (matchGroup,matchElement)
    Greater,        // numeric value index as a signed 32-bit number > constant
    Equal,          // numeric value index as a signed 32-bit number == constant
};

// How a term joins the result so far; the first term always joins by Or.
enum class TermJoin : Uint8 { Or, And };

struct ConditionTerm {
    TermJoin join;
    bool negate;
    TermKind kind;
    Uint16 group;
    Uint16 element;
    int index;
    const char* text;
    Uint16 matchGroup;
    Uint16 matchElement;
    Int32 constant;
};

// Starts from false and joins every term in order, each with its own lookup;
// a numeric term whose value cannot be read leaves the result unchanged.
bool evaluateCondition(AttributeList* list, const ConditionTerm* terms, unsigned count);

#endif  // DICOM_IOD_CONDITION_ENGINE_H
