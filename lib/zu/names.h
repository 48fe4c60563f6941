/* Internal header of the command programs: queue-manager names in their 48-character
 * blank-padded fields, their checks and their conversions to and from strings. */
#ifndef XK_ZU_NAMES_H
#define XK_ZU_NAMES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define zutQM_FIELD_LENGTH 48
#define zutRC_INVALID_NAME 0x10805202u

/* 0 for a valid name; zutRC_INVALID_NAME otherwise. wildcardPosition gets the position of
 * the '*' that ends the name, or -1. */
xecReturnCode zutCheckValidName(const char* field, int emptyAllowed, int wildcardAllowed,
                                int* wildcardPosition);
/* zutCheckValidName with the empty name allowed; a bad name gives completion code 2 and
 * reason 2058. */
void zutCheckQMName(const char* field, int32_t* completionCode, int32_t* reason);
/* True when the field holds only blanks up to its end or its first NUL. */
int zutIsItBlank(const char* field);
/* out holds length + 1 bytes. */
void zutCvtXKName2Str(const char* field, char* out, uint32_t length);
void zutCvtXKNameFromStr(const char* string, char* field, uint32_t length);
void zutCvtXKUser2Str(const char* field, char* out, uint32_t length);
void zutBlankPad(char* field, uint32_t length);

XCS_END_C

#endif
