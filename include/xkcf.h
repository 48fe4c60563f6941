/* Command-format (PCF) messages: administration commands, their responses and event
 * messages. A message is a header XKCFH followed by its parameter structures. Every field is a
 * 32-bit integer in the machine's byte order (the messages carry encoding 546), except the
 * character data, which is not terminated: its length is in the structure. */
#ifndef XKCF_H
#define XKCF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Structure types. */
#define XKCFT_COMMAND  1
#define XKCFT_RESPONSE 2
#define XKCFT_INTEGER  3
#define XKCFT_STRING   4
#define XKCFT_INTEGER_LIST 5
#define XKCFT_STRING_LIST  6
#define XKCFT_EVENT    7

#define XKCFH_VERSION_1     1
#define XKCFH_STRUC_LENGTH  36
#define XKCFIN_STRUC_LENGTH 16
#define XKCFST_STRUC_LENGTH_FIXED 20 /* without the string */
#define XKCFIL_STRUC_LENGTH_FIXED 16 /* without the values */
#define XKCFSL_STRUC_LENGTH_FIXED 24 /* without the strings */

/* Control of the header. */
#define XKCFC_NOT_LAST 0
#define XKCFC_LAST     1

/* The header at the start of every message. */
typedef struct XKCFH {
  int32_t Type;
  int32_t StrucLength;
  int32_t Version;
  int32_t Command;
  int32_t MsgSeqNumber;  /* within a set of messages, from 1 */
  int32_t Control;       /* XKCFC_LAST for the last message of a set */
  int32_t CompCode;
  int32_t Reason;
  int32_t ParameterCount;
} XKCFH;

/* An integer parameter. */
typedef struct XKCFIN {
  int32_t Type;  /* XKCFT_INTEGER */
  int32_t StrucLength;
  int32_t Parameter;
  int32_t Value;
} XKCFIN;

/* A string parameter: the string follows, padded to a multiple of 4 bytes. */
typedef struct XKCFST {
  int32_t Type;  /* XKCFT_STRING */
  int32_t StrucLength; /* XKCFST_STRUC_LENGTH_FIXED + string length, rounded up to 4 */
  int32_t Parameter;
  int32_t CodedCharSetId;
  int32_t StringLength; /* not rounded */
} XKCFST;

/* An integer-list parameter: Count integers follow. */
typedef struct XKCFIL {
  int32_t Type;  /* XKCFT_INTEGER_LIST */
  int32_t StrucLength; /* XKCFIL_STRUC_LENGTH_FIXED + 4 x Count */
  int32_t Parameter;
  int32_t Count;
} XKCFIL;

/* A string-list parameter: Count strings of StringLength bytes follow (a shorter value filled
 * out with NUL bytes), the whole padded to a multiple of 4 bytes. */
typedef struct XKCFSL {
  int32_t Type;  /* XKCFT_STRING_LIST */
  int32_t StrucLength; /* XKCFSL_STRUC_LENGTH_FIXED + Count x StringLength, rounded up to 4 */
  int32_t Parameter;
  int32_t CodedCharSetId; /* of every string of the list */
  int32_t Count;
  int32_t StringLength;
} XKCFSL;

#ifdef __cplusplus
}
static_assert(sizeof(XKCFIL) == XKCFIL_STRUC_LENGTH_FIXED && offsetof(XKCFIL, Count) == 12,
              "XKCFIL");
static_assert(sizeof(XKCFSL) == XKCFSL_STRUC_LENGTH_FIXED &&
                  offsetof(XKCFSL, CodedCharSetId) == 12 && offsetof(XKCFSL, Count) == 16 &&
                  offsetof(XKCFSL, StringLength) == 20,
              "XKCFSL");
static_assert(sizeof(XKCFH) == XKCFH_STRUC_LENGTH, "XKCFH");
static_assert(sizeof(XKCFIN) == XKCFIN_STRUC_LENGTH, "XKCFIN");
static_assert(sizeof(XKCFST) == XKCFST_STRUC_LENGTH_FIXED, "XKCFST");
#endif

#endif
