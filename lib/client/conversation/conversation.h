/* Internal header of the channel code (also used by the transport modules): the conversation
 * layer.
 *
 * A conversation is one connection to one partner. Its record "CONV" holds the operations of a
 * transport module loaded by name; the layer checks the record and forwards to them, and adds
 * one cached segment buffer, the receive time-out policy, the count of live conversations and
 * the responder entry for accepted connections. The layer and the modules share the record and
 * the comms parameters "CCXP", so both live here. */
#ifndef XK_CLIENT_CONVERSATION_H
#define XK_CLIENT_CONVERSATION_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"
#include "error_block.h"
#include "module_loader.h"
#include "thread_mutex.h"

XCS_BEGIN_C

#define CONV_EYECATCHER "CONV"
#define CCXP_EYECATCHER "CCXP"

/* Transport types. */
enum { ccxTRANSPORT_LU62 = 1, ccxTRANSPORT_TCP = 2 };

#define ccxPARTNER_ADDRESS_SIZE 265 /* 264 characters, blank padded, and a NUL */
#define ccxCONNECTION_NAME_SIZE 264
#define ccxQMGR_NAME_SIZE 48
#define ccxTRACE_ID_SIZE 20
#define ccxREAD_AHEAD_SIZE 2048 /* bytes a receive may take beyond its segment */
#define ccxCCXP_SIZE 500
#define ccxMIN_BUFFER 4000u

/* Option flag of the record: close without lingering. */
#define ccxOPTION_NO_LINGER 0x80000000u

/* Comms parameters: filled by the caller, handed to the module's connect, accept, listener and
 * configuration operations. The listener module copies all 500 bytes for each connection. */
typedef struct CCXP {
  char eyeCatcher[4];        /* "CCXP" */
  uint16_t transportType;    /* ccxTRANSPORT_..., 0xFFFF not yet set */
  uint8_t reserved1[6];
  char qmgrName[ccxQMGR_NAME_SIZE]; /* blank padded; '*' first: a process without a queue manager */
  uint32_t qmgrWord;         /* non-zero: an inetd line without " -m" serves this queue manager */
  char connectionName[ccxCONNECTION_NAME_SIZE];
  union {
    struct {
      int32_t port;            /* -1 not set */
      int32_t backlog;         /* -1 not set */
      int32_t acceptedSocket;  /* left here by the listener module */
      uint32_t keepAlive;
      int32_t listeningSocket; /* the listener module's, created once per process */
    } tcp;
    struct {
      char modeName[8];
      char tpName[64];
      char localName[12];
      char partnerName[12];
    } lu62;
  } u;
  uint8_t reserved2[ccxCCXP_SIZE - 328 - 96];
} CCXP;
static_assert(sizeof(CCXP) == ccxCCXP_SIZE, "comms parameters are 500 bytes");
static_assert(offsetof(CCXP, qmgrName) == 12 && offsetof(CCXP, connectionName) == 64 &&
                  offsetof(CCXP, u) == 328,
              "comms parameters offsets");

struct CONV;

/* The operations of a transport module, in the slot order of the record. */
typedef xecReturnCode (*cciAllocConvFn)(CCXP* parms, struct CONV* conv, int32_t* retry);
typedef xecReturnCode (*cciAcceptConvFn)(CCXP* parms, struct CONV* conv);
typedef xecReturnCode (*cciSendFn)(struct CONV* conv, uint32_t length, uint8_t* segment,
                                   int32_t* retry);
typedef xecReturnCode (*cciReceiveFn)(struct CONV* conv, uint32_t* length, uint8_t** segment,
                                      int32_t* retry);
typedef xecReturnCode (*cciFreeConvFn)(struct CONV* conv, uint32_t option);
typedef xecReturnCode (*cciSetBuffersFn)(struct CONV* conv, uint32_t sending);
typedef xecReturnCode (*cciGetNameandAddressFn)(struct CONV* conv, char* name);
typedef xecReturnCode (*cciAllocMemFn)(struct CONV* conv, uint32_t kind, uint32_t length,
                                       void** address);
typedef xecReturnCode (*cciFreeMemFn)(struct CONV* conv, void* address);
typedef xecReturnCode (*cciGetUniversalAddressFn)(struct CONV* conv, char* name);
typedef xecReturnCode (*cciListenConvFn)(struct CONV* conv, CCXP* parms);
typedef xecReturnCode (*cciStartListenerFn)(struct CONV* conv, CCXP* parms);
typedef xecReturnCode (*cciGiveConvFn)(struct CONV* conv, CCXP* parms);
typedef xecReturnCode (*cciCheckCommsFn)(void);
typedef xecReturnCode (*cciCheckConfigFn)(CCXP* parms);

