// Zenrolt's start-up: its forms created in order, the message loop.
#ifndef RENAMER_STARTUP_H
#define RENAMER_STARTUP_H

// Creates the main window, the data module, the progress window and the
// folder dialog, in this order, into their global instances.
void CreateZenroltForms();
// Frees them and clears the global instances.
void DestroyZenroltForms();
// The program: connects to the display, creates the forms and runs the
// message loop until the main window closes. A missing display is reported
// on the standard error stream with the result 2.
int RunZenrolt();

#endif  // RENAMER_STARTUP_H
