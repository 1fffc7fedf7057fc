// Generated UIDs: their parts, their length limit and uniqueness across processes.
#include "dicom/attributes/uid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds a UID from a kind digit (1 to 5) and numbers, as the writer's classes do.
class TestUID : public GeneratedUID {
public:
    // The setters append to the text at once, so the kind has to be set before the numbers. A kind
    // outside 1 to 5 adds no component.
    TestUID(int kind, std::vector<unsigned int> numbers, const char* stamp = nullptr)
        : GeneratedUID(stamp) {
        switch (kind) {
            case 1: setSOPInstance(); break;
            case 2: setStudyInstance(); break;
            case 3: setSeriesInstance(); break;
            case 4: setFrameOfReference(); break;
            case 5: setDirInstance(); break;
        }
        for (unsigned int n : numbers) setUnsigned(n);
    }
};

// Copies the text into a std::string before uid is destroyed, because the destructor frees the
// characters.
std::string make(int kind, std::vector<unsigned int> numbers, const char* stamp = nullptr) {
    TestUID uid(kind, numbers, stamp);
    return std::string(static_cast<char*>(uid));
}

// A valid UID: digits and single dots, no empty component, no leading zero
// in a component of more than one digit, at most 64 characters.
bool isValidUID(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    size_t start = 0;
    while (true) {
        size_t dot = uid.find('.', start);
        std::string part = uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part catches a leading, trailing or doubled dot: in "1..2" the second search
        // starts at index 2 and finds a dot right there.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
        // A lone "0" passes, while "05" does not.
        if (part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

TEST(GeneratedUID, WithStampTheTextIsRootKindNumbersAndStamp) {
    struct Case {
        int kind;
        std::vector<unsigned int> numbers;
        const char* stamp;
        const char* uid;
    } cases[] = {
        {1, {1, 2, 3}, "42", "0.0.0.0.1.1.2.3.42"},
        {2, {7}, "42", "0.0.0.0.2.7.42"},
        {3, {0, 65535}, "9", "0.0.0.0.3.0.65535.9"},
        {4, {1, 1}, "1.2", "0.0.0.0.4.1.1.1.2"},
        {5, {}, "17", "0.0.0.0.5.17"},
        {0, {}, "42", "0.0.0.0.42"},
    };
    // In the third case the root is followed by .3 for the kind, .0 and .65535 for the numbers and
    // .9 for the stamp.
    for (const Case& c : cases) EXPECT_EQ(make(c.kind, c.numbers, c.stamp), c.uid);
}

TEST(GeneratedUID, WithoutStampTheClockFollowsAndMakesItUnique) {
    std::string prefix = "0.0.0.0.1.1.2.3.";
    std::set<std::string> seen;
    // Many of these fall within the same second and share a process id, so the count has to tell
    // them apart.
    for (int i = 0; i < 2000; ++i) {
        std::string uid = make(1, {1, 2, 3});
        ASSERT_EQ(uid.compare(0, prefix.size(), prefix), 0) << uid;
        ASSERT_TRUE(isValidUID(uid)) << uid;
        ASSERT_TRUE(seen.insert(uid).second) << "repeated " << uid;
    }
    // The first component after the numbers is the clock in seconds.
    std::string first = *seen.begin();
    // The conversion stops at the dot after the clock, so the process id and count are not read.
    long long seconds = std::stoll(first.substr(prefix.size()));
    EXPECT_GT(seconds, 1000000000LL);
}

TEST(GeneratedUID, UniqueAcrossProcesses) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child inherits the counter's value, so both processes issue the same count, probably in
    // the same second, and the process id makes the difference.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string uid = make(2, {1});
        ssize_t written = write(fds[1], uid.c_str(), uid.size());
        // Leaves without running the exit handlers and stream flushes that the child inherited
        // from the test program.
        _exit(written == ssize_t(uid.size()) ? 0 : 1);
    }
    // While the parent held this end open, its read loop would not see the end of the data.
    close(fds[1]);
    std::string mine = make(2, {1});
    char buf[128] = {};
    ssize_t got = 0, n;
    while ((n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) got += n;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string theirs(buf, size_t(got));
    EXPECT_TRUE(isValidUID(theirs)) << theirs;
    EXPECT_NE(theirs, mine);
}

TEST(GeneratedUID, EmptyStampCountsAsNone) {
    std::string uid = make(2, {7}, "");
    EXPECT_TRUE(isValidUID(uid)) << uid;
    // This is the text that an empty stamp would give if it were appended like any other.
    EXPECT_NE(uid, "0.0.0.0.2.7.");
    EXPECT_NE(uid, make(2, {7}, ""));
}

TEST(GeneratedUID, LongestRequestsStayWithin64Characters) {
    // The writer's largest request: three 16-bit numbers.
    std::string uid = make(1, {65535, 65535, 65535});
    // Root and kind take 9 characters, the numbers 18 and a ten-digit clock 11, which leaves 26
    // for the process id and count.
    EXPECT_TRUE(isValidUID(uid)) << uid;
    // Larger numbers give up the clock before the length limit.
    std::string longer = make(1, {UINT_MAX, UINT_MAX, UINT_MAX});
    // Here the numbers take 33, so 42 are used before the stamp. With an 11-character clock, the
    // process id and count may take 11 with their dots; if they need more, the clock is dropped.
    EXPECT_TRUE(isValidUID(longer)) << longer;
    EXPECT_NE(longer, make(1, {UINT_MAX, UINT_MAX, UINT_MAX}));
}

TEST(GeneratedUID, TextBelongsToTheObject) {
    TestUID uid(3, {4}, "5");
    // The pointer is not deleted here, since uid frees it.
    char* text = uid;
    EXPECT_STREQ(text, "0.0.0.0.3.4.5");
}

TEST(GeneratedUIDDeathTest, SecondConversionIsAProgrammingError) {
    // The first conversion stores the text, so the second fails the assertion that none is stored
    // yet. The pattern matches the asserted expression in the message.
    EXPECT_DEATH(
        {
            TestUID uid(1, {}, "1");
            (void)static_cast<char*>(uid);
            (void)static_cast<char*>(uid);
        },
        "!string");
}

}  // namespace
