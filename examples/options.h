/* The example hosts' command-line numbers and messages. */
#ifndef EXAMPLES_OPTIONS_H
#define EXAMPLES_OPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The program's name, which every message starts with. */
extern const char* optProgram;

/* The whole of text as a decimal number from min to max in *value: 0; else
   -1 with a message naming the option, the text and the range. */
int optNumber(const char* option, const char* text, long min, long max, int* value);

#ifdef __cplusplus
}
#endif

#endif
