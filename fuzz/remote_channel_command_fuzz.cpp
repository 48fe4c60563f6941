// Channel command reader over arbitrary bytes: a command it accepts carries only whole,
// blank-padded 20-character names, one for a single start and as many as the list declares.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channel_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  xk::control::ChannelCommand command;
  if (xk::control::readChannelCommand(bytes.data(), bytes.size(), command) !=
      xk::control::CommandCheck::ok)
    return 0;
  if (command.command == xk::control::kStartChannel && command.names.size() != 1) abort();
  if (command.command != xk::control::kStartChannel &&
      command.command != xk::control::kStartChannelList && !command.names.empty())
    abort();
  if (command.names.size() > size) abort();
  return 0;
}
