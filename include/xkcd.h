/* The channel definition XKCD: what a client application passes in its connect options to
 * name its own client-connection channel, and what channel exits are given.
 *
 * This is the application's form: natural layout of this host, with real pointers. Channel
 * definitions stored in the channel definition file and the client channel table keep a
 * 4-byte slot for each pointer, so on a 64-bit host a version from 4 on is longer here than
 * on file: XKCD_WIRE_LENGTH_n gives the stored length of version n, XKCD_LENGTH_n the length of
 * the same version of the structure below. A definition is only as long as its version says.
 *
 * Character fields are fixed width without a terminator, blank padded. */
#ifndef XKCD_H
#define XKCD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XKCD_VERSION_1       1
#define XKCD_VERSION_2       2
#define XKCD_VERSION_3       3
#define XKCD_VERSION_4       4
#define XKCD_VERSION_5       5
#define XKCD_VERSION_6       6
#define XKCD_CURRENT_VERSION 6

/* Channel types (ChannelType). */
#define XKCHT_SENDER       1
#define XKCHT_SERVER       2
#define XKCHT_RECEIVER     3
#define XKCHT_REQUESTER    4
#define XKCHT_CLNTCONN     6
#define XKCHT_SVRCONN      7
#define XKCHT_CLUSRCVR     8
#define XKCHT_CLUSSDR      9

/* Transport types (TransportType). */
#define XKXPT_LU62 1
#define XKXPT_TCP  2

/* Put authority (PutAuthority). */
#define XKPA_DEFAULT      1
#define XKPA_CONTEXT      2
/* Message channel agent type (MCAType). */
#define XKMCAT_PROCESS    1
#define XKMCAT_THREAD     2
/* Speed of non-persistent messages (NonPersistentMsgSpeed). */
#define XKNPMS_NORMAL     1
#define XKNPMS_FAST       2
/* Data conversion by the sender (DataConversion). */
#define XKCDC_NO_SENDER_CONVERSION 0
#define XKCDC_SENDER_CONVERSION    1

/* Widths of the character fields. */
#define XK_CHANNEL_DESC_LENGTH        64
#define XK_LU62_MODE_NAME_LENGTH      8
#define XK_TP_NAME_LENGTH             64
#define XK_CONN_NAME_PREFIX_LENGTH    20
#define XK_MCA_NAME_LENGTH            20
#define XK_EXIT_NAME_LENGTH           128
#define XK_EXIT_DATA_LENGTH           32
#define XK_CD_USER_ID_LENGTH          12
#define XK_PASSWORD_LENGTH            12
#define XK_CONN_NAME_LENGTH           264
#define XK_CD_QMGR_NAME_LENGTH        48
#define XK_CD_SECURITY_ID_LENGTH      40

