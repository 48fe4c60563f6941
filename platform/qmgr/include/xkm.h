/* The queue manager's server-side interface (libxkm): the queuing calls as queue-manager-side
 * programs link them, the queue manager's own services that the channel code calls, and the
 * values of the options, attributes and selectors that this queue manager gives meaning to.
 *
 * The records themselves (XKMD, XKOD, XKGMO, XKPMO, XKCNO) are those of xkc.h, the queuing
 * calls those of xki.h (XKBEGIN answers 2/2012 on a valid handle: this queue manager
 * coordinates no global units), the open, close, get and put options those of xko.h.
 * Every call writes its completion code and reason before it returns. A connection handle is
 * valid only on the thread that connected. */
#ifndef XKM_H
#define XKM_H

#include <stdint.h>

#include "xkc.h"
#include "xki.h"
#include "xko.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Object types, queue types and queue attributes' values ------------------------------ */
#define XKOT_Q       1
#define XKOT_NAMELIST 2
#define XKOT_PROCESS 3
#define XKOT_Q_MGR   5

#define XKQT_LOCAL  1
#define XKQT_MODEL  2
#define XKQT_ALIAS  3
#define XKQT_REMOTE 6

#define XKQDT_PREDEFINED        1
#define XKQDT_PERMANENT_DYNAMIC 2
#define XKQDT_TEMPORARY_DYNAMIC 3

#define XKUS_NORMAL       0
#define XKUS_TRANSMISSION 1

#define XKTC_OFF 0
#define XKTC_ON  1
#define XKTT_NONE  0
#define XKTT_FIRST 1
#define XKTT_EVERY 2
#define XKTT_DEPTH 3

#define XKQA_GET_ALLOWED   0
#define XKQA_GET_INHIBITED 1
#define XKQA_PUT_ALLOWED   0
#define XKQA_PUT_INHIBITED 1

#define XKPER_NOT_PERSISTENT       0
#define XKPER_PERSISTENT           1
#define XKPER_PERSISTENCE_AS_Q_DEF 2
#define XKPRI_PRIORITY_AS_Q_DEF   (-1)

#define XKMT_REQUEST 1
#define XKMT_REPLY   2
#define XKMT_REPORT  4

#define XKWI_UNLIMITED (-1)
#define XKCCSI_Q_MGR   0 /* in a get's descriptor: the queue manager's character set */

#define XKFMT_NONE           "        "
#define XKFMT_STRING         "XKSTR   "
#define XKFMT_XMIT_Q_HEADER  "XKXMIT  "
#define XKFMT_TRIGGER        "XKTRIG  "

/* ---- Attribute selectors: integers below 2001, characters from 2001 ------------------------ */
#define XKIA_APPL_TYPE             1
#define XKIA_CODED_CHAR_SET_ID     2
#define XKIA_CURRENT_Q_DEPTH       3
#define XKIA_DEF_INPUT_OPEN_OPTION 4
#define XKIA_DEF_PERSISTENCE       5
#define XKIA_DEF_PRIORITY          6
#define XKIA_DEFINITION_TYPE       7
#define XKIA_INHIBIT_GET           9
#define XKIA_INHIBIT_PUT           10
#define XKIA_USAGE                 12
#define XKIA_MAX_MSG_LENGTH        13
#define XKIA_MAX_PRIORITY          14
#define XKIA_MAX_Q_DEPTH           15
#define XKIA_OPEN_INPUT_COUNT      17
#define XKIA_OPEN_OUTPUT_COUNT     18
#define XKIA_NAME_COUNT            19
#define XKIA_Q_TYPE                20
#define XKIA_BACKOUT_THRESHOLD     22
#define XKIA_TRIGGER_CONTROL       24
#define XKIA_TRIGGER_MSG_PRIORITY  26
#define XKIA_TRIGGER_TYPE          28
#define XKIA_TRIGGER_DEPTH         29
#define XKIA_SYNCPOINT             30
#define XKIA_COMMAND_LEVEL         31
#define XKIA_PLATFORM              32
#define XKIA_DIST_LISTS            34
#define XKIA_CHANNEL_AUTO_DEF      55
#define XKIA_CHANNEL_AUTO_DEF_EVENT 56

#define XKCA_APPL_ID               2001 /* 256 */
#define XKCA_BASE_Q_NAME           2002 /* 48 */
#define XKCA_COMMAND_INPUT_Q_NAME  2003 /* 48 */
#define XKCA_DEAD_LETTER_Q_NAME    2006 /* 48 */
#define XKCA_ENV_DATA              2007 /* 128 */
#define XKCA_INITIATION_Q_NAME     2008 /* 48 */
#define XKCA_PROCESS_NAME          2012 /* 48 */
#define XKCA_Q_DESC                2013 /* 64 */
#define XKCA_Q_MGR_NAME            2015 /* 48 */
#define XKCA_Q_NAME                2016 /* 48 */
#define XKCA_REMOTE_Q_MGR_NAME     2017 /* 48 */
#define XKCA_REMOTE_Q_NAME         2018 /* 48 */
#define XKCA_NAMELIST_NAME         2010 /* 48 */
#define XKCA_NAMES                 2020 /* 48 per name */
#define XKCA_USER_DATA             2021 /* 128 */
#define XKCA_TRIGGER_DATA          2023 /* 64 */
#define XKCA_XMIT_Q_NAME           2024 /* 48 */
#define XKCA_DEF_XMIT_Q_NAME       2025 /* 48 */
#define XKCA_CHANNEL_AUTO_DEF_EXIT 2026 /* 128 */

/* ---- Queue-manager services' records ------------------------------------------------------- */

