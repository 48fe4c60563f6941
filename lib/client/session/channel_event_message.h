/* Internal header of the channel code: the parts of a channel event that its tests see. */
#ifndef XK_CLIENT_CHANNEL_EVENT_MESSAGE_H
#define XK_CLIENT_CHANNEL_EVENT_MESSAGE_H

#include <cstddef>
#include <cstdint>

struct RWRK;
struct RSTE;
struct XKMD;

namespace xk {
namespace pcf {
class Writer;
}

// Room for the longest event: the header, four names of at most 264 characters, four integers
// and three text inserts of at most 256 characters.
inline constexpr size_t kChannelEventMaxLength = 36 + 4 * (20 + 264) + 4 * 16 + 3 * (20 + 256);

struct ChannelEventRequest {
  int32_t reason;
  int32_t qualifier;
  const char* channelName;  // 20 characters
  const char* format;       // 8 characters, for a conversion error
  const RWRK* context;
  const RSTE* entry;        // null: none known
};

bool knownChannelEvent(int32_t reason);
// The header and the parameters of a known event.
void writeChannelEvent(pcf::Writer& writer, const ChannelEventRequest& request);
void fillEventDescriptor(XKMD* descriptor);

}  // namespace xk

#endif
