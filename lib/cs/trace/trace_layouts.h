/* Internal header for every subsystem: the byte layouts of trace files and of the trace
 * control segment.
 *
 * The trace formatter reads trace files and the trace commands write the control segment, so
 * both are exact byte images: words in the machine's native byte order (little-endian on the
 * supported processor), no padding. Records start on 4-byte boundaries. */
#ifndef XK_CS_TRACE_LAYOUTS_H
#define XK_CS_TRACE_LAYOUTS_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Top 12 bits of the first word of every record. */
#define xtrHOOK_ID_FLOW 0x30Du    /* entry, exit and start records */
#define xtrHOOK_ID_EVENT 0x30Eu   /* data, text and message records */
/* Hook words of data records, before the length is OR-ed in. */
#define xtrHOOK_DATA 0x30E70000u
#define xtrHOOK_MESSAGE 0x30E50000u
/* Hook constants as the callers pass them (only the top 12 bits reach the file). */
#define xtrHOOK_ENTRY(type) (0x30D30000u | (uint32_t)(type) << 8)
#define xtrHOOK_EXIT(type) (0x30D50000u | (uint32_t)(type) << 8)

/* The most data one data record carries; longer areas go into successive records. */
#define xtrMAX_DATA 4000u
/* Data up to this size is assembled on the writer's stack. */
#define xtrSTACK_DATA 1024u

/* Record types: the top byte of the second word. */
enum {
  xtrTYPE_API_ENTRY = 0x00,
  xtrTYPE_CEI_ENTRY = 0x01,
  xtrTYPE_FNC_ENTRY = 0x02,
  xtrTYPE_API_EXIT = 0x03,
  xtrTYPE_CEI_EXIT = 0x04,
  xtrTYPE_FNC_EXIT = 0x05,
  xtrTYPE_TEXT = 0x06,
  xtrTYPE_DATA = 0x07,
  xtrTYPE_MESSAGE = 0x0E,
  xtrTYPE_0F = 0x0F,
  xtrTYPE_MESSAGE_TEXT1 = 0x10,
  xtrTYPE_MESSAGE_TEXT2 = 0x11,
  xtrTYPE_MESSAGE_TEXT3 = 0x12,
  xtrTYPE_COMM_SENT = 0x13,
  xtrTYPE_COMM_RECEIVED = 0x14,
  xtrTYPE_START = 0x15,
  xtrTYPE_TEXT_API = 0x16,
  xtrTYPE_DATA_API = 0x17,
  xtrTYPE_18 = 0x18,
  xtrTYPE_19 = 0x19,
  xtrTYPE_PARMS = 0x1A,        /* detail level 0 */
  xtrTYPE_PARMS_DETAIL = 0x1B, /* detail level 2 */
  xtrTYPE_PARMS_ENTRY = 0x1C,  /* detail level 1 */
  xtrTYPE_COMM_HEADER = 0x1D
};

/* Entry, exit, start and message records: eight words. */
typedef struct xtrHookRecord {
  uint32_t hookWord; /* hook id << 20 | 0xE << 16 | 24 (the bytes after the first two words) */
  uint32_t typeWord; /* type << 24 | component (8 bits) << 16 | function (16 bits) */
  uint32_t seconds;
  uint32_t microseconds;
  uint32_t d1; /* entry: caller's data word; exit: return code; message: probe */
  uint32_t d2; /* process id; message: the return code reported */
  uint32_t d3; /* thread number; message: first numeric insert */
  uint32_t d4; /* entry: depth before the push; exit: depth after the pop; message: arith2 */
} xtrHookRecord;
static_assert(sizeof(xtrHookRecord) == 32, "hook record");
static_assert(offsetof(xtrHookRecord, seconds) == 8 && offsetof(xtrHookRecord, d1) == 16 &&
                  offsetof(xtrHookRecord, d4) == 28,
              "hook record offsets");

/* Texts, data, parameters and channel flows: this header, n data bytes, zero padding to a
 * multiple of 4. The low 16 bits of the hook word are n + 8 (padding not counted). */
typedef struct xtrDataHeader {
  uint32_t hookWord;
  uint32_t typeWord;
  uint32_t seconds;
  uint32_t microseconds;
} xtrDataHeader;
static_assert(sizeof(xtrDataHeader) == 16 && offsetof(xtrDataHeader, microseconds) == 12,
              "data record header");

/* One slot of the trace control segment: which subpool it traces and how. */
typedef struct xtrControlSlot {
  char subpoolName[56]; /* NUL-terminated; empty marks a free slot */
  uint32_t classMask;
  uint32_t maxFileSize; /* bytes, 0 for no limit */
  uint32_t wrapWord;    /* generation: a process that has seen less starts a new file */
} xtrControlSlot;
static_assert(sizeof(xtrControlSlot) == 68 && offsetof(xtrControlSlot, classMask) == 56 &&
                  offsetof(xtrControlSlot, wrapWord) == 64,
              "trace control slot");

#define xtrCONTROL_EYECATCHER "XTTS"
#define xtrCONTROL_SLOTS 9

/* The trace control segment "XTTS": System V shared memory of 1108 bytes. */
typedef struct xtrControlSegment {
  char eyeCatcher[4];    /* "XTTS" */
  uint32_t earlyMask;    /* OR-ed into the class mask of every process */
  uint32_t reserved1;
  xtrControlSlot slot[xtrCONTROL_SLOTS];
  uint8_t reserved2[484];
} xtrControlSegment;
static_assert(sizeof(xtrControlSegment) == 1108, "trace control segment");
static_assert(offsetof(xtrControlSegment, slot) == 12 &&
                  offsetof(xtrControlSegment, slot[8].wrapWord) == 76 + 68 * 8 &&
                  offsetof(xtrControlSegment, reserved2) == 624,
              "trace control segment offsets");

XCS_END_C

#endif
