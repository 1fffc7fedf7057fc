// Runs a module's verify or write over a list and gives back its lines.
#ifndef DICOM_IOD_TEST_OUTCOME_H
#define DICOM_IOD_TEST_OUTCOME_H

#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"

namespace iodtest {

// Runs a module class M, built from an attribute list, and captures what its verify or write
// prints as text. Both templates wrap a string stream in a TextOutputStream inside an inner block,
// so that module and stream are destroyed before the string is read. verifyModule uses the one
// dictionary shared through dictionary(), while describeModule takes its dictionary from the
// caller.
inline ElementDictionary& dictionary() {
    static ElementDictionary dict;
    return dict;
}

// A closing newline adds no empty last line: "a\nb\n" gives "a" and "b", and empty text gives no
// lines.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

struct Outcome {
    bool result;
    std::vector<std::string> lines;
};

template <class M>
Outcome verifyModule(AttributeList* list, bool verbose) {
    std::ostringstream out;
    bool result;
    {
        TextOutputStream log(out);
        const M module(list);
        result = module.verify(list, verbose, log, &dictionary());
    }
    return {result, splitLines(out.str())};
}

template <class M>
std::string describeModule(AttributeList* list, ElementDictionary* dict) {
    std::ostringstream out;
    {
        TextOutputStream stream(out);
        const M module(list);
        module.write(stream, dict);
    }
    return out.str();
}

}  // namespace iodtest

#endif  // DICOM_IOD_TEST_OUTCOME_H
