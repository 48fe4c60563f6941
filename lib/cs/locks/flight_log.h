/* Internal header for every subsystem: the lock flight log.
 *
 * A cheap machine-wide diagnostic log of the lock services: numbered one-line records
 * appended to one file by any process. An outside tool switches it on and names the file in a
 * small System V segment shared by all processes; nothing in the library writes those
 * control fields. Callers may test *xllfLogitFlagsP before they format anything. */
#ifndef XK_CS_FLIGHT_LOG_H
#define XK_CS_FLIGHT_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define xllFLOGIT_KEY 0x61646477
#define xllFLOGIT_EYE "XcSl"
#define xllFLOGIT_TIME 0x1u     /* option: each record carries the time */
#define xllFLOGIT_NO_HELLO 0x2u /* option: no "Hello" record */

typedef struct xllFlogitSegment {
  char eye[4];
  uint32_t sequence;   /* of the last record */
  uint32_t generation; /* changed whenever the file name is */
  uint32_t options;
  uint32_t on;
  int32_t countDown;   /* records to the next time stamp */
  uint32_t busy;       /* the file name is being changed */
  char file[200];
} xllFlogitSegment;

/* The switch word: a zero word until the segment is attached. */
extern uint32_t* xllfLogitFlagsP;

/* Appends one record when the log is on; errno is kept. */
void xllFlogit(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The next sequence number without a record; 0 without the segment. errno is kept. */
uint32_t xllFlogitSeqNumber(void);

XCS_END_C

static_assert(sizeof(xllFlogitSegment) == 228 && offsetof(xllFlogitSegment, busy) == 24 &&
                  offsetof(xllFlogitSegment, file) == 28,
              "flight log control segment");

#ifdef __cplusplus
namespace xk {
// In a child of fork or a test: the process's attachment and file start afresh.
void resetFlightLogForTest();
}  // namespace xk
#endif

#endif
