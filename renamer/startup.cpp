// Zenrolt's start-up block.
#include "renamer/startup.h"

#include <cstdio>

#include "renamer/dmod.h"
#include "renamer/filedirdlg.h"
#include "renamer/infodlg.h"
#include "renamer/mainform.h"

// Creates the forms, runs the message loop and takes the forms down again. RunZenrolt joins these
// steps and creates no form when initialization throws.
void CreateZenroltForms() {
    Application->CreateForm(Form1);
    Application->CreateForm(DataModule1);
    Application->CreateForm(InfoDlg1);
    Application->CreateForm(FileDirDlg1);
}

void DestroyZenroltForms() {
    Application->DestroyForms();
    // Cleared after DestroyForms so that no global is left pointing at a freed form.
    Form1 = nullptr;
    DataModule1 = nullptr;
    InfoDlg1 = nullptr;
    FileDirDlg1 = nullptr;
}

int RunZenrolt() {
    try {
        Application->Initialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zenrolt: %s\n", e.what());
        return 2;
    }
    CreateZenroltForms();
    Application->Run();
    DestroyZenroltForms();
    return 0;
}
