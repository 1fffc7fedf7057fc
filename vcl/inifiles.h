// INI files of the class library, read and written afresh on every call as the
// private-profile functions do: a missing file or key reads as the default, and
// a write creates the section and the file as needed.
#ifndef VCL_INIFILES_H
#define VCL_INIFILES_H

#include "vcl/classes.h"

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile : public TObject {
public:
    explicit TIniFile(const AnsiString& fileName) : FileName(fileName) {}

    // Sections and keys compare without regard to case; a value is read
    // trimmed, without one pair of enclosing quotes. Throws EIniFileException
    // when the file exists but cannot be opened or read.
    AnsiString ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& def) const;
    // A text that is no decimal number reads as the default.
    int ReadInteger(const AnsiString& section, const AnsiString& ident, int def) const;
    // Reads the file, changes the one key and puts a whole new file in the
    // old one's place in one step, holding a lock file ("<name>.lck") the
    // while, so that keys another program writes meanwhile stay and a
    // failure leaves the file as it was. Throws EIniFileException when the
    // file cannot be written (also when its folder takes no new file), when
    // it exists but cannot be read, or when a name or value would break the
    // file's lines.
    void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
    void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);

    const AnsiString FileName;
};

#endif  // VCL_INIFILES_H
