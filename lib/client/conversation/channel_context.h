/* Internal header of the channel code: the channel context "RWRK" (the work area of one
 * channel agent or client connection) and the session record "RSES".
 *
 * Both are private records in the natural layout of this host. The fields are those that the
 * channel support code relies on; the session code, the exits and the message channel agent
 * add theirs here as they come. */
#ifndef XK_CLIENT_CHANNEL_CONTEXT_H
#define XK_CLIENT_CHANNEL_CONTEXT_H

#include <stdint.h>

#include "cs_types.h"
#include "error_block.h"
#include "storage_handles.h"
#include "transport_config.h"

XCS_BEGIN_C

#define RWRK_EYECATCHER "RWRK"
#define RSES_EYECATCHER "RSES"

/* Session flags. */
enum {
  rriSESSION_VERSION2_STRUCTURES = 0x01, /* the partner accepts queuing structures above version 1 */
  rriSESSION_PING = 0x02,
  rriSESSION_NO_BACKOUT = 0x04,
  rriSESSION_NO_RETRY = 0x10
};

/* Session roles. */
enum {
  rriROLE_NONE = 0,
  rriROLE_SENDER = 1,
  rriROLE_RECEIVER = 2,
  rriROLE_REQUESTER = 3,
  rriROLE_SERVER = 4,
  rriROLE_CLIENT_CONNECTION = 5,
  rriROLE_SERVER_CONNECTION = 6
};

/* Agent flags of the context. */
enum {
  rriAGENT_THREADED = 0x01,
  rriAGENT_CLUSTER_CACHE = 0x02, /* a channel of the cluster cache, which starts from a list */
  rriAGENT_START_LIST = rriAGENT_CLUSTER_CACHE, /* a start list is being carried out */
  rriAGENT_VERBOSE = 0x04,
  rriAGENT_ADOPTED = 0x2000
};

struct CONV;

/* One loaded channel exit of a session. */
typedef struct RXEN {
  uint32_t active; /* called in its chain; cleared when the exit asks to be suppressed */
  uint32_t loaded; /* its library is loaded: it gets its term call */
  char userData[32];
  uint8_t userArea[16];   /* the exit's own area, kept between calls */
  int32_t exitBufferLength; /* the exit's buffer, owned by the exit */
  void* exitBuffer;
  uint32_t callCount;     /* calls of the message-retry exit */
  uint32_t library;       /* module handle */
  void* entry;            /* the function */
} RXEN;

/* The CCSID pair that segment conversion checked last, with what the code-page table says of
 * each CCSID; the pair holds in either direction. */
typedef struct RCCP {
  uint32_t ccsid[2];          /* 0 in both: nothing checked yet */
  uint8_t notEbcdic[2];
  uint8_t multiByte[2];
  uint8_t compatible;         /* invariant text needs no conversion between the two */
  uint8_t targetNotEbcdic;    /* of the direction last asked for */
  uint8_t sourceMultiByte;
  /* Bytes of each CCSID below this value are whole characters on their own wherever they
   * stand (256 in single-byte sets, 128 in UTF-8, else 0): text of such bytes, once each is
   * known to convert into one byte, goes through the map below instead of a conversion call. */
  uint16_t wholeByteLimit[2];
  /* From ccsid[i] into the other: what each byte was found to become (byteFound 1: one byte,
   * byteMap[i][b]; 2: anything else; 0: not tried yet). */
  uint8_t byteFound[2][256];
  uint8_t byteMap[2][256];
} RCCP;

typedef struct RSES {
  char eyeCatcher[4]; /* "RSES"; '?' first when freed */
  uint8_t role;
  uint8_t flags;        /* initial-data flags this side sends */
  uint8_t capabilities; /* capability flags this side sends and has agreed */
  struct CONV* conversation;
  uint32_t conversationLent; /* the responder frees the conversation: session end only closes it */
  uint32_t sendTurn;
  int32_t retryFlag; /* set to 1 by the transport when a send or receive fails */
  uint32_t transmissionSize;
  uint32_t thisSideConverts;
  uint16_t ccsid;
  uint16_t partnerCcsid;
  uint8_t partnerEncodingIndicator;
  uint8_t protocolLevel;
  int32_t transmissionQueue;
  void* syncHandle;
  uint8_t* statusEntry; /* the channel's status entry "RSTE" (fixed external layout) */
  uint32_t securityExitPresent;
  uint32_t securityDone;
  uint32_t partnerEncoding;
  uint32_t partnerSecurityExit;
  uint32_t callingSide;
  char partnerQMgrName[48];
  uint32_t sessionFlags;
  void* clusterCacheHandle;
  void* clusterCacheRecord;
  int32_t clusterCacheSet; /* the registration that keeps clusterCacheRecord */
  uint32_t eventFlag;
  uint32_t batchMessageCount; /* messages in the current batch, kept by the agent */
  /* Exit arrays built from the definition's exit lists: message, send, receive. */
  uint16_t exitCount[3];   /* active exits of each kind */
  uint16_t exitsDefined[3];
  char* exitNames[3];    /* 128 characters per exit, blank padded */
  char* exitData[3];     /* 32 characters per exit */
  void* exitStorage;     /* the names and data of all three kinds; null without exits */
  RXEN* exitEntries[3];  /* consecutive parts of entryStorage */
  RXEN* entryStorage;
  RXEN securityExit;
  RXEN retryExit;
  uint32_t securityExitCalled;
  RCCP ccsidPair; /* the CCSID pair segment conversion checked last */
  uint32_t deadLettered; /* a message of the batch went to the dead-letter queue */
  /* The batch of a message channel agent. */
  uint32_t batchGot;         /* messages got from the transmission queue in this batch */
  uint32_t sentUnconfirmed;  /* messages sent since the last confirmation */
  uint32_t commitNeeded;     /* the batch's unit of work holds syncpoint work */
  uint8_t* syncBuffer;       /* the sender's sync record with its batch's message ids */
  uint32_t syncBufferLength;
  /* The partner's identity as this side's security exit named it, private to the agent (a
   * security block never goes into shared storage). */
  char partnerUserId[64];        /* blank padded */
  uint32_t partnerUserIdLength;
  uint8_t partnerSecurityBlock[40];
  uint32_t partnerAuthenticated; /* the security exchange completed through this side's exit */
} RSES;

typedef struct RWRK {
  char eyeCatcher[4]; /* "RWRK" */
  RERR errorBlock;
  RSES* session;
  int32_t connectionHandle; /* queue-manager connection, -1 none */
  uint32_t connectedHere;
  HSUBPOOL subpool;
  char qmgrName[48];
  cccChannelConfig config;
  uint32_t zrtFlag;
  uint16_t agentFlags; /* 1 threaded, 2 cluster-cache channel, 4 verbose, 8 fastpath, 0x2000 adopted */
  /* The channel status table while this context is attached to it (queue-manager side only;
   * a client's context never is). */
  uint8_t* statusTable; /* null while not attached */
  HSHMEMS statusSet;
  HMTX tableMutex;
  uint16_t tableMutexHolds; /* nested takes of the table mutex by this context */
  HMTX defFileMutex;        /* published in the table's header */
  void* putQueueCache;    /* the target queues this agent keeps open; null until the first put */
  uint32_t quiescingSeen; /* the queue manager said it is quiescing: fail-if-quiescing dropped */
} RWRK;

XCS_END_C

#endif
