// The names a folder search's mask matches, by the rules of Windows' file
// search: before matching, '?' becomes a question mark that also matches
// nothing before a point or at the end of the name, '*' before a point a
// star that stops short of the name's last point, and a point before '?',
// '*' or at the end of the mask a point that also matches the end of the
// name. So "pre*.*" matches "pre" and "noext.*" matches "noext", and
// "*.*" matches every name. Letters compare without regard to case.
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/internal.h"

namespace plat {

namespace {

enum Kind : char { Literal, Star, DosStar, DosQuestion, DosDot };

struct Token {
    Kind kind;
    char c;
};

std::vector<Token> tokensOf(const char* mask) {
    std::vector<Token> out;
    for (const char* p = mask; *p; ++p) {
        if (*p == '?') out.push_back({DosQuestion, 0});
        else if (*p == '*') out.push_back({p[1] == '.' ? DosStar : Star, 0});
        else if (*p == '.' && (p[1] == '?' || p[1] == '*' || p[1] == '\0')) out.push_back({DosDot, 0});
        else out.push_back({Literal, *p});
    }
    return out;
}

bool sameLetter(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

class Matcher {
public:
    Matcher(const char* name, const std::vector<Token>& tokens)
        : name_(name), n_(std::strlen(name)), t_(tokens), failed_((t_.size() + 1) * (n_ + 1), 0) {
        const char* dot = std::strrchr(name, '.');
        lastDot_ = dot ? static_cast<size_t>(dot - name) : n_;
    }
    // Whether name from i on matches the tokens from k on; failures are
    // remembered, so that stars cost no more than the table's size.
    bool match(size_t i, size_t k) {
        char& failed = failed_[k * (n_ + 1) + i];
        if (failed) return false;
        bool ok = step(i, k);
        if (!ok) failed = 1;
        return ok;
    }

private:
    bool step(size_t i, size_t k) {
        if (k == t_.size()) return i == n_;
        const Token& t = t_[k];
        switch (t.kind) {
            case Literal:
                return i < n_ && sameLetter(name_[i], t.c) && match(i + 1, k + 1);
            case Star:
                for (size_t j = i; j <= n_; ++j)
                    if (match(j, k + 1)) return true;
                return false;
            case DosStar: {
                // Any run that does not take the name's last point.
                const size_t end = lastDot_ >= i ? lastDot_ : n_;
                for (size_t j = i; j <= end; ++j)
                    if (match(j, k + 1)) return true;
                return false;
            }
            case DosQuestion: {
                if (i < n_ && name_[i] != '.') return match(i + 1, k + 1);
                // At a point or at the end: the run of question marks matches nothing.
                size_t after = k;
                while (after < t_.size() && t_[after].kind == DosQuestion) ++after;
                return match(i, after);
            }
            case DosDot:
                if (i == n_) return match(i, k + 1);
                return name_[i] == '.' && match(i + 1, k + 1);
        }
        return false;
    }

    const char* name_;
    size_t n_;
    const std::vector<Token>& t_;
    std::vector<char> failed_;
    size_t lastDot_;
};

}  // namespace

bool maskMatches(const char* name, const char* mask) {
    if (std::strcmp(mask, "*") == 0 || std::strcmp(mask, "*.*") == 0) return true;
    const std::vector<Token> tokens = tokensOf(mask);
    return Matcher(name, tokens).match(0, 0);
}

}  // namespace plat