/* Local connect options of lpiSPFJOConnect and lpiSPIAlter. */
#define XKLCNO_STRUC_ID "LCNO"
typedef struct XKLCNO {
  char    eyeCatcher[4];                 /* "LCNO" */
  int32_t version;                       /* 1 */
  int32_t options;
  int32_t mode;                          /* 1 channel, 2 client connection */
  int32_t reserved;                      /* -1 */
  int32_t zero[27];
} XKLCNO;

/* Header in front of a scratch pad's data, as lpiSPIQueryScratchPad and
 * lpiSPIUpdateScratchPad pass them. */
#define XK_UOW_ID_LENGTH 16
typedef struct XKSPH {
  int32_t reserved[2];                   /* 0 */
  int32_t dataLength;                    /* bytes after the header */
  uint8_t unitOfWork[XK_UOW_ID_LENGTH];  /* the last unit of work that updated it */
  int32_t prepared;                      /* non-zero while that unit is in doubt */
} XKSPH;
#define XKSPH_LENGTH 32

#define XKSP_CREATE_OPTIONS  2
#define XKSP_QUERY_OPTIONS   1
#define XKSP_UPDATE_NOW      0
#define XKSP_UPDATE_IN_UOW   4
#define XKSP_RESOLVE_COMMIT  4
#define XKSP_RESOLVE_BACKOUT 5

/* lpiSPIAdoptUser: the user id passed becomes the connection's own in later puts; options 2, 4
 * and 8 say which of the application name, the accounting token and the application type
 * passed do so as well (with none of them: all three). */
#define XKADOPT_AS_USER    1   /* odd options: the connection runs as the user from now on */
#define XKADOPT_APPL_NAME  2
#define XKADOPT_ACCOUNTING 4
#define XKADOPT_APPL_TYPE  8
#define XKADOPT_UNDO       16  /* ends the adoption */

/* ---- The queuing calls: those of xki.h, and the connect of the system's own programs -------- */
void zrtXKCONN(char* qmgrName, int32_t* hconn, int32_t* compCode, int32_t* reason);

/* ---- Queue-manager services ----------------------------------------------------------------- */

/* Connects with local connect options (mode and options) and connect options (may be null). */
void lpiSPFJOConnect(char* qmgrName, XKLCNO* localOptions, XKCNO* connectOptions,
                     int32_t* hconn, int32_t* compCode, int32_t* reason);
/* The connection's shared subpool (hconn -1: the process's). */
void lpiQueryHpool(int32_t hconn, void* subpool /* 16 bytes */, int32_t* compCode,
                   int32_t* reason);
/* Records the identity that later puts of the connection carry as their default context. */
void lpiSPIAdoptUser(int32_t hconn, int32_t options, char* userId /* 12 */,
                     char* applicationName /* 28 */, int32_t applicationType,
                     uint8_t* accountingToken /* 32 */, int32_t reserved, int32_t* compCode,
                     int32_t* reason);
void lpiSPIAlter(int32_t hconn, int32_t phase, XKLCNO* localOptions, int32_t* compCode,
                 int32_t* reason);
void lpiQMUserInit(uint32_t* status, uint32_t* reason);
/* Directory (49 bytes) and data path prefix (1025 bytes) of a queue manager, or with both names
 * null the default prefix; 0, or 0x2080080B when the value asked for is empty. */
uint32_t lpiObtainQMDetails(char* qmgrName48, char* qmgrName, char* directory, char* prefix);
/* The default queue manager's name, blank padded to 48; 0, or 0x2080080B when there is none. */
uint32_t lpiGetDefaultQmgrName(char* qmgrName);

void lpiSPICreateScratchPad(int32_t hconn, char* name /* 48 */, int32_t size, int32_t options,
                            int32_t* compCode, int32_t* reason);
void lpiSPIOpenScratchPad(int32_t hconn, char* name, int32_t* handle, int32_t* compCode,
                          int32_t* reason);
/* *length: in, the buffer's length; out, header plus data. */
void lpiSPIQueryScratchPad(int32_t hconn, int32_t handle, int32_t options, int32_t* length,
                           void* buffer, int32_t* compCode, int32_t* reason);
void lpiSPIUpdateScratchPad(int32_t hconn, int32_t handle, int32_t options, int32_t length,
                            void* buffer, int32_t* compCode, int32_t* reason);
void lpiSPICloseScratchPad(int32_t hconn, int32_t* handle, int32_t* compCode, int32_t* reason);
void lpiSPIDeleteScratchPad(int32_t hconn, char* name, int32_t* compCode, int32_t* reason);

/* Leaves the connection's unit of work in doubt; XKCMIT or XKBACK of the same connection, or
 * lpiSPIResolveTransaction from any connection once this one has ended, settles it. */
void lpiSPIPrepare(int32_t hconn, int32_t* compCode, int32_t* reason);
void lpiSPIResolveTransaction(int32_t hconn, uint8_t* unitOfWork /* 16 */, int32_t action,
                              int32_t* compCode, int32_t* reason);

/* Converts the message data in buffer (described by msgDesc's format, encoding and character
 * set) to the target character set; *dataLength becomes the converted length and msgDesc
 * describes the result. */
void vpiConvertData(int32_t hconn, XKMD* msgDesc, int32_t targetEncoding, int32_t targetCcsid,
                    int32_t bufferLength, void* buffer, int32_t* dataLength, int32_t* compCode,
                    int32_t* reason);

/* ---- Cluster queues ---------------------------------------------------------------------- */

/* A test's hook on the workload exit that this process calls for its puts to cluster queues:
 * the 16-byte user area the exit gets is copied to out, then replaced by in (either may be
 * null). */
void xkmWorkloadExitUserArea(const void* in, void* out);

#ifdef __cplusplus
}
#endif

#endif
