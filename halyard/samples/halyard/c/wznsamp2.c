/* wznsamp2: a sample back-end of the web gateway. It serves one request queue and keeps a
 * conversation (a session) with each of up to four browser users across their form posts,
 * answering every request with a page of what the session has posted. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "page.h"
#include "sessions.h"
#include "xkm.h"

#define BUFFER_SIZE 1000000
/* These also serve as the error kinds of BuildHTTPErrorMessage: a new request without a session
   means none could be made, a continuing one that its session was not found. */
#define KIND_NEW 1
#define KIND_CONTINUING 2

static const char kNewSession[] = "VDX!NEW_SESSION_CORRELID";

/* The extra byte of both names stays zero, so a name cut at full length is still terminated.
   replyQueueName has no such byte and is printed with a fixed width. */
static char queueName[XK_Q_NAME_LENGTH + 1];
static char queueManagerName[XK_Q_MGR_NAME_LENGTH + 1];
static char replyQueueName[XK_Q_NAME_LENGTH];
/* One descriptor serves both directions: GetMsgData fills it, ServeRequests reads it and sets the
   reply's type, and ReturnMsgData turns it into the reply's descriptor. */
static XKMD md = XKMD_DEFAULT;
/* Names the input queue while main opens it, and each reply queue after that. */
static XKOD od = XKOD_DEFAULT;

