/* Internal header of the channel code: the channel definition record's defaults, the
 * conversion of records stored in older forms, and copies fit for traces. */
#ifndef XK_CLIENT_CHANNEL_DEF_RECORD_H
#define XK_CLIENT_CHANNEL_DEF_RECORD_H

#include <cstdint>
#include <vector>

#include "channel_def_layout.h"
#include "cs_types.h"

struct RWRK;

namespace xk {

// Room for the longest record a file may hold, and for its conversion.
constexpr uint32_t kChannelDefWorkLength = kChannelDefFixedLength + kMaxExitListsLength + 8;
// What a definition of the current form with its exit lists is reported as: the fixed part,
// the lists and two spare bytes.
constexpr uint32_t reportedLength(uint32_t exitListsLength) {
  return kChannelDefFixedLength + exitListsLength + 2;
}

// The default definition: text fields NUL, the numeric defaults of a version-6 definition.
void defaultDefinition(wire::ChannelDefinition& d);

// The record that model channels are created from (kChannelDefBufferLength bytes): text
// fields blank, the numeric defaults, transport TCP, six empty exit lists.
void autoDefinitionRecord(uint8_t* buffer);

// Bytes of a fixed-width field up to its last character that is neither blank nor NUL.
uint32_t strippedLength(const char* field, uint32_t width);

// Turns a record read from a file (recordLength bytes at the start of `work`, which holds
// kChannelDefWorkLength bytes) into the current form in place and unscrambles its protected
// fields. Every length the record states is checked against what was read: a record that
// does not fit its own lengths gives rrcE_FILE_FORMAT_ERROR, recorded with the channel name.
xecReturnCode convertChannel(uint8_t* work, uint32_t recordLength, uint32_t& reported,
                             RWRK* context);

// A copy of the first `length` bytes of a definition (at least the fixed part) with every
// protected field masked.
std::vector<uint8_t> maskedDefinition(const uint8_t* definition, uint32_t length);

}  // namespace xk

#endif
