// The public headers as C and C++ hosts use them: each compiles on its own,
// declares exactly the functions its library exports, and a host built
// against it links and calls the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "tests/hosts/hosttools.h"

namespace {

using hosttest::quote;
using hosttest::run;

// Ties a header to the library that exports its functions. library is the name as the linker's -l
// takes it, so libraryPath() adds the "lib" in front and the ".so" behind.
struct HeaderCase {
    const char* header;
    const char* library;
    size_t functions;  // DICOM or TIFF functions plus the library's toolkit
};

// The sums, 84 and 54, are compared with the number of names found in the headers. Adding or
// removing a public function means changing them here too.
const HeaderCase kHeaders[] = {
    {"qxdcm32.h", "QXDCM32", 46 + 38},
    {"qxtif32.h", "QXTIF32", 34 + 20},
};

std::string includeDir() { return QX_INCLUDE_DIR; }
std::string libraryPath(const char* name) { return std::string(QX_LIBRARY_DIR) + "/lib" + name + ".so"; }

// Names of the functions a header declares, with those of the header it
// includes for the shared toolkit.
std::set<std::string> declaredFunctions(const char* header) {
    // A set, so a name found twice counts once, and two such sets can be compared name by name in
    // a fixed order.
    std::set<std::string> names;
    // Matches the API macro, a return type, WINAPI and then the name, which is captured, up to its
    // opening parenthesis. The return type may hold only letters, digits, underscores, spaces and
    // stars. The pattern works on the raw text, so declarations under a preprocessor condition are
    // found as well.
    static const std::regex decl(R"(QX(?:KIT|DCM32|TIF32)_API\s+[A-Za-z_0-9 \*]*?\bWINAPI\s+([A-Za-z_0-9]+)\s*\()");
    for (const char* file : {"qxkit.h", header}) {
        // Kept in a variable on purpose: the regex iterators point into this string and need it
        // for the whole loop below.
        const std::string text = hosttest::readText(includeDir() + "/" + std::string(file));
        for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) names.insert((*it)[1]);
    }
    return names;
}

// Reads the library's dynamic symbol table. When nm yields nothing the set is empty, and the
// caller has to treat that as an error.
std::set<std::string> exportedFunctions(const std::string& path) {
    std::set<std::string> names;
    // --defined-only leaves out the symbols that the library imports. Those lines have no address,
    // so they would break the reading of three words per line.
    std::istringstream lines(qxtest::runTool("nm -D --defined-only " + quote(path)));
    std::string addr, type, name;
    // Type T is a global symbol in the code section. Data and weak symbols are passed over,
    // because the headers are compared by functions alone.
    while (lines >> addr >> type >> name)
        if (type == "T") names.insert(name);
    return names;
}

// Puts a space before each name, so the list can follow a message that ends in a colon. An empty
// set gives an empty string.
std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += " " + n;
    return s;
}

// Starts with a space so that it can be appended to a command. The source folder is on the include
// path for the tests that include "platform/plat.h" by that name.
std::string compileFlags() {
    return " -I" + quote(includeDir()) + " -I" + quote(QX_SOURCE_DIR_DEFAULT) + hosttest::sanitizerFlags();
}

// Belongs at the end of a command, after the source file, because a linker may drop a library that
// nothing before it has asked for. The rpath entries let the built program find both shared
// libraries when it runs, without any environment variable.
std::string linkFlags(const char* library) {
    // Cuts the file name off the library's path: "/b/lib/libx.so" becomes "/b/lib".
    const std::string platformDir = std::string(QX_PLATFORM_LIBRARY).substr(0, std::string(QX_PLATFORM_LIBRARY).rfind('/'));
    return " -L" + quote(QX_LIBRARY_DIR) + " -l" + library + " -L" + quote(platformDir) + " -lqxwin -Wl,-rpath," +
           quote(QX_LIBRARY_DIR) + " -Wl,-rpath," + quote(platformDir);
}

}  // namespace

