// The text stream of dumps, logs and messages.
#include "dicom/attributes/textstream.h"

TextOutputStream::TextOutputStream(std::ostream& ostr) : std::ostream(ostr.rdbuf()) { setf(std::ios::showbase); }

TextOutputStream::TextOutputStream(std::streambuf* buf) : std::ostream(buf) { setf(std::ios::showbase); }

TextOutputStream::~TextOutputStream() {}
