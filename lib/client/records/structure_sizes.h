/* Internal header of the channel code: the lengths of the queuing structures that a client
 * call carries, by version and by what the session allows.
 *
 * Each comes in two forms: the application size (the caller's structure in this host's layout,
 * for touching caller storage) and the external size (its wire form, for building and checking
 * segments). Both fail the same way: 0 with completion code 2 and the structure's reason. */
#ifndef XK_CLIENT_STRUCTURE_SIZES_H
#define XK_CLIENT_STRUCTURE_SIZES_H

#include <stdint.h>

#include "cs_types.h"
#include "xkc.h"

XCS_BEGIN_C

struct RSES;

int32_t rriSizeofXKMD(const struct RSES* session, const XKMD* md, int32_t* compCode,
                      int32_t* reason);
int32_t rriSizeofXKOD(const struct RSES* session, const XKOD* od, XKOR** objectRecords,
                      XKRR** responseRecords, int32_t* compCode, int32_t* reason);
int32_t rriSizeofXKGMO(const struct RSES* session, const XKGMO* gmo, int32_t* compCode,
                       int32_t* reason);
int32_t rriSizeofXKPMO(const struct RSES* session, const XKPMO* pmo, void** putMsgRecords,
                       XKRR** responseRecords, int32_t* compCode, int32_t* reason);

int32_t rriWireSizeofXKMD(const struct RSES* session, const XKMD* md, int32_t* compCode,
                          int32_t* reason);
int32_t rriWireSizeofXKOD(const struct RSES* session, const XKOD* od, XKOR** objectRecords,
                          XKRR** responseRecords, int32_t* compCode, int32_t* reason);
int32_t rriWireSizeofXKGMO(const struct RSES* session, const XKGMO* gmo, int32_t* compCode,
                           int32_t* reason);
int32_t rriWireSizeofXKPMO(const struct RSES* session, const XKPMO* pmo, void** putMsgRecords,
                           XKRR** responseRecords, int32_t* compCode, int32_t* reason);

XCS_END_C

#endif
