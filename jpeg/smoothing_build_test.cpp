// The row smoothing is built only against the headers it was written for,
// and taken only with the library it was built for: a small compressor
// program built here from smoothing.cpp against copies of the installed
// headers, some of them altered, and run with a preloaded stand-in that
// makes the loaded library's error manager answer as another release.
#include "jpeg/smoothing.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <regex>
#include <string>

#include "tests/hosts/hosttools.h"

namespace {

using hosttest::quote;
using hosttest::run;

const char* const kHeaders[] = {"jpeglib.h", "jconfig.h", "jmorecfg.h", "jerror.h", "jpegint.h"};

// Starts a compressor with smoothing on, offers it the step, compresses one
// picture and prints "taken" or "library".
const char* const kCompressor =
    "#include <cstdio>\n"
    "#include <cstdlib>\n"
    "#include \"jpeg/smoothing.h\"\n"
    "int main() {\n"
    "    jpeg_compress_struct c;\n"
    "    jpeg_error_mgr e;\n"
    "    c.err = jpeg_std_error(&e);\n"
    "    jpeg_create_compress(&c);\n"
    "    unsigned char* out = nullptr;\n"
    "    unsigned long size = 0;\n"
    "    jpeg_mem_dest(&c, &out, &size);\n"
    "    c.image_width = 16;\n"
    "    c.image_height = 16;\n"
    "    c.input_components = 3;\n"
    "    c.in_color_space = JCS_RGB;\n"
    "    jpeg_set_defaults(&c);\n"
    "    c.smoothing_factor = 10;\n"
    "    jpeg_start_compress(&c, TRUE);\n"
    "    const bool taken = qxjpeg::useRowSmoothing(&c);\n"
    "    unsigned char pixels[16 * 3] = {0};\n"
    "    JSAMPROW row = pixels;\n"
    "    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, &row, 1);\n"
    "    jpeg_finish_compress(&c);\n"
    "    jpeg_destroy_compress(&c);\n"
    "    std::free(out);\n"
    "    std::printf(\"%s\\n\", taken ? \"taken\" : \"library\");\n"
    "    return 0;\n"
    "}\n";

// The error manager of the real library with one message replaced (index
// SHIM_INDEX, text SHIM_TEXT) or, with SHIM_MORE, one message more.
const char* const kShim =
    "#define _GNU_SOURCE\n"
    "#include <dlfcn.h>\n"
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "#include <jpeglib.h>\n"
    "static const char* table[1024];\n"
    "struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) {\n"
    "    struct jpeg_error_mgr* (*real)(struct jpeg_error_mgr*);\n"
    "    *(void**)&real = dlsym(RTLD_NEXT, \"jpeg_std_error\");\n"
    "    real(err);\n"
    "    memcpy(table, err->jpeg_message_table, sizeof *table * (size_t)(err->last_jpeg_message + 1));\n"
    "    if (SHIM_INDEX >= 0) table[SHIM_INDEX] = SHIM_TEXT;\n"
    "    if (SHIM_MORE) table[++err->last_jpeg_message] = \"another message\";\n"
    "    err->jpeg_message_table = table;\n"
    "    return err;\n"
    "}\n";

// The folder of each installed header, as the compiler finds them.
std::string installedHeader(const std::string& dependencies, const std::string& name) {
    std::smatch m;
    const std::regex path("(/[^ \\\\\n]*/)" + std::regex_replace(name, std::regex("\\."), "\\.") + "\\b");
    return std::regex_search(dependencies, m, path) ? m[1].str() + name : std::string();
}

class RowSmoothingBuild : public ::testing::Test {
protected:
    void SetUp() override { copyHeaders(); }

    // Copies of the installed headers, and the compressor's source.
    void copyHeaders() {
        ASSERT_FALSE(dir_.path().empty());
        const hosttest::Run deps =
            run("printf '#include <jpeglib.h>\\n#include <jerror.h>\\n#include <jpegint.h>\\n' | " +
                std::string(QX_CXX_COMPILER) + " -M -x c++ -");
        if (deps.status != 0) GTEST_SKIP() << "the library's module interface is not installed";
        for (const char* h : kHeaders) {
            const std::string from = installedHeader(deps.output, h);
            ASSERT_FALSE(from.empty()) << h << " not in " << deps.output;
            hosttest::writeText(dir_ / h, hosttest::readText(from));
        }
        hosttest::writeText(dir_ / "compressor.cpp", kCompressor);
    }

    // Replaces the first match of pattern in the copy of header.
    void alter(const char* header, const std::string& pattern, const std::string& replacement) {
        const std::string text = hosttest::readText(dir_ / header);
        const std::string changed =
            std::regex_replace(text, std::regex(pattern), replacement, std::regex_constants::format_first_only);
        ASSERT_NE(changed, text) << header << ": no " << pattern;
        hosttest::writeText(dir_ / header, changed);
    }

