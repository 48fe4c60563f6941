/* Internal header of the channel code: the channel status entry "RSTE", the fixed record that
 * every channel process of a queue manager maps in the status table, and that a client keeps
 * privately for its connection (followed there by 24 spare bytes).
 *
 * Integers are in the machine's byte order. The two address words hold process-local tokens,
 * never addresses: only the owning process looks at them, and only to see whether they are set. */
#ifndef XK_CLIENT_STATUS_ENTRY_LAYOUT_H
#define XK_CLIENT_STATUS_ENTRY_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define RSTE_EYECATCHER "RSTE"
#define rriSTATUS_ENTRY_VERSION 4u
#define rriSTATUS_ENTRY_LENGTH 2284u         /* an entry of the shared table */
#define rriCLIENT_STATUS_ENTRY_LENGTH 2308u  /* a client's private entry */
#define rriCHANNEL_DEFINITION_RECORD_LENGTH 1788u

/* States (offset 1832). */
enum {
  rriSTATE_NONE = 0,
  rriSTATE_BINDING = 1,
  rriSTATE_RUNNING = 2,
  rriSTATE_STOPPING = 3,
  rriSTATE_RETRYING = 4,
  rriSTATE_STOPPED = 5,
  rriSTATE_REQUESTING = 6,
  rriSTATE_STARTING = 7,
  rriSTATE_PAUSED = 8,
  rriSTATE_INITIALIZING = 9,
  rriSTATE_STARTING_DEFERRED = 10,
  rriSTATE_INACTIVE = 255
};

typedef struct RSTE {
  char eyeCatcher[4];
  uint32_t version;
  uint8_t reserved1[4];
  uint32_t startTime;       /* when the owning agent took the entry, seconds since 1970 */
  uint32_t ownerStartStamp; /* the owning process's own start stamp: a reused pid is no owner */
  uint32_t conversationToken; /* non-zero while the session has a conversation */
  uint32_t sessionToken;      /* non-zero while a session is linked */
  uint16_t entryLength;
  uint16_t generation;
  uint32_t inUse;
  uint16_t updateCounterA; /* writers of the counters add 1 before a change... */
  uint16_t updateCounterB; /* ...and 1 after it */
  uint16_t statusDataLength;
  uint8_t reserved3[2];
  uint8_t definition[rriCHANNEL_DEFINITION_RECORD_LENGTH];
  uint8_t state;
  uint8_t agentFlags;
  uint8_t reserved4[6];
  uint32_t owned;
  uint32_t stopRequested;
  uint32_t heldBack;
  uint8_t syncRecordHead[48];
  char channelName[20];
  char partnerQMgrName[48];
  /* Kept for the channel initiator's scan: */
  uint32_t activityTime;     /* the agent's last sign of life, seconds since 1970 */
  uint32_t startCheckTime;   /* the last start of the agent or check of its process */
  int32_t overdueSeconds;    /* during a scan: how long the entry's next event is overdue */
  uint32_t dueLink;          /* during a scan: table offset of the next due entry, 0 none */
  uint8_t reserved5[208];
  uint8_t batchSync[40]; /* the current batch identifier at entry offset 2216 */
  uint32_t messages;
  uint32_t bytesSent;
  uint32_t bytesReceived;
  uint32_t batches;
  uint32_t changeTime;
  uint32_t buffersSent;
  uint32_t buffersReceived;
  uint32_t longRetriesLeft;
  uint32_t shortRetriesLeft;
  uint8_t reserved6[2];
  uint8_t savedState;
  uint8_t reserved7;
  uint32_t ownerPid;
  uint32_t ownerThread;
  uint8_t reserved8[4];
} RSTE;

static_assert(offsetof(RSTE, startTime) == 12 && offsetof(RSTE, conversationToken) == 20, "RSTE");
static_assert(offsetof(RSTE, sessionToken) == 24 && offsetof(RSTE, entryLength) == 28, "RSTE");
static_assert(offsetof(RSTE, generation) == 30 && offsetof(RSTE, inUse) == 32, "RSTE");
static_assert(offsetof(RSTE, updateCounterA) == 36 && offsetof(RSTE, updateCounterB) == 38, "RSTE");
static_assert(offsetof(RSTE, statusDataLength) == 40 && offsetof(RSTE, definition) == 44, "RSTE");
static_assert(offsetof(RSTE, state) == 1832 && offsetof(RSTE, agentFlags) == 1833, "RSTE");
static_assert(offsetof(RSTE, owned) == 1840 && offsetof(RSTE, stopRequested) == 1844, "RSTE");
static_assert(offsetof(RSTE, heldBack) == 1848 && offsetof(RSTE, syncRecordHead) == 1852, "RSTE");
static_assert(offsetof(RSTE, channelName) == 1900 && offsetof(RSTE, partnerQMgrName) == 1920, "RSTE");
static_assert(offsetof(RSTE, activityTime) == 1968 && offsetof(RSTE, startCheckTime) == 1972, "RSTE");
static_assert(offsetof(RSTE, overdueSeconds) == 1976 && offsetof(RSTE, dueLink) == 1980, "RSTE");
static_assert(offsetof(RSTE, batchSync) == 2192 && offsetof(RSTE, messages) == 2232, "RSTE");
static_assert(offsetof(RSTE, bytesSent) == 2236 && offsetof(RSTE, bytesReceived) == 2240, "RSTE");
static_assert(offsetof(RSTE, batches) == 2244 && offsetof(RSTE, changeTime) == 2248, "RSTE");
static_assert(offsetof(RSTE, buffersSent) == 2252 && offsetof(RSTE, buffersReceived) == 2256, "RSTE");
static_assert(offsetof(RSTE, longRetriesLeft) == 2260 && offsetof(RSTE, shortRetriesLeft) == 2264, "RSTE");
static_assert(offsetof(RSTE, savedState) == 2270 && offsetof(RSTE, ownerPid) == 2272, "RSTE");
static_assert(offsetof(RSTE, ownerThread) == 2276 && sizeof(RSTE) == rriSTATUS_ENTRY_LENGTH, "RSTE");

/* The identifier that the calling side's initial data carries (entry offset 2216), and the one
 * of a responder's answers (entry offset 2200). */
#define rriCALLER_BATCH_ID_OFFSET (2216u - 2192u)
#define rriRESPONDER_BATCH_ID_OFFSET (2200u - 2192u)

XCS_END_C

#ifdef __cplusplus
#include "channel_def_layout.h"
/* The entry holds a definition as the channel code keeps one in memory. */
static_assert(rriCHANNEL_DEFINITION_RECORD_LENGTH == xk::kChannelDefBufferLength, "RSTE definition");
#endif

#endif
