/* Internal header of the channel code: the queue-manager services that channel support calls.
 *
 * In a channel process they are the queue manager's own (outside this system); the client
 * libraries bind the same names to their replacements. Only what the call sites rely on is
 * fixed here. */
#ifndef XK_CLIENT_QM_SERVICES_H
#define XK_CLIENT_QM_SERVICES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Status 0 is success; reason 2035 means that the user is not authorised. */
void lpiQMUserInit(uint32_t* status, uint32_t* reason);
/* Called with the first three arguments null: fills the data path prefix; non-zero fails. */
xecReturnCode lpiObtainQMDetails(const char* qmgrName, const char* qmgrString, char* directory,
                      char* dataPrefix);
/* 0 with the default queue manager's name, 48 characters blank padded. */
uint32_t lpiGetDefaultQmgrName(char* qmgrName);
/* The subpool of the connection's queue manager; reason 0 is success. */
void lpiQueryHpool(int32_t connection, HSUBPOOL* subpool, int32_t* compCode, int32_t* reason);
/* Connects the process to its queue manager; reason 2002: a connection exists already. */
void lpiSPFJOConnect(const char* qmgrName, void* connectOptions, void* further,
          int32_t* connection, int32_t* compCode, int32_t* reason);
/* Odd options run the connection as the user; 2, 4 and 8 make the application name, the
 * accounting token and the application type the connection's own in later puts; option 16
 * undoes an adoption. Token: identifier length, identifier, zeros, 11 in byte 31. */
void lpiSPIAdoptUser(int32_t connection, int32_t options, char* userId /* 12 */,
                     char* applicationName /* 28 */, int32_t applicationType,
                     uint8_t* accountingToken /* 32 */, int32_t reserved, int32_t* compCode,
                     int32_t* reason);
/* when: 0 before and 1 after a group of exit calls; block: 128 bytes "LCNO". */
void lpiSPIAlter(int32_t connection, int32_t when, void* block, int32_t* compCode,
      int32_t* reason);

/* The connect of the system's own programs; reason 2002: the thread is connected already. */
void zrtXKCONN(char* qmgrName, int32_t* connection, int32_t* compCode, int32_t* reason);

/* Scratch pads: named (48, blank padded) storage of the queue manager. A pad's buffer is a
 * 32-byte header (words 0 and 1 zero, word 2 the data length, from byte 12 the last updating
 * unit of work, word 7 non-zero while it is prepared) and the data. Reason 2085: no such pad.
 * Update options 4 write inside the unit of work, 0 at once. */
void lpiSPICreateScratchPad(int32_t connection, char* name, int32_t size, int32_t options,
                            int32_t* compCode, int32_t* reason);
void lpiSPIOpenScratchPad(int32_t connection, char* name, int32_t* handle, int32_t* compCode,
                          int32_t* reason);
void lpiSPIQueryScratchPad(int32_t connection, int32_t handle, int32_t options,
                           int32_t* length, void* buffer, int32_t* compCode, int32_t* reason);
void lpiSPIUpdateScratchPad(int32_t connection, int32_t handle, int32_t options,
                            int32_t length, void* buffer, int32_t* compCode, int32_t* reason);
void lpiSPICloseScratchPad(int32_t connection, int32_t* handle, int32_t* compCode,
                           int32_t* reason);
void lpiSPIDeleteScratchPad(int32_t connection, char* name, int32_t* compCode, int32_t* reason);
/* Leaves the unit of work in doubt; the resolve settles an in-doubt unit (4 commit, 5 back out). */
void lpiSPIPrepare(int32_t connection, int32_t* compCode, int32_t* reason);
void lpiSPIResolveTransaction(int32_t connection, uint8_t* unitOfWork /* 16 */, int32_t action,
                              int32_t* compCode, int32_t* reason);

XCS_END_C

#endif
