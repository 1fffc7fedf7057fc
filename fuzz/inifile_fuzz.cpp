// Zenrolt's INI reading on a file of the input's bytes: its own sections and
// keys and those the file names, as texts, numbers and flags, then a write
// into the file and the same reads again.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "renamer/constfile.h"
#include "renamer/settings.h"
#include "vcl/inifiles.h"

namespace {

std::string fileName;
std::vector<AnsiString> programSections, programKeys;

// The sections ("[name]") and keys ("name=") of the first lines.
void namesOf(const std::string& text, std::vector<AnsiString>& sections, std::vector<AnsiString>& keys) {
    std::size_t start = 0;
    for (int line = 0; line < 16 && start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(start, end - start);
        if (!l.empty() && l[0] == '[') {
            sections.push_back(l.substr(1, l.find(']') == std::string::npos ? std::string::npos : l.find(']') - 1));
        } else if (l.find('=') != std::string::npos) {
            keys.push_back(l.substr(0, l.find('=')));
        }
        start = end + 1;
    }
}

// Every key in the first section of the program and in the sections the
// file names (each read opens the file afresh).
void readAll(const TIniFile& ini, const std::vector<AnsiString>& sections, const std::vector<AnsiString>& keys) {
    for (std::size_t s = 1; s < sections.size(); ++s)
        for (const AnsiString& k : keys) {
            StrToFlag(ini.ReadString(sections[s], k, "0"));
            ini.ReadInteger(sections[s], k, -1);
        }
    for (const AnsiString& k : keys) ini.ReadString(sections[0], k, "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    fileName = "/tmp/qxfuzz_ini_" + std::to_string(getpid()) + ".ini";
    for (int row : {iniFILES, iniFORM_BMP}) programSections.push_back(IniNames(row));  // FILES first
    for (int row : {iniFormPositionIniFile, iniLocalIniFile, iniSubtreeSearchVal, iniViewPictures, iniDrive, iniDir1,
                    iniSelectAllFiles, iniSelectSubDirs, iniDblSelect, iniFileFilter, iniFile})
        programKeys.push_back(IniNames(row));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::vector<AnsiString> sections = programSections, keys = programKeys;
    namesOf(text, sections, keys);
    TIniFile ini(fileName);
    readAll(ini, sections, keys);
    try {
        ini.WriteString(sections.back(), keys.back(), "C:\\data\\x.jpg");
        ini.WriteInteger(programSections[0], keys.front(), 7);
    } catch (const Exception&) {
    }
    readAll(ini, sections, keys);
    std::remove(fileName.c_str());
    return 0;
}
