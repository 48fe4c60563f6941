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
/* Option 16 undoes a user adoption. */
void lpiSPIAdoptUser(int32_t connection, int32_t option, void* further, int32_t* compCode,
          int32_t* reason);
/* when: 0 before and 1 after a group of exit calls; block: 128 bytes "LCNO". */
void lpiSPIAlter(int32_t connection, int32_t when, void* block, int32_t* compCode,
      int32_t* reason);

XCS_END_C

#endif
