/* Internal header of libxkmr: job control of channel processes.
 *
 * A channel process starts the services through cccJobStart and ends them through cccJobEnd.
 * Its job-control thread listens on the Unix-domain socket "/tmp/Telvaran.<pid>" and serves
 * small binary requests of processes of the same user (or root): end one of its threads,
 * answer a query, end the process. */
#ifndef XK_REMOTE_JOB_CONTROL_H
#define XK_REMOTE_JOB_CONTROL_H

#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"
#include "error_block.h"

XCS_BEGIN_C

/* Request and reply types. */
enum {
  cccJOB_END_THREAD = 1,
  cccJOB_END_THREAD_REPLY = 2,
  cccJOB_QUERY = 3,
  cccJOB_QUERY_REPLY = 4,
  cccJOB_END_PROCESS = 5,
  cccJOB_END_PROCESS_REPLY = 6
};
#define cccJOB_REQUEST_LENGTH 12u
#define cccJOB_REPLY_LENGTH 8u
/* The exit code of a process ended by a type-5 request. */
#define cccJOB_END_EXIT_CODE 4

/* A request or reply, in the machine's byte order. */
typedef struct cccJobMessage {
  uint16_t length; /* of the message in bytes */
  uint16_t type;
  uint32_t result;       /* replies */
  uint32_t threadNumber; /* type-1 requests */
} cccJobMessage;

/* The agent that cccJobKill ends: its process (with that process's start stamp, so that a
 * reused process id is never taken for it) and its thread. */
typedef struct cccJobTarget {
  uint32_t pid;
  uint32_t threadNumber;
  uint32_t startStamp;
} cccJobTarget;

/* Answers a type-3 request on the connection itself and returns 0, or returns non-zero to
 * have the default reply sent. */
typedef int32_t (*cccQueryHandler)(int socket);

#define cccPIPE_NAME_SIZE 50
extern char GlobalPipeName[cccPIPE_NAME_SIZE];

xecReturnCode cccJobStart(uint32_t reserved, uint32_t withMonitor, RERR* errorBlock,
                          uint32_t showCopyright, cccQueryHandler handler);
/* 0 for a final code of severity 0, 10 for a warning, 20 otherwise. */
int32_t cccJobEnd(uint32_t reserved, xecReturnCode finalCode);
void cccExitHandler(void);
void cccJobMonitor(void* handler);
xecReturnCode cccJobKill(const cccJobTarget* target, uint32_t viaMonitor);

/* 0 and the connected socket, or the errno of the failure. */
int cccProcessConnect(pid_t pid, int* socket);
int cccProcessDisconnect(int socket);
/* 0 or errno; the length field is set to length. */
int cccProcessSend(int socket, void* message, uint32_t length, uint32_t* sent);
/* 0; -1 when the read failed or the peer closed; 1 for a length field below 8 or above the
 * maximum. */
int cccProcessReceive(int socket, void* message, uint32_t maximum, uint32_t* received);
/* The job-control socket path of the process. */
void GetPipeName(pid_t pid, char* path);

XCS_END_C

#endif
