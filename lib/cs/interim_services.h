/* Interim: calls of the configuration, loader and conversion code into services whose
 * headers have not landed yet, declared with the names and signatures those services
 * publish. Each line moves to the owner's header once it exists, and the weak bodies in
 * interim_services.cpp give way to the owners' definitions as soon as those are linked. */
#ifndef XK_CS_INTERIM_SERVICES_H
#define XK_CS_INTERIM_SERVICES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* start-up: the mini subpool's handle */
XCS_EXPORT extern const HSUBPOOL xcsIC_MINI_SUBPOOL;
/* process and subpool queries */
XCS_EXPORT xecReturnCode xcsQueryValueForSubpool(HSUBPOOL subpool, uint16_t valueId, void* buffer,
                                                 uint16_t* length);
/* error log and standard error */
XCS_EXPORT xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL subpool, uint32_t messageId,
                                                     XMSA inserts, uint32_t destination);

XCS_END_C

#endif
