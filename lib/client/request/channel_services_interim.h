/* Interim: the channel-definition operations that the connect code calls, declared with the
 * names and signatures their owner publishes, until the channel-definition header lands. The
 * weak bodies in channel_services_interim.cpp give way to the owners' definitions as soon as
 * those are linked. */
#ifndef XK_CLIENT_REQUEST_CHANNEL_SERVICES_INTERIM_H
#define XK_CLIENT_REQUEST_CHANNEL_SERVICES_INTERIM_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
typedef struct RCHN RCHN;

XCS_EXPORT xecReturnCode rrxOpenChannelDef(uint32_t mode, uint32_t reserved, const char* name,
                                           RCHN** handle, struct RWRK* context);
XCS_EXPORT xecReturnCode rrxCloseChannelDef(RCHN* handle, struct RWRK* context);
XCS_EXPORT xecReturnCode rrxReadChannelDef(RCHN* handle, const char* channelName,
                                           uint32_t reserved, uint16_t* length, uint8_t* buffer,
                                           struct RWRK* context);
XCS_EXPORT xecReturnCode rrxGetFirstChannelDef(RCHN* handle, const char* startName,
                                               uint16_t* length, uint8_t* buffer,
                                               struct RWRK* context);
XCS_EXPORT xecReturnCode rrxGetNextChannelDef(RCHN* handle, uint16_t* length, uint8_t* buffer,
                                              struct RWRK* context);
XCS_EXPORT xecReturnCode rrxValidateChannel(uint8_t* definition, struct RWRK* context);
XCS_EXPORT xecReturnCode rriCopyChannelExits(uint8_t* definition, struct RWRK* context);

XCS_END_C

#endif