typedef struct cciOperations {
  cciAllocConvFn AllocConv;
  cciAcceptConvFn AcceptConv;
  cciSendFn Send;
  cciReceiveFn Receive;
  cciFreeConvFn FreeConv;
  cciSetBuffersFn SetBuffers;
  cciGetNameandAddressFn GetNameandAddress;
  cciAllocMemFn AllocMem;
  cciFreeMemFn FreeMem;
  cciGetUniversalAddressFn GetUniversalAddress;
  cciListenConvFn ListenConv;
  cciStartListenerFn StartListener;
  cciGiveConvFn GiveConv;
  void (*neverBound)(void);
  cciCheckCommsFn CheckComms;
  cciCheckConfigFn CheckConfig;
} cciOperations;
static_assert(sizeof(cciOperations) == 16 * sizeof(void*), "sixteen operation slots");

typedef struct CONV {
  char eyeCatcher[4]; /* "CONV"; '?' first once freed */
  uint32_t protocol;  /* ccxTRANSPORT_... */
  RERR* errorBlock;
  uint32_t maxSegmentLength; /* set by the module on connect or accept */
  char partnerAddress[ccxPARTNER_ADDRESS_SIZE];
  uint32_t cachedBufferFree;
  uint8_t* cachedBuffer; /* maxSegmentLength bytes, or null */
  uint32_t closed;
  uint32_t optionFlags;
  cciOperations ops;
  int32_t socket; /* -1 none */
  uint32_t lu62Words[3];
  uint32_t lu62AnswerFlag;
  xcsModuleHandle moduleHandle;
  int32_t receiveTimeout; /* seconds; 0 no limit */
  int32_t socketTimeout;  /* the receive time-out the socket itself was last given */
  /* Bytes received behind the last segment: readAhead[readAheadStart, readAheadEnd). */
  uint32_t readAheadStart, readAheadEnd;
  uint8_t readAhead[ccxREAD_AHEAD_SIZE];
  char traceIdentifier[ccxTRACE_ID_SIZE];
  HTMTX* mutex; /* the process's conversation-layer mutex, lent for host-name look-ups */
} CONV;

xecReturnCode ccxNetworkInit(CCXP* parms, CONV** conv, RERR* errorBlock,
                             uint32_t listener);
xecReturnCode ccxAllocConv(CCXP* parms, CONV* conv, int32_t* retry);
xecReturnCode ccxAcceptConv(CCXP* parms, CONV* conv);
xecReturnCode ccxFreeConv(CONV* conv, uint32_t closeOption, uint32_t freeFlag);
xecReturnCode ccxSend(CONV* conv, uint32_t length, uint8_t* segment, int32_t* retry);
xecReturnCode ccxReceive(CONV* conv, uint32_t* length, uint8_t** segment,
                         int32_t* retry);
xecReturnCode ccxAllocMem(CONV* conv, uint32_t kind, uint32_t length, void** address);
xecReturnCode ccxFreeMem(CONV* conv, void* address);
xecReturnCode ccxSetTimeOut(CONV** conv, int32_t seconds);
xecReturnCode ccxSetTraceIdentifier(CONV* conv, const char* identifier);
xecReturnCode ccxCheckComms(CCXP* parms);
xecReturnCode ccxCheckConfig(CCXP* parms);
xecReturnCode ccxHandleSIGPIPE(uint32_t handler);
xecReturnCode ccxResponder(CCXP* parms, uint32_t threadFlag);
/* Thread body for an accepted connection; the argument is a heap copy of the comms parameters,
 * freed here. Provided by the loading process to the listener module. */
void cciResponderThread(void* parms);

/* The number of live conversation records of the process. */
uint32_t ccxConversationCount(void);

/* The record check of the checked operations: 0, or rrcE_BAD_PARAMETER recorded ("Invalid
 * Handle") with a first-failure report under the operation's function number. */
xecReturnCode cciCheckConversation(CONV* conv, uint16_t function);
/* Records rrcE_BAD_PARAMETER ("Length") with a first-failure report; returns it. */
xecReturnCode cciReportBadLength(CONV* conv, uint16_t function, uint32_t length);

/* What runs the responding agent on an accepted conversation; rrxResponder unless a test
 * installed its own body (null restores it). The body uses the record and never frees it:
 * ccxResponder closes and frees it when the body returns. */
typedef xecReturnCode (*ccxResponderBody)(const char* qmgrName, CONV* conv, uint32_t threadFlag);
void ccxSetResponderBody(ccxResponderBody body);

XCS_END_C

#endif
