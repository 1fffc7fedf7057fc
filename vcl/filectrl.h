// The folder controls of the class library: a folder list over the file
// system, in the Windows form, and a drive box bound to it.
#ifndef VCL_FILECTRL_H
#define VCL_FILECTRL_H

#include "vcl/controls.h"

// Shows the folder's path from the drive's root down, one item per level,
// then the folders in it. A click selects an item; opening an item (a double
// click, or OpenCurrent) makes its folder the current one.
class TDirectoryListBox : public TWinControl {
public:
    // Starts in the process's working folder.
    explicit TDirectoryListBox(TComponent* owner);
    // The folder in the Windows form, without a trailing backslash but for a
    // root ("C:\\").
    AnsiString Directory() const { return directory_; }
    // Throws Exception when the name is no existing folder.
    void SetDirectory(const AnsiString& folder);
    int Count() const { return static_cast<int>(paths_.size()); }
    AnsiString Item(int index) const { return names_.at(static_cast<size_t>(index)); }
    AnsiString ItemPath(int index) const { return paths_.at(static_cast<size_t>(index)); }
    int ItemLevel(int index) const { return levels_.at(static_cast<size_t>(index)); }
    // The item of the current folder.
    int CurrentIndex() const { return current_; }
    int ItemIndex = -1;
    // Opens the selected item.
    void OpenCurrent();
    void DblClick() { OpenCurrent(); }

private:
    void fill();
    AnsiString directory_;
    std::vector<AnsiString> names_, paths_;
    std::vector<int> levels_;
    int current_ = -1;
};

class TDriveComboBox : public TWinControl {
public:
    explicit TDriveComboBox(TComponent* owner);
    TDirectoryListBox* DirList = nullptr;
    // The lower-case letter of the bound list's drive ('c' without one).
    char Drive() const;
};

#endif  // VCL_FILECTRL_H