/* Waits for the next message, in 5-second waits; its data length, or -1 when a get failed. */
static int32_t GetMsgData(int32_t hconn, int32_t hobj, char* buffer, int32_t length) {
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = XKGMO_WAIT | XKGMO_NO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG | XKGMO_CONVERT;
  gmo.waitInterval = 5000;
  int32_t compCode = 0, reason = 0, dataLength = 0;
  do {
    /* The last reply left the session's name and the old request's identifier in these fields;
       they are cleared before every try so that the get starts without them. */
    memset(md.messageId, 0, sizeof md.messageId);
    memset(md.correlationId, 0, sizeof md.correlationId);
    memset(md.replyToQueueName, 0, sizeof md.replyToQueueName);
    memset(md.replyToQueueManagerName, 0, sizeof md.replyToQueueManagerName);
    XKGET(hconn, hobj, &md, &gmo, length, buffer, &dataLength, &compCode, &reason);
    printf(".");
    fflush(stdout);
  } while (reason == XKRC_NO_MSG_AVAILABLE);
  printf("\n");
  /* A truncated message is accepted, so only a failed completion code ends the serving. */
  if (compCode == XKCC_FAILED) {
    printf("XKGET() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
    return -1;
  }
  /* The reported length can exceed the buffer for a truncated message: 1,200,000 bytes reported
     with room for 999,999 gives 999,999. */
  return dataLength < length ? dataLength : length;
}

static void ReturnMsgData(const SessionRecord* session, int32_t hconn, char* buffer,
                          int32_t length) {
  memset(od.ObjectName, 0, sizeof od.ObjectName);
  memcpy(od.ObjectName, replyQueueName, sizeof od.ObjectName);
  memset(od.ObjectQMgrName, 0, sizeof od.ObjectQMgrName);
  memset(md.replyToQueueName, 0, sizeof md.replyToQueueName);
  /* The reply names this program's own input queue, so that the answer to it comes back here. */
  memcpy(md.replyToQueueName, queueName, strnlen(queueName, sizeof md.replyToQueueName));
  memset(md.replyToQueueManagerName, 0, sizeof md.replyToQueueManagerName);
  /* The request's identifier has to move to the correlation field before the session's name
     replaces it in the next step. FindSession later looks for that name in the correlation
     identifier of a continuing request. */
  memcpy(md.correlationId, md.messageId, sizeof md.correlationId);
  if (session) memcpy(md.messageId, session->name, sizeof md.messageId);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT | XKPMO_SET_ALL_CONTEXT;
  int32_t compCode = 0, reason = 0;
  XKPUT1(hconn, &od, &md, &pmo, length, buffer, &compCode, &reason);
  if (compCode == XKCC_FAILED)
    printf("XKPUT1() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
}

/* Serves requests until a get fails or a message of another type arrives. */
static void ServeRequests(int32_t hconn, int32_t hobj, char* message, char* work) {
  while (1) {
    /* Clearing leaves a NUL after the data whatever its length, which strstr and ParseString rely
       on. */
    memset(message, 0, BUFFER_SIZE);
    memset(work, 0, BUFFER_SIZE);
    /* One byte short of the buffer, so the data always ends with a NUL. */
    int32_t length = GetMsgData(hconn, hobj, message, BUFFER_SIZE - 1);
    if (length < 0) return;
    if (md.messageType == XKMT_REQUEST) {
      printf("---->              Request from Gateway");
    } else if (md.messageType == XKMT_REPLY) {
      printf("---->              Reply from Gateway");
    } else {
      printf("Unexpected MsgType %d received\n", (int)md.messageType);
      return;
    }
    /* Saved now because ReturnMsgData overwrites the field before the reply goes out. */
    memcpy(replyQueueName, md.replyToQueueName, sizeof replyQueueName);
    /* Parsing changes its text in place, so it works on the copy, while message is reused for the
       page. */
    memcpy(work, message, (size_t)length);
    /* Has to look before ParseString cuts the text up with NULs, where strstr would stop. */
    if (!strstr(work, "SERVER_SOFTWARE")) cgiFlag = 0;
    int kind = memcmp(md.correlationId, kNewSession, sizeof md.correlationId) == 0
                   ? KIND_NEW : KIND_CONTINUING;
    SessionRecord* session = kind == KIND_NEW ? NewSession() : FindSession(md.correlationId);
    size_t pageLength;
    if (session) {
      printf(" ( SessionId = <%.24s> ) \n", session->name);
      ParseString(session, work, kind == KIND_NEW);
      /* Set before the page is built, because BuildHTTP then writes "End of session" instead of
         the form. The value does not matter, only that the pair exists. */
      if (GetValue(session, "appExit")) session->exitFlag = 1;
      pageLength = BuildHTTP(session, message, BUFFER_SIZE);
      /* A request type tells that another post is expected; a reply type ends the conversation. */
      md.messageType = session->exitFlag ? XKMT_REPLY : XKMT_REQUEST;
      printf("\n<----              %s to Gateway - %48.48s\n",
             session->exitFlag ? "Reply" : "Request", replyQueueName);
    } else {
      md.messageType = XKMT_REPLY;
      pageLength = BuildHTTPErrorMessage(message, BUFFER_SIZE, kind);
    }
    fflush(stdout);
    ReturnMsgData(session, hconn, message, (int32_t)pageLength);
    /* Only after the reply, which still takes its message identifier from the session's name. A
       failed put is just printed, so the session is deleted even then. */
    if (session && session->exitFlag) DeleteSession(session);
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    printf("\n%s <InputQ> <InputQMgr>\n", argv[0]);
    return 1;
  }
  /* Without a second argument the name stays all blanks, which the start-up text shows as
     "<Default>". A given name is padded with NULs instead. */
  memset(queueManagerName, ' ', XK_Q_MGR_NAME_LENGTH);
  strncpy(queueName, argv[1], XK_Q_NAME_LENGTH);
  if (argc == 3) {
    memset(queueManagerName, 0, sizeof queueManagerName);
    strncpy(queueManagerName, argv[2], XK_Q_MGR_NAME_LENGTH);
  }
  char* message = calloc(BUFFER_SIZE, 1);
  char* work = calloc(BUFFER_SIZE, 1);
  if (!message || !work) {
    printf("Memory allocation error\n");
    free(message);
    free(work);
    return 1;
  }
  /* Becomes 0 once the queue has been served, whatever ended the loop, and goes back to 1 when
     closing or disconnecting fails. */
  int result = 1;
  int32_t hconn = 0, hobj = 0, compCode = 0, reason = 0;
  XKCONN(queueManagerName, &hconn, &compCode, &reason);
  if (compCode == XKCC_FAILED) {
    printf("XKCONN() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
  } else {
    memcpy(od.ObjectName, queueName, strnlen(queueName, sizeof od.ObjectName));
    XKOPEN(hconn, &od, XKOO_INPUT_SHARED, &hobj, &compCode, &reason);
    if (compCode == XKCC_FAILED) {
      printf("XKOPEN() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
    } else {
      printf("\n%s - being served by:\n\n", argv[0]);
      printf("\tQueueManager : %.48s\n", queueManagerName[0] == ' ' ? "<Default>" : queueManagerName);
      printf("\tQueue        : %.48s\n", queueName);
      printf("\tSupporting %ld concurrent sessions\n\n", (long)MAX_SESSIONS);
      printf("\tWaiting for Requests...\n\n");
      fflush(stdout);
      ServeRequests(hconn, hobj, message, work);
      result = 0;
      XKCLOSE(hconn, &hobj, XKCO_NONE, &compCode, &reason);
      if (compCode == XKCC_FAILED) {
        printf("XKCLOSE() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
        result = 1;
      }
    }
    /* Reached after a failed open too, since the connection exists by then. */
    XKDISC(&hconn, &compCode, &reason);
    if (compCode == XKCC_FAILED) {
      printf("XKDISC() failed: CompCode = %d, Reason = %d\n", (int)compCode, (int)reason);
      result = 1;
    }
  }
  free(message);
  free(work);
  return result;
}
