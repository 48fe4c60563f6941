/* Internal header for every subsystem: the option parser of the command programs.
 *
 * getopt without its own messages; after each call the parser's state is copied into the
 * exported globals. Meant for a program's single thread. */
#ifndef XK_CS_OPTION_PARSER_H
#define XK_CS_OPTION_PARSER_H

#include "cs_types.h"

XCS_BEGIN_C

extern int xugoptind;
extern int xugoptopt;
extern char* xugoptarg;

/* The option character as getopt returns it. */
int xugGetOpt(int argc, char* const argv[], const char* options);
int xugGetOpt2(int argc, char* const argv[], const char* options);

XCS_END_C

#endif
