// The attribute tree of a module: its rows in order, each with its type,
// condition and value checks, walked by the verifier and the description writer.
#ifndef DICOM_IOD_MODULETREE_H
#define DICOM_IOD_MODULETREE_H

#include "platform/qxbase.h"

class Attribute;
class AttributeList;
class ElementDictionary;
class TextOutputStream;

enum class CheckType : Uint8 { Required, Type1, Type1C, Type2, Type2C, Type3 };

enum class ValueKind : Uint8 { DefinedTerms, EnumText, EnumNumber, EnumTag, BitMap };

// One value check of a row's attribute: the description function of its kind
// (the others null), the value index (-1 every value) and an optional guard.
struct ValueRule {
    ValueKind kind;
    char* (*text)(char*);
    char* (*number)(Uint16);
    char* (*tag)(Uint16, Uint16);
    int index;
    bool (*guard)(AttributeList*);
};

// A row at depth 0 is a member of the module; a row at depth d + 1 is looked up
// by its tag in each item of the sequence row of depth d before it. end is the
// index past the row's subtree.
struct TreeRow {
    const char* keyword;
    Uint16 group;
    Uint16 element;
    Uint8 depth;
    bool sequence;
    CheckType type;
    bool (*condition)(AttributeList*);
    bool conditionOnDataset;
    Uint16 end;
    Uint16 valueCount;
    const ValueRule* values;
};

struct ModuleTree {
    const char* name;  // the class name without "Module_"
    const TreeRow* rows;
    unsigned count;
};

// members holds the module's attributes in the order of its depth-0 rows.
bool verifyModuleTree(const ModuleTree& tree, Attribute* const* members, AttributeList* list, bool verbose,
                      TextOutputStream& log, ElementDictionary* dict);
void writeModuleTree(const ModuleTree& tree, Attribute* const* members, TextOutputStream& stream,
                     ElementDictionary* dict);

#endif  // DICOM_IOD_MODULETREE_H
