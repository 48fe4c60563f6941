/* Internal header for the cluster cache's dump tool: the command block that the tool owns and
 * rfdRepository, which carries out its command, writing every line and asking every question
 * through the block's print function. */
#ifndef XK_REMOTE_REPOSITORY_DUMP_H
#define XK_REMOTE_REPOSITORY_DUMP_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct RFDB;

/* Writes text; with a reply buffer of replySize bytes it also reads one line into it (an empty
 * reply, or the end of input, is no answer). */
typedef void (*rfdPrintFn)(struct RFDB* block, const char* text, char* reply, uint32_t replySize);

typedef struct RFDFILTER {
  uint32_t length; /* characters compared: the field width, or those before an asterisk */
  char value[48];
} RFDFILTER;

/* The commands; any other is answered "Command not supported.". */
enum {
  rfdCONNECT = 1, rfdDISCONNECT = 2, rfdSUMMARY = 3, rfdENUM_CLQ = 4, rfdENUM_CLSUB = 5,
  rfdENUM_CLQMGR = 6, rfdDUMP_CLQ = 7, rfdDUMP_CLSUB = 8, rfdDUMP_CLQMGR = 9,
  rfdDUMP_FREE_CHAIN = 10, rfdDUMP_REGISTRATIONS = 11, rfdDUMP_AREA = 12, rfdSET_FILTERS = 13,
  rfdSET_DETAIL = 14, rfdCHECK_CONSISTENCY = 15, rfdDUMP_ALL = 16, rfdBROWSE_XMITQ = 17
};

/* Output options: the summary's storage rows as percentages of the used space, or of the
 * cache's size. */
enum { rfdO_PERCENT = 0x1, rfdO_OF_CACHE = 0x2 };

/* Filter flags. */
enum { rfdF_QMNAME = 0x1, rfdF_UUID = 0x2, rfdF_CHANNEL = 0x4, rfdF_CLUSTER = 0x8, rfdF_QUEUE = 0x10,
       rfdF_ACTIVE = 0x20 };
/* Detail flags. */
enum { rfdD_FLAGS = 0x1, rfdD_UUID = 0x2, rfdD_QMNAME = 0x4, rfdD_OFFSETS = 0x8, rfdD_TIMES = 0x10,
       rfdD_QUEUE = 0x20, rfdD_CHANNEL = 0x40, rfdD_STATE = 0x80, rfdD_CLUSTER = 0x100,
       rfdD_ATTRIBUTES = 0x200, rfdD_DESCRIPTION = 0x400 };

typedef struct RFDB {
  uint32_t version; /* 1 */
  uint32_t output;
  rfdPrintFn print;
  int32_t hconn;
  struct RWRK* context;
  void* cache;      /* the cache handle of the tool's attachment */
  uint32_t command;
  uint32_t detail;
  uint32_t filters;
  RFDFILTER qmgrName;
  RFDFILTER identifier;
  RFDFILTER channel; /* 20 characters of the value are used */
  RFDFILTER cluster;
  RFDFILTER queue;
  uint32_t flagMask;
  const void* pointer; /* the queue-manager name for the connect (up to 48 characters, ended by
                        * a null when shorter); the object record for the single dumps; the
                        * output file's name (or null) for the area dump */
  uint32_t areaOffset; /* of the area dump; read as signed, a negative one is asked for */
  int32_t areaLength;  /* -1: a default, asked for */
} RFDB;

/* 0, or a reason code; a block of another version or an unknown command is answered with a
 * line and 0. */
xecReturnCode rfdRepository(RFDB* block);

XCS_END_C

#endif