typedef struct XKCD {
  char    ChannelName[20];
  int32_t Version;
  int32_t ChannelType;               /* XKCHT_* */
  int32_t TransportType;             /* XKXPT_* */
  char    Description[XK_CHANNEL_DESC_LENGTH];
  char    QueueManagerName[XK_CD_QMGR_NAME_LENGTH]; /* client: the one asked for; '*' first: any */
  char    TransmissionQueueName[XK_CD_QMGR_NAME_LENGTH];
  char    ConnectionNamePrefix[XK_CONN_NAME_PREFIX_LENGTH]; /* first 20 of ConnectionName */
  char    AgentName[XK_MCA_NAME_LENGTH];
  char    LU62ModeName[XK_LU62_MODE_NAME_LENGTH];
  char    TransactionProgramName[XK_TP_NAME_LENGTH];
  int32_t BatchSize;
  int32_t DiscInterval;              /* seconds */
  int32_t ShortRetryCount;
  int32_t ShortRetryInterval;        /* seconds */
  int32_t LongRetryCount;
  int32_t LongRetryInterval;         /* seconds */
  char    SecurityExitName[XK_EXIT_NAME_LENGTH]; /* library(function) */
  char    MsgExitName[XK_EXIT_NAME_LENGTH];      /* versions 1 to 3; later in the exit arrays */
  char    SendExitName[XK_EXIT_NAME_LENGTH];
  char    ReceiveExitName[XK_EXIT_NAME_LENGTH];
  int32_t SeqNumberWrap;
  int32_t MaxMsgLength;
  int32_t PutAuthority;              /* XKPA_* */
  int32_t DataConversion;            /* XKCDC_* */
  char    SecurityExitData[XK_EXIT_DATA_LENGTH];
  char    MsgExitData[XK_EXIT_DATA_LENGTH];
  char    SendExitData[XK_EXIT_DATA_LENGTH];
  char    ReceiveExitData[XK_EXIT_DATA_LENGTH];
  /* version 2 */
  char    UserId[XK_CD_USER_ID_LENGTH];          /* given to the security exchange */
  char    UserPassword[XK_PASSWORD_LENGTH];
  char    AgentUserId[XK_CD_USER_ID_LENGTH];
  int32_t MCAType;                   /* XKMCAT_* */
  char    ConnectionName[XK_CONN_NAME_LENGTH];   /* partner address, such as host(port) */
  char    RemoteUserId[XK_CD_USER_ID_LENGTH];
  char    RemotePassword[XK_PASSWORD_LENGTH];
  /* version 3 */
  char    MsgRetryExitName[XK_EXIT_NAME_LENGTH];
  char    MsgRetryExitData[XK_EXIT_DATA_LENGTH];
  int32_t MsgRetryCount;
  int32_t MsgRetryInterval;          /* milliseconds */
  /* version 4 */
  int32_t HeartbeatInterval;         /* seconds */
  int32_t BatchInterval;
  int32_t NonPersistentMsgSpeed;     /* XKNPMS_* */
  int32_t StructLength;              /* XKCD_WIRE_LENGTH_6 in the current form */
  int32_t ExitNameLength;            /* XK_EXIT_NAME_LENGTH */
  int32_t ExitDataLength;            /* XK_EXIT_DATA_LENGTH */
  int32_t MsgExitsDefined;           /* entries of the arrays below, 0 to 100 */
  int32_t SendExitsDefined;
  int32_t ReceiveExitsDefined;
  void*   MsgExitPtr;                /* exit names, XK_EXIT_NAME_LENGTH each */
  void*   MsgUserDataPtr;            /* their user data, XK_EXIT_DATA_LENGTH each */
  void*   SendExitPtr;
  void*   SendUserDataPtr;
  void*   ReceiveExitPtr;
  void*   ReceiveUserDataPtr;
  /* version 5 */
  void*   ClusterNamesPtr;           /* cluster names, 48 characters each */
  int32_t ClusterNameCount;
  int32_t NetworkPriority;           /* 0 to 9 */
  /* version 6 */
  int32_t AgentUserIdLength;
  int32_t RemoteUserIdLength;
  char*   AgentUserIdPtr;            /* long agent user id */
  char*   RemoteUserIdPtr;           /* long remote user id */
  uint8_t AgentSecurityId[XK_CD_SECURITY_ID_LENGTH];  /* 40 zero bytes: none */
  uint8_t RemoteSecurityId[XK_CD_SECURITY_ID_LENGTH];
} XKCD;

/* Stored lengths of the versions. */
#define XKCD_WIRE_LENGTH_1 984
#define XKCD_WIRE_LENGTH_2 1312
#define XKCD_WIRE_LENGTH_3 1480
#define XKCD_WIRE_LENGTH_4 1540
#define XKCD_WIRE_LENGTH_5 1552
#define XKCD_WIRE_LENGTH_6 1648
/* Lengths of the versions of the structure above. */
#define XKCD_LENGTH_1 XKCD_WIRE_LENGTH_1
#define XKCD_LENGTH_2 XKCD_WIRE_LENGTH_2
#define XKCD_LENGTH_3 XKCD_WIRE_LENGTH_3
#define XKCD_LENGTH_4 offsetof(XKCD, ClusterNamesPtr)
#define XKCD_LENGTH_5 offsetof(XKCD, AgentUserIdLength)
#define XKCD_LENGTH_6 sizeof(XKCD)
#define XKCD_CURRENT_LENGTH XKCD_LENGTH_6

#ifdef __cplusplus
}
#endif

#endif
