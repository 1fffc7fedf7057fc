// Helpers shared by the stream and attribute tests.
#ifndef DICOM_ATTRIBUTES_TEST_STREAMS_H
#define DICOM_ATTRIBUTES_TEST_STREAMS_H

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <streambuf>
#include <string>

namespace streamtest {

// A file buffer that counts what the file itself is asked: moves and reads.
class CountingFile : public std::filebuf {
public:
    int moves = 0, reads = 0;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        ++moves;
        return std::filebuf::seekoff(off, dir, which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        ++moves;
        return std::filebuf::seekpos(pos, which);
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        ++reads;
        return std::filebuf::xsgetn(s, n);
    }
    int_type underflow() override {
        ++reads;
        return std::filebuf::underflow();
    }
};

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

// An input like a pipe: it hands out its bytes a few at a time and cannot seek.
class PipeBuffer : public std::streambuf {
    std::string data;
    std::size_t pos = 0;
    char chunk[5];

protected:
    int_type underflow() override {
        if (pos >= data.size()) return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(sizeof chunk, data.size() - pos);
        data.copy(chunk, n, pos);
        pos += n;
        setg(chunk, chunk, chunk + n);
        return traits_type::to_int_type(chunk[0]);
    }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

public:
    explicit PipeBuffer(std::string d) : data(std::move(d)) {}
};

}  // namespace streamtest

#endif  // DICOM_ATTRIBUTES_TEST_STREAMS_H
