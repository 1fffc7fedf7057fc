// A file read and its composite IOD selected, described and verified, for the
// tests of datasets that independent tools made.
#ifndef DICOM_IOD_TEST_COMPOSITE_H
#define DICOM_IOD_TEST_COMPOSITE_H

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "dicom/iod/compositeiods.h"
#include "dicom/iod/test_lists.h"
#include "dicom/iod/test_outcome.h"

namespace iodtest {

struct Selected {
    FileList file;
    std::unique_ptr<CompositeIOD> iod;
};

inline Selected select(const std::string& path) {
    Selected s{readFile(path, dictionary()), nullptr};
    EXPECT_TRUE(s.file.ok) << path;
    if (s.file.ok) s.iod.reset(selectCompositeIOD(s.file.list.get()));
    return s;
}

inline std::string describe(const CompositeIOD& iod) {
    std::ostringstream out;
    {
        TextOutputStream stream(out);
        iod.write(stream, &dictionary());
    }
    return out.str();
}

inline Outcome verify(const Selected& s, bool verbose) {
    std::ostringstream out;
    bool result;
    {
        TextOutputStream log(out);
        result = s.iod->verify(s.file.list.get(), verbose, log, &dictionary());
    }
    return {result, splitLines(out.str())};
}

}  // namespace iodtest

#endif  // DICOM_IOD_TEST_COMPOSITE_H
