/* The queuing interface (XKI): the records that an application passes to the queuing calls,
 * their versions, lengths and default values, and the completion codes.
 *
 * The structures below are the application's forms: natural layout of this host, with real
 * pointers. Where a record holds no pointer, the form is also the fixed record that travels in
 * client call segments. Where it holds pointers (XKOD, XKPMO, XKCNO), the record on the wire
 * keeps a 4-byte slot for each pointer, so its length differs from the application's: the
 * XK*_WIRE_LENGTH_* constants give the fixed wire lengths, the XK*_LENGTH_* constants the
 * lengths of the structures here. A record is only as long as its version says; the library
 * never reads or writes a byte beyond the length of the version it is given.
 *
 * Character fields are fixed width without a terminator, blank padded. Byte fields are binary
 * and never converted. */
#ifndef XKC_H
#define XKC_H

#include <stddef.h>
#include <stdint.h>

#include "xkcd.h" /* the channel definition that connect options may carry */
#include "xkrc.h" /* completion and reason codes */

#ifdef __cplusplus
extern "C" {
#endif

/* Numeric encoding of this platform: integers least significant byte first. */
#define XKENC_NATIVE 546

/* Message types; a descriptor is a datagram by default. */
#define XKMT_REQUEST  1
#define XKMT_REPLY    2
#define XKMT_DATAGRAM 8

/* Widths of the fixed character and byte fields. */
#define XK_Q_NAME_LENGTH              48
#define XK_Q_MGR_NAME_LENGTH          48
#define XK_USER_ID_LENGTH             12
#define XK_PUT_APPL_NAME_LENGTH       28
#define XK_FORMAT_LENGTH              8
#define XK_PUT_DATE_LENGTH            8
#define XK_PUT_TIME_LENGTH            8
#define XK_APPL_ORIGIN_DATA_LENGTH    4
#define XK_APPL_IDENTITY_DATA_LENGTH  32
#define XK_MSG_ID_LENGTH              24
#define XK_CORREL_ID_LENGTH           24
#define XK_GROUP_ID_LENGTH            24
#define XK_ACCOUNTING_TOKEN_LENGTH    32
#define XK_MSG_TOKEN_LENGTH           16
#define XK_SECURITY_ID_LENGTH         40
#define XK_CHANNEL_NAME_LENGTH        20

/* ---- Message descriptor ------------------------------------------------------------------ */

#define XKMD_STRUC_ID      "MD  "
#define XKMD_VERSION_1     1
#define XKMD_VERSION_2     2
#define XKMD_CURRENT_VERSION 2
#define XKMD_LENGTH_1      324
#define XKMD_LENGTH_2      364
#define XKMD_WIRE_LENGTH_1 324
#define XKMD_WIRE_LENGTH_2 364

typedef struct XKMD {
  char    eyeCatcher[4];                 /* "MD  " */
  int32_t version;
  int32_t report;
  int32_t messageType;
  int32_t expiry;                        /* message lifetime, -1 unlimited */
  int32_t feedback;
  int32_t encoding;                      /* numeric encoding of the message data */
  int32_t characterSet;                  /* coded character set of the message data */
  char    format[XK_FORMAT_LENGTH];
  int32_t priority;
  int32_t persistence;
  uint8_t messageId[XK_MSG_ID_LENGTH];
  uint8_t correlationId[XK_CORREL_ID_LENGTH];
  int32_t backoutCount;                  /* output */
  char    replyToQueueName[XK_Q_NAME_LENGTH];
  char    replyToQueueManagerName[XK_Q_MGR_NAME_LENGTH];
  char    userId[XK_USER_ID_LENGTH];
  uint8_t accountingToken[XK_ACCOUNTING_TOKEN_LENGTH];
  char    applicationIdData[XK_APPL_IDENTITY_DATA_LENGTH];
  int32_t putApplicationType;
  char    putApplicationName[XK_PUT_APPL_NAME_LENGTH];
  char    putDate[XK_PUT_DATE_LENGTH];
  char    putTime[XK_PUT_TIME_LENGTH];
  char    applicationOriginData[XK_APPL_ORIGIN_DATA_LENGTH];
  /* version 2 */
  uint8_t groupId[XK_GROUP_ID_LENGTH];
  int32_t messageSequenceNumber;         /* position in the group */
  int32_t offset;                        /* offset of a segment */
  int32_t messageFlags;                  /* segmentation and grouping flags */
  int32_t originalLength;                /* length of the original message */
} XKMD;

#define XKMD_DEFAULT                                                                     \
  {                                                                                      \
    {'M', 'D', ' ', ' '}, XKMD_VERSION_1, 0, XKMT_DATAGRAM, -1, 0, XKENC_NATIVE, 0,      \
        {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, -1, 2, {0}, {0}, 0, {0}, {0}, {0}, {0}, \
        {0}, 0, {0}, {0}, {0}, {0}, {0}, 1, 0, 0, -1                                      \
  }

/* ---- Object descriptor, object records and response records ----------------------------- */

#define XKOD_STRUC_ID      "OD  "
#define XKOD_VERSION_1     1
#define XKOD_VERSION_2     2
#define XKOD_VERSION_3     3
#define XKOD_CURRENT_VERSION 3
#define XKOD_WIRE_LENGTH_1 168
#define XKOD_WIRE_LENGTH_2 200
#define XKOD_WIRE_LENGTH_3 240
#if UINTPTR_MAX > 0xFFFFFFFFu
#define XKOD_LENGTH_1 168
#define XKOD_LENGTH_2 208
#define XKOD_LENGTH_3 248
#else
#define XKOD_LENGTH_1 XKOD_WIRE_LENGTH_1
#define XKOD_LENGTH_2 XKOD_WIRE_LENGTH_2
#define XKOD_LENGTH_3 XKOD_WIRE_LENGTH_3
#endif

/* Object record: one destination of a distribution list. */
#define XKOR_LENGTH 96
typedef struct XKOR {
  char objectName[XK_Q_NAME_LENGTH];
  char objectQMgrName[XK_Q_MGR_NAME_LENGTH];
} XKOR;

/* Response record: the result for one destination, filled by the queue manager. */
#define XKRR_LENGTH 8
typedef struct XKRR {
  int32_t completionCode;
  int32_t reason;
} XKRR;

typedef struct XKOD {
  char    EyeCatcher[4];                 /* "OD  " */
  int32_t Version;
  int32_t ObjectType;                    /* kind of object */
  char    ObjectName[XK_Q_NAME_LENGTH];  /* on return from a model queue: the queue created */
  char    ObjectQMgrName[XK_Q_MGR_NAME_LENGTH]; /* on return: the resolved queue manager */
  char    DynamicQName[XK_Q_NAME_LENGTH];       /* name pattern of a dynamic queue */
  char    AlternateUserId[XK_USER_ID_LENGTH];
  /* version 2 */
  int32_t RecsPresent;                   /* object records, and response records when given */
  int32_t KnownDestCount;                /* output */
  int32_t UnknownDestCount;              /* output */
  int32_t InvalidDestCount;              /* output */
  int32_t ObjectRecOffset;               /* from the start of the descriptor; or the pointer */
  int32_t ResponseRecOffset;
  XKOR*   ObjectRecPtr;
  XKRR*   ResponseRecPtr;
  /* version 3 */
  uint8_t AlternateSecurityId[XK_SECURITY_ID_LENGTH]; /* carried unchanged */
} XKOD;

#define XKOD_DEFAULT                                                                    \
  {                                                                                     \
    {'O', 'D', ' ', ' '}, XKOD_VERSION_1, 1, {0}, {0}, {'V', 'D', 'X', '.', '*'}, {0}, 0, \
        0, 0, 0, 0, 0, 0, 0, {0}                                                        \
  }

/* ---- Get-message options ----------------------------------------------------------------- */

#define XKGMO_STRUC_ID      "GMO "
#define XKGMO_VERSION_1     1
#define XKGMO_VERSION_2     2
#define XKGMO_VERSION_3     3
#define XKGMO_CURRENT_VERSION 3
#define XKGMO_LENGTH_1      72
#define XKGMO_LENGTH_2      80
#define XKGMO_LENGTH_3      100
#define XKGMO_WIRE_LENGTH_1 72
#define XKGMO_WIRE_LENGTH_2 80
#define XKGMO_WIRE_LENGTH_3 100

typedef struct XKGMO {
  char    eyeCatcher[4];                 /* "GMO " */
  int32_t version;
  int32_t options;
  int32_t waitInterval;                  /* how long the queue manager waits for a message */
  int32_t reserved1;                     /* carried unchanged */
  int32_t reserved2;                     /* carried unchanged */
  char    resolvedQueueName[XK_Q_NAME_LENGTH]; /* output */
  /* version 2 */
  int32_t matchOptions;
  char    groupStatus;                   /* output */
  char    segmentStatus;                 /* output */
  char    segmentation;                  /* output */
  char    reserved3;                     /* carried unchanged */
  /* version 3 */
  uint8_t messageToken[XK_MSG_TOKEN_LENGTH];
  int32_t returnedLength;                /* output */
} XKGMO;

#define XKGMO_DEFAULT \
  { {'G', 'M', 'O', ' '}, XKGMO_VERSION_1, 0, 0, 0, 0, {0}, 0, 0, 0, 0, 0, {0}, 0 }

/* ---- Put-message options and put-message records ---------------------------------------- */

#define XKPMO_STRUC_ID      "PMO "
#define XKPMO_VERSION_1     1
#define XKPMO_VERSION_2     2
#define XKPMO_CURRENT_VERSION 2
#define XKPMO_WIRE_LENGTH_1 128
#define XKPMO_WIRE_LENGTH_2 152
#if UINTPTR_MAX > 0xFFFFFFFFu
#define XKPMO_LENGTH_1 128
#define XKPMO_LENGTH_2 160
#else
#define XKPMO_LENGTH_1 XKPMO_WIRE_LENGTH_1
#define XKPMO_LENGTH_2 XKPMO_WIRE_LENGTH_2
#endif

/* Bits of putMsgRecordFields: which fields each put-message record holds. The fields that are
 * present follow one another in this order, so a record is 0 to 108 bytes long. */
#define XKPMRF_NONE             0x00
#define XKPMRF_MSG_ID           0x01 /* byte[24] */
#define XKPMRF_CORREL_ID        0x02 /* byte[24] */
#define XKPMRF_GROUP_ID         0x04 /* byte[24] */
#define XKPMRF_FEEDBACK         0x08 /* 32-bit integer */
#define XKPMRF_ACCOUNTING_TOKEN 0x10 /* byte[32] */
#define XKPMR_MAX_LENGTH        108

typedef struct XKPMO {
  char    eyeCatcher[4];                 /* "PMO " */
  int32_t version;
  int32_t options;
  int32_t timeout;                       /* carried unchanged */
  int32_t contextReferenceHandle;        /* object handle whose context is passed */
  int32_t knownDestCount;                /* output */
  int32_t unknownDestCount;              /* output */
  int32_t invalidDestCount;              /* output */
  char    resolvedQueueName[XK_Q_NAME_LENGTH];          /* output */
  char    resolvedQueueManagerName[XK_Q_MGR_NAME_LENGTH]; /* output */
  /* version 2 */
  int32_t recsPresent;                   /* put-message records and response records */
  int32_t putMsgRecordFields;            /* XKPMRF_* bits */
  int32_t putMsgRecOffset;               /* from the start of the options; or the pointer */
  int32_t responseRecOffset;
  void*   putMsgRecPtr;                  /* records of variable length, back to back */
  XKRR*   responseRecPtr;
} XKPMO;

#define XKPMO_DEFAULT                                                                  \
  {                                                                                    \
    {'P', 'M', 'O', ' '}, XKPMO_VERSION_1, 0, -1, 0, 0, 0, 0, {0}, {0}, 0, 0, 0, 0, 0, 0 \
  }

/* ---- Connect options --------------------------------------------------------------------- */

#define XKCNO_STRUC_ID      "CNO "
#define XKCNO_VERSION_0     0
#define XKCNO_VERSION_1     1
#define XKCNO_VERSION_2     2
#define XKCNO_CURRENT_VERSION 2
#define XKCNO_WIRE_LENGTH_0 12
#define XKCNO_WIRE_LENGTH_1 12
#define XKCNO_WIRE_LENGTH_2 20
#define XKCNO_LENGTH_0      12
#define XKCNO_LENGTH_1      12
#if UINTPTR_MAX > 0xFFFFFFFFu
#define XKCNO_LENGTH_2 24
#else
#define XKCNO_LENGTH_2 XKCNO_WIRE_LENGTH_2
#endif

struct XKCD;

typedef struct XKCNO {
  char         eyeCatcher[4];            /* "CNO " */
  int32_t      version;
  int32_t      options;                  /* passed to the queue manager in the connect */
  /* version 2 */
  int32_t      clientConnOffset;         /* to a caller-built channel definition; or the pointer */
  struct XKCD* clientConnPtr;
} XKCNO;

#define XKCNO_DEFAULT { {'C', 'N', 'O', ' '}, XKCNO_VERSION_1, 0, 0, 0 }


/* ---- Dead-letter header ------------------------------------------------------------------ */

#define XKDLH_STRUC_ID  "DLH "
#define XKDLH_VERSION_1 1
#define XKDLH_LENGTH_1  172

typedef struct XKDLH {
  char    eyeCatcher[4];                 /* "DLH " */
  int32_t version;
  int32_t reason;                        /* why the message was dead-lettered */
  char    destinationQueueName[XK_Q_NAME_LENGTH];
  char    destinationQueueManagerName[XK_Q_MGR_NAME_LENGTH];
  int32_t encoding;                      /* of the data after the header */
  int32_t characterSet;                  /* of the data after the header */
  char    format[XK_FORMAT_LENGTH];      /* of the data after the header */
  int32_t putApplicationType;
  char    putApplicationName[XK_PUT_APPL_NAME_LENGTH];
  char    putDate[XK_PUT_DATE_LENGTH];
  char    putTime[XK_PUT_TIME_LENGTH];
} XKDLH;

/* ---- Trigger message and its character form ---------------------------------------------- */

#define XK_PROCESS_NAME_LENGTH   48
#define XK_TRIGGER_DATA_LENGTH   64
#define XK_PROCESS_APPL_ID_LENGTH 256
#define XK_PROCESS_ENV_DATA_LENGTH 128
#define XK_PROCESS_USER_DATA_LENGTH 128

#define XKTM_STRUC_ID  "TM  "
#define XKTM_VERSION_1 1
#define XKTM_LENGTH_1  684

typedef struct XKTM {
  char    eyeCatcher[4];                 /* "TM  " */
  int32_t version;
  char    queueName[XK_Q_NAME_LENGTH];   /* the triggered queue */
  char    processName[XK_PROCESS_NAME_LENGTH];
  char    triggerData[XK_TRIGGER_DATA_LENGTH];
  int32_t applicationType;
  char    applicationId[XK_PROCESS_APPL_ID_LENGTH]; /* the command to run */
  char    environmentData[XK_PROCESS_ENV_DATA_LENGTH];
  char    userData[XK_PROCESS_USER_DATA_LENGTH];
} XKTM;

#define XKTMC2_STRUC_ID "TMC "
#define XKTMC2_VERSION_2 "   2"
#define XKTMC2_LENGTH   732

/* Every field is text: what a started program receives as one argument. */
typedef struct XKTMC2 {
  char eyeCatcher[4];                    /* "TMC " */
  char version[4];                       /* "   2" */
  char queueName[XK_Q_NAME_LENGTH];
  char processName[XK_PROCESS_NAME_LENGTH];
  char triggerData[XK_TRIGGER_DATA_LENGTH];
  char applicationType[4];
  char applicationId[XK_PROCESS_APPL_ID_LENGTH];
  char environmentData[XK_PROCESS_ENV_DATA_LENGTH];
  char userData[XK_PROCESS_USER_DATA_LENGTH];
  char queueManagerName[XK_Q_MGR_NAME_LENGTH];
} XKTMC2;

/* These three travel in message data as they stand: their layouts are fixed. */
#ifdef __cplusplus
#define XK_LAYOUT_CHECK(e) static_assert(e, #e)
#else
#define XK_LAYOUT_CHECK(e) _Static_assert(e, #e)
#endif
XK_LAYOUT_CHECK(offsetof(XKDLH, encoding) == 108 && offsetof(XKDLH, format) == 116);
XK_LAYOUT_CHECK(offsetof(XKDLH, putApplicationName) == 128 && offsetof(XKDLH, putTime) == 164);
XK_LAYOUT_CHECK(sizeof(XKDLH) == XKDLH_LENGTH_1);
XK_LAYOUT_CHECK(offsetof(XKTM, triggerData) == 104 && offsetof(XKTM, applicationType) == 168);
XK_LAYOUT_CHECK(offsetof(XKTM, environmentData) == 428 && offsetof(XKTM, userData) == 556);
XK_LAYOUT_CHECK(sizeof(XKTM) == XKTM_LENGTH_1);
XK_LAYOUT_CHECK(offsetof(XKTMC2, applicationType) == 168 && offsetof(XKTMC2, userData) == 556);
XK_LAYOUT_CHECK(offsetof(XKTMC2, queueManagerName) == 684 && sizeof(XKTMC2) == XKTMC2_LENGTH);
#undef XK_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif
