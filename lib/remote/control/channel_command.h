/* Internal header of libxkmr: the channel command messages that channel processes put to the
 * initiation queue and the cluster command queue ("XKADMIN " format, a header and one channel
 * name), the stop notice that a stopped cluster sender leaves on the cluster transmission
 * queue, and the initiator's reader of the commands. */
#ifndef XK_REMOTE_CHANNEL_COMMAND_H
#define XK_REMOTE_CHANNEL_COMMAND_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Carries out one command message of the given length got from the initiation queue: starts
 * the channels it names. 0, or the last failure (recorded; a malformed or unknown command is
 * 0x20809700). */
xecReturnCode rriReadChannelCommand(void* reserved, const uint8_t* message, uint32_t length,
                                    struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
#include <array>
#include <vector>

namespace xk::control {

enum : int32_t {
  kStartChannel = 28,
  kStopNotice = 29,
  kStartChannelList = 200,
  kClusterRefresh = 1006,
  kClusterReset = 1007,
  kClusterChannelChange = 1027
};
constexpr int32_t kChannelNameParameter = 3501;
constexpr size_t kSingleCommandLength = 76;
constexpr size_t kListCommandLength = 80;
constexpr size_t kStopNoticeLength = 36;
constexpr size_t kLongestCommand = kListCommandLength;

using ChannelName = std::array<char, 20>;

// Builds the message of a command that names one channel (28, 200 as a list of one, 1006, 1007,
// 1027) into out; its length, or 0 for any other command.
size_t writeChannelCommand(int32_t command, const char* channelName, uint8_t* out, size_t capacity);
// The header alone that tells the cluster side a cluster sender stopped.
size_t writeStopNotice(uint8_t* out, size_t capacity);

// A command as read: its number and the channel names it carries, blank padded.
struct ChannelCommand {
  int32_t command = 0;
  std::vector<ChannelName> names;
};

enum class CommandCheck { ok, malformed };
// Reads a start command (28 with one name, 200 with a list). Every length and count is checked
// against the bytes got; a name longer than 20 characters is cut, a shorter one blank padded.
// Other commands are read as far as their header, without names.
CommandCheck readChannelCommand(const uint8_t* message, size_t length, ChannelCommand& out);

}  // namespace xk::control
#endif

#endif
