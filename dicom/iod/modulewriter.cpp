// The module description writer: the module line, then each row of the tree
// with its attribute's text form or a "not present" line, items nested by tabs.
#include <optional>
#include <ostream>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/textstream.h"
#include "dicom/iod/moduletree.h"
#include "dicom/iod/sequenceitems.h"

namespace {

// Prints a module by walking a flattened tree in which end is the index just past a row's subtree,
// so row prints one row and returns where its next sibling starts. For a sequence, row calls
// itself on the child rows once per item and looks each child up by tag in that item's list.
// Top-level attributes come from the members array instead.
struct Writer {
    const ModuleTree& tree;
    TextOutputStream& stream;
    ElementDictionary* dict;

    void prefix(unsigned depth) {
        for (unsigned i = 0; i < depth; ++i) stream << '\t';
        stream << "\t\t";
    }

    unsigned row(unsigned r, Attribute* attr) {
        const TreeRow& row = tree.rows[r];
        prefix(row.depth);
        if (!row.sequence) {
            if (attr) {
                attr->write(stream, dict, false);
                stream << "\n";
            } else {
                stream << "Element <" << row.keyword << "> not present\n";
            }
            return row.end;
        }
        stream << "Sequence <" << row.keyword << (attr ? ">\n" : "> not present\n");
        AttributeList** items = nullptr;
        const int n = getSequenceItems(attr, &items);
        for (int i = 0; i < n; ++i) {
            prefix(row.depth);
            stream << "Item" << std::endl;
            // With a sequence at row 2 and end 5, c starts at 3 for each item and jumps by the
            // returned end, so nested rows are not printed twice.
            for (unsigned c = r + 1; c < row.end;) {
                const TreeRow& child = tree.rows[c];
                c = this->row(c, (*items[i])[Tag(child.group, child.element)]);
            }
        }
        // Frees just the array; the item lists stay with the sequence.
        delete[] items;
        return row.end;
    }
};

}  // namespace

void writeModuleTree(const ModuleTree& tree, Attribute* const* members, TextOutputStream& stream,
                     ElementDictionary* dict) {
    // Elements named and typed as the module tables define them.
    std::optional<DictionaryViewScope> view;
    if (dict) view.emplace(*dict, DictionaryView::ModuleTables);
    stream << "\tModule <" << tree.name << ">\n";
    Writer writer{tree, stream, dict};
    unsigned member = 0;
    // member advances per top-level row, not per row, so members must follow that order, with null
    // for an absent attribute.
    for (unsigned r = 0; r < tree.count;) r = writer.row(r, members[member++]);
}
