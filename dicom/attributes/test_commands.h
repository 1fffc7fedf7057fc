// Running the independent tools that judge the attribute tests' output.
#ifndef DICOM_ATTRIBUTES_TEST_COMMANDS_H
#define DICOM_ATTRIBUTES_TEST_COMMANDS_H

#include "tests/support/tools.h"

namespace streamtest {

using qxtest::runCommand;

}  // namespace streamtest

#endif  // DICOM_ATTRIBUTES_TEST_COMMANDS_H