// Compares the two sets in both directions, since a function may be declared without being
// exported or exported without being declared. Each kind is listed by name in its own message.
TEST(PublicHeaders, DeclareExactlyTheExportsOfTheirLibrary) {
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.header);
        const std::set<std::string> declared = declaredFunctions(c.header);
        const std::set<std::string> exported = exportedFunctions(libraryPath(c.library));
        // With an empty list each declared function would be reported as missing. Stopping here
        // names the real cause instead.
        ASSERT_FALSE(exported.empty()) << "cannot list the exports of " << libraryPath(c.library);
        std::set<std::string> missing, undeclared;
        for (const std::string& n : declared)
            if (!exported.count(n)) missing.insert(n);
        for (const std::string& n : exported)
            if (!declared.count(n)) undeclared.insert(n);
        EXPECT_TRUE(missing.empty()) << c.library << " does not export:" << joined(missing);
        EXPECT_TRUE(undeclared.empty()) << c.header << " does not declare:" << joined(undeclared);
        // The comparisons above would still agree if a function vanished from the header and the
        // library together. The fixed count notices that.
        EXPECT_EQ(declared.size(), c.functions);
    }
}

TEST(PublicHeaders, CompileAloneAndTogetherInCAndCxx) {
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The third unit includes both headers and the platform header in one file, so a type or macro
    // that they define in conflicting ways fails to compile.
    struct Unit {
        const char* includes;
    } units[] = {{"#include \"qxdcm32.h\"\n"},
                 {"#include \"qxtif32.h\"\n"},
                 {"#include \"qxtif32.h\"\n#include \"qxdcm32.h\"\n#include \"platform/plat.h\"\n"}};
    // -x names the language outright, because the ending .src tells the compiler nothing. The same
    // file can so be compiled as C and as C++.
    struct Compiler {
        std::string command;
    } compilers[] = {{std::string(QX_C_COMPILER) + " -x c -std=c11 -pedantic-errors"},
                     {std::string(QX_CXX_COMPILER) + " -x c++ -std=c++11 -pedantic-errors"},
                     {std::string(QX_CXX_COMPILER) + " -x c++ -std=c++17"}};
    for (const Unit& u : units) {
        hosttest::writeText(dir / "unit.src", std::string(u.includes) + "int main(void) { return 0; }\n");
        for (const Compiler& c : compilers) {
            SCOPED_TRACE(c.command + "\n" + u.includes);
            // Compiles without linking, as the unit calls nothing. -Werror turns a mere warning
            // from a header into a status that is not 0.
            const hosttest::Run r =
                run(c.command + " -Wall -Wextra -Werror" + compileFlags() + " -c " + quote(dir / "unit.src") +
                    " -o " + quote(dir / "unit.o"));
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
}

// What a Windows host includes is valid C and C++ there too (the Windows
// branch of the headers, with the system's own declarations), where a
// mingw-w64 compiler is installed.
TEST(PublicHeaders, CompileForWindowsInCAndCxx) {
    const std::string gcc = "i686-w64-mingw32-gcc-posix", gxx = "i686-w64-mingw32-g++-posix";
    // Both compilers are needed, one for each language, so the test is skipped if either is
    // absent.
    if (!qxtest::haveTool(gcc.c_str()) || !qxtest::haveTool(gxx.c_str())) GTEST_SKIP() << "no mingw-w64 compiler";
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The constant is stored in an int16_t and compared with it again, so a definition that does
    // not fit the type would raise a warning and fail under -Werror. The backslashes pass through
    // two levels of escaping: the written source says "C:\\a", which stands for C:\a.
    hosttest::writeText(dir / "unit.src",
                        "#include \"qxdcm32.h\"\n#include \"qxtif32.h\"\n#include \"platform/plathost.h\"\n"
                        "int main(void) {\n"
                        "    char path[16];\n"
                        "    int16_t compression = QXTIF_COMPRESS_PACKBITS;\n"
                        "    return (int)PlatMapPath(\"C:\\\\a\", path, sizeof path) +\n"
                        "           (compression == QXTIF_COMPRESS_PACKBITS);\n"
                        "}\n");
    for (const std::string& c : {gcc + " -x c -std=c11 -pedantic-errors", gxx + " -x c++ -std=c++11 -pedantic-errors"}) {
        SCOPED_TRACE(c);
        // The include paths are written out instead of taken from compileFlags(), which would add
        // the sanitizer flags as well. The unit is compiled but neither linked nor run.
        const hosttest::Run r = run(c + " -Wall -Wextra -Werror -I" + quote(includeDir()) + " -I" +
                                    quote(QX_SOURCE_DIR_DEFAULT) + " -c " + quote(dir / "unit.src") + " -o " +
                                    quote(dir / "unit.o"));
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// The compression getinfo gives for a PackBits page compares equal to the
// name a host wrote it with, in C and in C++, without a warning.
TEST(PublicHeaders, PackBitsPassesAndComparesAsGiven) {
    // TIFF numbers PackBits 32773, which is above the int16_t maximum of 32767 and becomes -32763
    // in that type, so the comparison depends on how the name is defined. The buffer holds a
    // 40-byte header, two palette entries of 4 bytes and two rows of 4 bytes, 56 in all. Each exit
    // status from 1 to 4 names the step that failed.
    const char* const source =
        "#include \"qxtif32.h\"\n"
        "int main(int argc, char** argv) {\n"
        "    int32_t w = 0, h = 0, map = 0;\n"
        "    int16_t comp = 0, pages = 0, bits = 0;\n"
        "    HGLOBAL dib = GlobalAlloc(GHND, 40 + 8 + 4 * 2);\n"
        "    BITMAPINFOHEADER* bi = (BITMAPINFOHEADER*)GlobalLock(dib);\n"
        "    bi->biSize = 40; bi->biWidth = 3; bi->biHeight = 2; bi->biPlanes = 1; bi->biBitCount = 1;\n"
        "    GlobalUnlock(dib);\n"
        "    if (argc < 2) return 1;\n"
        "    if (writetiffiledib(argv[1], QXTIF_COMPRESS_PACKBITS, 1, 0, dib, 0, NULL, 0) != 1) return 2;\n"
        "    if (getinfo(argv[1], 0, &w, &h, &comp, &map, &pages, &bits) != 1) return 3;\n"
        "    GlobalFree(dib);\n"
        "    switch (comp) {\n"
        "        case QXTIF_COMPRESS_PACKBITS: return 0;\n"
        "        default: return 4;\n"
        "    }\n"
        "}\n";
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Compiler {
        std::string command;
    } compilers[] = {{std::string(QX_C_COMPILER) + " -x c -std=c11 -pedantic-errors"},
                     {std::string(QX_CXX_COMPILER) + " -x c++ -std=c++11 -pedantic-errors"}};
    // One source serves both languages, which is why it casts the result of GlobalLock: C++ would
    // refuse the conversion from void* without it.
    hosttest::writeText(dir / "host.src", source);
    for (const Compiler& c : compilers) {
        SCOPED_TRACE(c.command);
        const hosttest::Run built = run(c.command + " -Wall -Wextra -Werror" + compileFlags() + " " +
                                        quote(dir / "host.src") + " -o " + quote(dir / "host") +
                                        linkFlags("QXTIF32"));
        ASSERT_EQ(built.status, 0) << built.output;
        // The second compiler's program writes to the same name. Removing the file first ensures
        // that it reads back its own page and not the one the first program left. In the first
        // round there is nothing to remove, so the result is ignored.
        std::remove((dir / "p.tif").c_str());
        const hosttest::Run ran = run(quote(dir / "host") + " " + quote(dir / "p.tif"));
        EXPECT_EQ(ran.status, 0) << ran.output;
        // The file says PackBits to an independent reader too.
        if (qxtest::haveTool("tiffinfo")) {
            EXPECT_NE(qxtest::runTool("tiffinfo " + quote(dir / "p.tif")).find("PackBits"), std::string::npos);
        }
    }
}

// A C host that takes the address of every declared function links only
// when the library defines each of them; it then calls a few through the
// declared prototypes.
TEST(PublicHeaders, CHostLinksEveryDeclaredFunctionAndCallsThem) {
    // Each call in a body returns its own number when the answer is wrong, so the exit status
    // tells which one failed. returntagname must give 11, the length of "PatientName". The values
    // passed to getinfo start at 7, so finding 0 in them proves that a failed call clears them.
    struct Case {
        const char* header;
        const char* library;
        const char* calls;  // body of a check returning 0 when the calls answer as they should
    } cases[] = {
        {"qxdcm32.h", "QXDCM32",
         "    char name[16] = {0};\n"
         "    HGLOBAL dib = 0;\n"
         "    if (DIBGetVersion() != 0x1000) return 1;\n"
         "    if (returntagname(0x0010, 0x0010, 0, 15, name) != 11 || strcmp(name, \"PatientName\")) return 2;\n"
         "    if (returntagname(0x0010, 0x0010, 3, 15, name) != 0) return 3;\n"
         "    if (readfiledib(\"/nonexistent/a.dcm\", 0, 0, 0, &dib, 0, NULL, 0) != -1 || dib) return 4;\n"
         "    if (handlefromfile(\"/nonexistent/a.dcm\") != 0) return 5;\n"},
        {"qxtif32.h", "QXTIF32",
         "    int32_t w = 7, h = 7, map = 7;\n"
         "    int16_t comp = 7, pages = 7, bits = 7;\n"
         "    HGLOBAL dib = GlobalAlloc(GHND, 40 + 8 + 4 * 2);\n"
         "    BITMAPINFOHEADER* bi = (BITMAPINFOHEADER*)GlobalLock(dib);\n"
         "    bi->biSize = 40; bi->biWidth = 3; bi->biHeight = 2; bi->biPlanes = 1; bi->biBitCount = 1;\n"
         "    if (GetColorsInPalette(bi) != 2) return 1;\n"
         "    GlobalUnlock(dib);\n"
         "    if (getinfo(\"/nonexistent/a.tif\", 0, &w, &h, &comp, &map, &pages, &bits) != -1) return 2;\n"
         "    if (w || h || comp || map || pages || bits) return 3;\n"
         "    {\n"
         "        HGLOBAL wide = DIB1To24(dib);\n"
         "        if (!wide) return 4;\n"
         "        GlobalFree(wide);\n"
         "    }\n"
         "    GlobalFree(dib);\n"},
    };
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string src = std::string("#include <string.h>\n#include \"") + c.header + "\"\n\n" +
                          "typedef void (*anyfn)(void);\nstatic const anyfn all[] = {\n";
        // Taking the address makes the linker resolve each name, even of functions that are never
        // called. The cast to void (*)(void) gives them one common type, and GCC accepts that type
        // for any function without a warning under -Wextra.
        for (const std::string& n : declaredFunctions(c.header)) src += "    (anyfn)" + n + ",\n";
        // The status 100 for a null address stays clear of the small numbers that check() returns.
        src += "};\n\nstatic int check(void) {\n" + std::string(c.calls) +
               "    return 0;\n}\n\nint main(void) {\n    size_t i;\n"
               "    for (i = 0; i < sizeof all / sizeof all[0]; i++)\n        if (!all[i]) return 100;\n"
               "    return check();\n}\n";
        hosttest::writeText(dir / "host.c", src);
        const hosttest::Run built = run(std::string(QX_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror" +
                                        compileFlags() + " " + quote(dir / "host.c") + " -o " +
                                        quote(dir / "host") + linkFlags(c.library));
        // A declared function that the library lacks shows here, as an undefined reference in the
        // linker's output.
        ASSERT_EQ(built.status, 0) << built.output;
        const hosttest::Run ran = run(quote(dir / "host"));
        EXPECT_EQ(ran.status, 0) << ran.output;
    }
}

// Every function a public header declares has a comment of its own, ending
// right above its declaration.
TEST(PublicHeaders, EveryExportHasItsOwnComment) {
    // The same pattern as in declaredFunctions(), but applied to one line at a time. A declaration
    // counts only if the macro, the return type, WINAPI, the name and the parenthesis share a
    // line.
    static const std::regex decl(R"(QX(?:KIT|DCM32|TIF32)_API\s+[A-Za-z_0-9 \*]*?\bWINAPI\s+([A-Za-z_0-9]+)\s*\()");
    for (const char* header : {"qxkit.h", "qxdcm32.h", "qxtif32.h"}) {
        SCOPED_TRACE(header);
        std::istringstream lines(hosttest::readText(includeDir() + "/" + header));
        std::string previous, line;
        bool sectionComment = false;  // the last comment opened is a section's "/* ---- ... */"
        size_t declarations = 0;
        std::set<std::string> bare;
        while (std::getline(lines, line)) {
            const size_t open = line.find("/*");
            // Looks at the 7 characters from the opening on. The answer holds until another
            // comment opens, so it still describes the comment that ends several lines further
            // down.
            if (open != std::string::npos) sectionComment = line.compare(open, 7, "/* ----") == 0;
            std::smatch m;
            if (std::regex_search(line, m, decl)) {
                ++declarations;
                // The size is tested first because size() - 2 would wrap for a shorter line and
                // compare() would throw.
                const bool closesComment =
                    previous.size() >= 2 && previous.compare(previous.size() - 2, 2, "*/") == 0;
                // A declaration directly below another one has that one as its previous line, not
                // the end of a comment, so one comment cannot serve for two functions. A section
                // heading does not count either.
                if (!closesComment || sectionComment) bare.insert(m[1]);
            }
            // Empty lines are not remembered, so a blank line between a comment and its
            // declaration does no harm.
            if (!line.empty()) previous = line;
        }
        // Guards against passing for nothing: if the pattern stopped matching, no function could
        // be found bare.
        EXPECT_GT(declarations, 0u);
        EXPECT_TRUE(bare.empty()) << "no comment of their own:" << joined(bare);
    }
}

// The status names of qxkit.h are what the toolkit answers, and ConvertDib2
// answers 1 without writing *houtdib for a depth it does not convert, in
// both libraries.
TEST(PublicHeaders, StatusNamesAndUnconvertedDepthsAsDeclared) {
    // out starts as the marker 0x7777, so a changed value shows that the call wrote a handle.
    // Among the cases only 8 to 1 bit with a valid pointer may do so. dib8() takes 40 + 1024 + 8 =
    // 1072 bytes: header, 256 palette entries and two rows of 3 pixels padded to 4 bytes. The exit
    // status adds one for each status constant that has another value.
    const char* const source =
        "#include <stdio.h>\n"
        "#include \"@HEADER@\"\n"
        "#define UNTOUCHED ((HGLOBAL)(uintptr_t)0x7777)\n"
        "static HGLOBAL dib8(void) {\n"
        "    HGLOBAL h = GlobalAlloc(GHND, 40 + 4 * 256 + 4 * 2);\n"
        "    BITMAPINFOHEADER* bi = (BITMAPINFOHEADER*)GlobalLock(h);\n"
        "    bi->biSize = 40; bi->biWidth = 3; bi->biHeight = 2; bi->biPlanes = 1; bi->biBitCount = 8;\n"
        "    GlobalUnlock(h);\n"
        "    return h;\n"
        "}\n"
        "int main(void) {\n"
        "    struct { int16_t inres, outres; int nullOut; int16_t status; int written; } cases[] = {\n"
        "        {8, 1, 0, kStatusDone, 1},\n"
        "        {8, 24, 0, kStatusDone, 0},\n"
        "        {8, 8, 0, kStatusDone, 0},\n"
        "        {8, 16, 0, kStatusDone, 0},\n"
        "        {1, 8, 0, kStatusDone, 0},\n"
        "        {16, 1, 0, kStatusNot24Bits, 0},\n"
        "        {24, 8, 0, kStatusNot24Bits, 0},\n"
        "        {8, 1, 1, kStatusReduceFailed, 0},\n"
        "    };\n"
        "    size_t i;\n"
        "    int bad = 0;\n"
        "    HGLOBAL in = dib8();\n"
        "    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {\n"
        "        HGLOBAL out = UNTOUCHED;\n"
        "        int16_t s = ConvertDib2(in, cases[i].nullOut ? NULL : &out, cases[i].inres, cases[i].outres, 0, 0, 0,\n"
        "                                NULL);\n"
        "        if (s != cases[i].status || (out != UNTOUCHED) != cases[i].written) {\n"
        "            printf(\"case %u: status %d\\n\", (unsigned)i, (int)s);\n"
        "            bad = 1;\n"
        "        }\n"
        "        if (out != UNTOUCHED) GlobalFree(out);\n"
        "    }\n"
        "    {\n"
        "        HGLOBAL out = UNTOUCHED;\n"
        "        int16_t s = ReduceDib2((LPBITMAPINFOHEADER)GlobalLock(in), &out, 8, 0, 0, 0, NULL);\n"
        "        GlobalUnlock(in);\n"
        "        if (s != kStatusReduceFailed || out != UNTOUCHED) {\n"
        "            printf(\"ReduceDib2 of 8 bits: status %d\\n\", (int)s);\n"
        "            bad = 1;\n"
        "        }\n"
        "    }\n"
        "    GlobalFree(in);\n"
        "    return bad + (kStatusNoMemory != -86) + (kStatusQuantizerMemory != -91) + (kStatusNoBits != -100);\n"
        "}\n";
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.header);
        // Fills in the header's name, so that the same program is built once against each library
        // and both must give the same answers.
        hosttest::writeText(dir / "host.c", std::regex_replace(source, std::regex("@HEADER@"), c.header));
        const hosttest::Run built = run(std::string(QX_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror -pedantic" +
                                        compileFlags() + " " + quote(dir / "host.c") + " -o " + quote(dir / "host") +
                                        linkFlags(c.library));
        ASSERT_EQ(built.status, 0) << built.output;
        const hosttest::Run ran = run(quote(dir / "host"));
        EXPECT_EQ(ran.status, 0) << ran.output;
    }
}
