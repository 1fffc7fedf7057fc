// INI files of the class library, read and written afresh on every call as the
// private-profile functions do: a missing file or key reads as the default, and
// a write creates the section and the file as needed.
#ifndef VCL_INIFILES_H
#define VCL_INIFILES_H

#include "vcl/classes.h"

class EIniFileException : public Exception {
public:
    using Exception::Exception;
    // cause tells this failure of the file from its other ones: the same
    // cause met by a read and by a write is one failure of the file.
    EIniFileException(const AnsiString& message, const AnsiString& cause) : Exception(message), cause_(cause) {}
    // The cause, or the message where none was given.
    AnsiString Cause() const { return cause_.empty() ? Message() : cause_; }

private:
    AnsiString cause_;
};

class TIniFile : public TObject {
public:
    explicit TIniFile(const AnsiString& fileName) : FileName(fileName) {}

    // Larger than any file the program writes: a larger one is a file that
    // cannot be read, its size taken from the open file, nothing of it read.
    static constexpr unsigned long long kMaxFileSize = 1ull << 20;

    // Sections and keys compare without regard to case; a value is read
    // trimmed, without one pair of enclosing quotes. Throws EIniFileException
    // when the file exists but cannot be opened or read (a pipe, a device, a
    // file larger than kMaxFileSize).
    AnsiString ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& def) const;
    // A text that is no decimal number reads as the default.
    int ReadInteger(const AnsiString& section, const AnsiString& ident, int def) const;
    // Reads the file, changes the one key and puts a whole new file in the
    // old one's place in one step, holding a lock file ("<name>.lck") the
    // while, so that keys another program writes meanwhile stay and a
    // failure leaves the file as it was. Throws EIniFileException when the
    // file cannot be written (also when its folder takes no new file), when
    // it exists but cannot be read, when a name or value would break the
    // file's lines, or when the new file would be larger than kMaxFileSize.
    void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
    void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);

    const AnsiString FileName;
};

#endif  // VCL_INIFILES_H
