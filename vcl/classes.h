// String lists of the class library.
#ifndef VCL_CLASSES_H
#define VCL_CLASSES_H

#include <vector>

#include "vcl/sysutils.h"

class TObject {
public:
    virtual ~TObject() = default;
};

class TStrings : public TObject {
public:
    virtual int Count() const = 0;
    virtual AnsiString Get(int index) const = 0;
    virtual void Put(int index, const AnsiString& s) = 0;
    virtual int Add(const AnsiString& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    // The index of the first item equal to s without regard to case, or -1.
    virtual int IndexOf(const AnsiString& s) const;
    virtual void AddStrings(const TStrings& other);
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class TStringList : public TStrings {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    AnsiString Get(int index) const override;
    void Put(int index, const AnsiString& s) override;
    // A sorted list inserts at the item's place, ordered without case.
    int Add(const AnsiString& s) override;
    // As Add of each in turn; a sorted list merges them in one pass.
    void AddStrings(const TStrings& other) override;
    void Delete(int index) override;
    void Clear() override { items_.clear(); }
    AnsiString operator[](int index) const { return Get(index); }

    bool Sorted = false;

private:
    void check(int index) const;
    std::vector<AnsiString> items_;
};

#endif  // VCL_CLASSES_H
