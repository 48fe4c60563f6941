/* Internal header of the data bags: conversion between a bag and a command-format message. */
#ifndef XK_XKAI_PCF_CONVERSION_H
#define XK_XKAI_PCF_CONVERSION_H

#include <cstdint>

#include "bag.h"

namespace xk::bag {

// Writes the message for the bag into the buffer, never past it. *dataLength is the length
// the whole message needs, also when it does not fit (2005). The message type and the 8
// characters of the format go with the header's type.
void zaiBagToPCFMsg(ZABG* bag, int32_t command, int32_t bufferLength, uint8_t* buffer,
                    int32_t* dataLength, int32_t* messageType, char* format, int32_t* cc,
                    int32_t* rc);
// The same into storage of its own, which the caller frees with zaiFreeXKAIBuffer.
void zaiBagToPCFMsgInXKAIBuffer(ZABG* bag, int32_t command, uint8_t** buffer,
                                int32_t* dataLength, int32_t* messageType, char* format,
                                int32_t* cc, int32_t* rc);
void zaiFreeXKAIBuffer(uint8_t** buffer);

// Replaces the bag's contents with the message's; a failure leaves the items read before it.
void zaiPCFMsgToBag(int32_t length, const uint8_t* message, ZABG* bag, int32_t* cc,
                    int32_t* rc);

}  // namespace xk::bag

#endif
