/* Internal header of the message channel agent: conversion of sync records of earlier layouts
 * into the current one. */
#ifndef XK_REMOTE_SYNC_CONVERT_H
#define XK_REMOTE_SYNC_CONVERT_H

#include <cstdint>
#include <functional>

#include "cs_types.h"

namespace xk::sync {

// The type of the channel named (20 characters): 0, rrcE_CHANNEL_NOT_FOUND when no such
// channel is defined, or the failure of the definition file.
using ChannelTypeLookup = std::function<xecReturnCode(const char* channelName, int32_t& type)>;

// Converts the record of `present` bytes at the start of buffer (capacity bytes in all) into
// the current layout in place, keeping as much of its message-id list as was present. *length
// becomes the converted record's length. 0; rrcW_TRUNCATED with *length the length needed when
// the converted record does not fit capacity (buffer unchanged); rrcE_CHANNEL_NOT_FOUND for a
// record of a channel that is no longer defined (or the lookup's failure); rrcE_SYNC_FILE_ERROR for a record of unknown
// layout when XKSYNCPVDR is set (with a first-failure report), which is otherwise read as
// layout 1 or 4 without its list.
xecReturnCode convertSyncRecord(uint8_t* buffer, uint32_t present, uint32_t capacity,
                                uint32_t* length, const ChannelTypeLookup& channelType);

}  // namespace xk::sync

#endif
