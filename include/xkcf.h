/* Command-format (PCF) messages: administration commands, their responses and event
 * messages. A message is a header XKCFH followed by its parameter structures. Every field is a
 * 32-bit integer in the machine's byte order (the messages carry encoding 546), except the
 * character data, which is not terminated: its length is in the structure. */
#ifndef XKCF_H
#define XKCF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Structure types. */
#define XKCFT_COMMAND  1
#define XKCFT_RESPONSE 2
#define XKCFT_INTEGER  3
#define XKCFT_STRING   4
#define XKCFT_EVENT    7

#define XKCFH_VERSION_1     1
#define XKCFH_STRUC_LENGTH  36
#define XKCFIN_STRUC_LENGTH 16
#define XKCFST_STRUC_LENGTH_FIXED 20 /* without the string */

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

#ifdef __cplusplus
}
static_assert(sizeof(XKCFH) == XKCFH_STRUC_LENGTH, "XKCFH");
static_assert(sizeof(XKCFIN) == XKCFIN_STRUC_LENGTH, "XKCFIN");
static_assert(sizeof(XKCFST) == XKCFST_STRUC_LENGTH_FIXED, "XKCFST");
#endif

#endif