    // Builds the compressor against the copies.
    hosttest::Run build() {
        return run(std::string(QX_CXX_COMPILER) + " -std=c++17 -O1 -I" + quote(dir_.path()) + " -I" +
                   quote(QX_SOURCE_DIR_DEFAULT) + " " + quote(std::string(QX_SOURCE_DIR_DEFAULT) + "/jpeg/smoothing.cpp") +
                   " " + quote(dir_ / "compressor.cpp") + " -o " + quote(dir_ / "compressor") + " -ljpeg");
    }

    hosttest::Run compress(const std::string& preload = "") {
        return run((preload.empty() ? "" : "LD_PRELOAD=" + quote(preload) + " ") + quote(dir_ / "compressor"));
    }

    hosttest::ScratchDir dir_;
};

TEST_F(RowSmoothingBuild, BuiltOnlyForTheHeadersItWasWrittenFor) {
    if (!QX_ROW_SMOOTHING) GTEST_SKIP() << "the installed headers are not those the step was written for";
    struct Case {
        const char* what;
        const char* header;  // null: as installed
        const char* pattern;
        const char* replacement;
        const char* refusal;  // the build's complaint, or null: it builds and the library smooths
    } cases[] = {
        {"as installed", nullptr, "", "", nullptr},
        {"a later release", "jconfig.h", "(LIBJPEG_TURBO_VERSION_NUMBER\\s+)\\d+", "${1}3000004", nullptr},
        {"an earlier release", "jconfig.h", "(LIBJPEG_TURBO_VERSION_NUMBER\\s+)\\d+", "${1}2000006", nullptr},
        {"another library", "jconfig.h", "#define LIBJPEG_TURBO_VERSION_NUMBER[^\n]*", "", nullptr},
        {"the downsampler with a member more", "jpegint.h", "struct jpeg_downsampler \\{",
         "struct jpeg_downsampler {\n  void* added;", "downsampler layout"},
        {"the component with a member more", "jpeglib.h", "  int component_index;",
         "  int added;\n  int component_index;", "component layout"},
        {"the compressor with a member more", "jpeglib.h", "  int smoothing_factor;",
         "  int added;\n  int smoothing_factor;", "compressor layout"},
        {"a message more", "jerror.h", "\n#ifdef JMAKE_ENUM_LIST\n\n  JMSG_LASTMSGCODE",
         "\nJMESSAGE(JWRN_ADDED, \"added\")\n#ifdef JMAKE_ENUM_LIST\n\n  JMSG_LASTMSGCODE", "message table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copyHeaders();
        if (c.header) alter(c.header, c.pattern, c.replacement);
        const hosttest::Run built = build();
        if (c.refusal) {
            EXPECT_NE(built.status, 0) << "built";
            EXPECT_NE(built.output.find(c.refusal), std::string::npos) << built.output;
            continue;
        }
        ASSERT_EQ(built.status, 0) << built.output;
        const hosttest::Run ran = compress();
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, c.header ? "library\n" : "taken\n");
    }
}

TEST_F(RowSmoothingBuild, TakenOnlyWithTheLibraryItWasBuiltFor) {
    if (!QX_ROW_SMOOTHING) GTEST_SKIP() << "the installed headers are not those the step was written for";
    const hosttest::Run built = build();
    ASSERT_EQ(built.status, 0) << built.output;
    hosttest::writeText(dir_ / "shim.c", kShim);
    struct Case {
        const char* what;
        int index;
        const char* text;
        bool more;
        const char* expected;
    } cases[] = {
        {"its own messages", -1, "", false, "taken\n"},
        {"a release with a message more", -1, "", true, "library\n"},
        {"the libjpeg 8 interface", JMSG_VERSION, "8d  15-Jan-2012", false, "library\n"},
        {"the reference libjpeg", JMSG_COPYRIGHT, "Copyright (C) 1998, Thomas G. Lane", false, "library\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string defines = " -DSHIM_INDEX=" + std::to_string(c.index) + " '-DSHIM_TEXT=\"" + c.text +
                                    "\"' -DSHIM_MORE=" + (c.more ? "1" : "0");
        const hosttest::Run shim = run(std::string(QX_C_COMPILER) + " -shared -fPIC" + defines + " " +
                                       quote(dir_ / "shim.c") + " -o " + quote(dir_ / "shim.so") + " -ldl");
        ASSERT_EQ(shim.status, 0) << shim.output;
        const hosttest::Run ran = compress(dir_ / "shim.so");
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, c.expected);
    }
    // Without the stand-in the library is the one it was built for.
    EXPECT_EQ(compress().output, "taken\n");
}

}  // namespace
