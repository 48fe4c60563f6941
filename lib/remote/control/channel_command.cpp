// The channel command messages: their writer and reader, the put of a command, and the
// initiator's execution of the start commands it gets.
#include "channel_command.h"

#include <cstdio>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_control.h"
#include "error_block.h"
#include "function_ids.h"
#include "pcf_reader.h"
#include "pcf_writer.h"
#include "pvdr.h"
#include "return_codes.h"
#include "trace.h"
#include "xkc.h"

namespace xk::control {
namespace {

// Builds the channel command messages and carries out the start commands that come back from a
// queue. Writing goes from rriWriteChannelCommand, which checks the command number and picks the
// message form, through writeChannelCommand to a put on the named queue. Reading goes from
// rriReadChannelCommand through readChannelCommand, which only parses, to rrxStartChannel for each
// name found. Failures found here are recorded in the context's error block, and the start-list
// flag in agentFlags ties the list form of a message to the way its channels are started.
constexpr size_t kNameLength = 20;

// The length bounds the copy, so the text needs no terminator. A 5-character name gets 15 blanks
// and a 25-character one keeps its first 20. The result holds no NUL of its own, which is why the
// printing below limits itself to 20 characters.
ChannelName paddedName(const uint8_t* text, size_t length) {
  ChannelName name;
  name.fill(' ');
  std::memcpy(name.data(), text, length < kNameLength ? length : kNameLength);
  return name;
}

bool nameParameter(const pcf::Parameter& p, int32_t type) {
  return p.type == type && p.parameter == kChannelNameParameter;
}

}  // namespace

// Zero stands both for a command outside the switch and for a writer that is not ok at the end.
size_t writeChannelCommand(int32_t command, const char* channelName, uint8_t* out,
                           size_t capacity) {
  pcf::Writer w(out, capacity);
  switch (command) {
    case kStartChannelList:
      w.header(XKCFT_COMMAND, command, 0, 0);
      w.beginStringList(kChannelNameParameter, 0, kNameLength);
      w.listString(channelName, kNameLength);
      w.endList();
      break;
    case kStartChannel:
    case kClusterRefresh:
    case kClusterReset:
    case kClusterChannelChange:
      w.header(XKCFT_COMMAND, command, 0, 0);
      w.string(kChannelNameParameter, 0, channelName, kNameLength);
      break;
    default:
      return 0;
  }
  return w.ok() ? w.length() : 0;
}

size_t writeStopNotice(uint8_t* out, size_t capacity) {
  pcf::Writer w(out, capacity);
  w.header(XKCFT_COMMAND, kStopNotice, 0, 0);
  return w.ok() ? w.length() : 0;
}

CommandCheck readChannelCommand(const uint8_t* message, size_t length, ChannelCommand& out) {
  // Clearing first drops the names of an earlier call, which push_back would otherwise add to.
  out = ChannelCommand{};
  pcf::Reader r(message, length);
  XKCFH h;
  if (!r.header(h) || h.Type != XKCFT_COMMAND) return CommandCheck::malformed;
  out.command = h.Command;
  // An ok result does not promise a name: any command but the two starts ends here with names
  // empty, so callers must look at the command first.
  if (h.Command != kStartChannel && h.Command != kStartChannelList) return CommandCheck::ok;
  pcf::Parameter p;
  if (h.ParameterCount < 1 || !r.next(p)) return CommandCheck::malformed;
  if (h.Command == kStartChannel) {
    if (!nameParameter(p, XKCFT_STRING)) return CommandCheck::malformed;
    out.names.push_back(paddedName(p.values, size_t(p.stringLength)));
    return CommandCheck::ok;
  }
  // Names lie at a fixed stride: with a string length of 20 the third one begins at byte 40 of the
  // values.
  if (!nameParameter(p, XKCFT_STRING_LIST)) return CommandCheck::malformed;
  // The reader has checked count x string length against the structure's bytes.
  for (int32_t i = 0; i < p.count; ++i)
    out.names.push_back(
        paddedName(p.values + size_t(i) * size_t(p.stringLength), size_t(p.stringLength)));
  return CommandCheck::ok;
}

}  // namespace xk::control

namespace {

using namespace xk::control;

bool verbose(const RWRK* c) { return (c->agentFlags & rriAGENT_VERBOSE) != 0; }

xecReturnCode refuseCommand(RWRK* c, xk::XkFunction function, int32_t command) {
  rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, command, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(command), 0, nullptr, nullptr, nullptr};
  xcsPVDR(function, 1, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
  return rrcE_BAD_PARAMETER;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriWriteChannelCommand(const char* channelName, const char* queueName,
                                     uint32_t command, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriWriteChannelCommand);
  const int32_t asked = int32_t(command);
  // The list form cannot be asked for by its own number; it is reached only through kStartChannel
  // with the start-list flag set.
  const bool known = asked == kStartChannel || asked == kClusterRefresh || asked == kClusterReset ||
                     asked == kClusterChannelChange;
  if (!known) return trace.exit(refuseCommand(c, xk::fn::rriWriteChannelCommand, asked));
  // With the flag set, 28 is written as 200, while 1006, 1007 and 1027 go out unchanged.
  const int32_t written = asked == kStartChannel && (c->agentFlags & rriAGENT_START_LIST) != 0
                              ? kStartChannelList
                              : asked;
  uint8_t message[kLongestCommand];
  const size_t length = writeChannelCommand(written, channelName, message, sizeof message);
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, "XKADMIN ", sizeof md.format);
  md.encoding = XKENC_NATIVE;
  md.characterSet = 0;
  // Callers name the queue as a 48-character field or as a shorter C string.
  char queue[48];
  // strnlen stops at 48, so a full field without a terminator is not overrun, and a shorter name
  // keeps the blanks set here.
  std::memset(queue, ' ', sizeof queue);
  std::memcpy(queue, queueName, strnlen(queueName, sizeof queue));
  if (xecReturnCode reason = rriPutToQueue(c, queue, &md, 0, uint32_t(length), message)) {
    // The reason of the put survives only as a value in the error block; the caller gets the
    // general code.
    rrxError(&c->errorBlock, rrcE_XKPUT_FAILED, int32_t(reason), 0, 48, queue, 0, nullptr, 0,
             nullptr);
    return trace.exit(rrcE_XKPUT_FAILED);
  }
  return trace.exit(0);
}

xecReturnCode rriReadChannelCommand(void*, const uint8_t* message, uint32_t length, RWRK* c) {
  xk::FunctionTrace trace(xk::fn::rriReadChannelCommand);
  ChannelCommand command;
  if (readChannelCommand(message, length, command) != CommandCheck::ok) {
    rrxError(&c->errorBlock, rrcE_BAD_PARAMETER, int32_t(length), 0, 0, nullptr, 0, nullptr, 0,
             nullptr);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  xecReturnCode rc = 0;
  switch (command.command) {
    case kStartChannel:
      // names[0] exists here, because a single start passes the reader only after its one name was
      // stored.
      if (verbose(c)) std::printf("  Start Channel '%.20s'\n", command.names[0].data());
      rc = rrxStartChannel(command.names[0].data(), 0, c);
      break;
    case kStartChannelList:
      // The flag holds for the whole loop, since rrxStartChannel and the agent start below it read
      // it from the context. A name that fails does not keep the later ones from being tried.
      c->agentFlags |= rriAGENT_START_LIST;
      for (const ChannelName& name : command.names) {
        if (verbose(c)) std::printf("  Start Channels '%.20s'\n", name.data());
        rc = rrxStartChannel(name.data(), 0, c);
      }
      c->agentFlags &= uint16_t(~rriAGENT_START_LIST);
      break;
    // The cluster commands end here too: the reader accepts them by their header alone, but only
    // starts are carried out.
    default:
      if (verbose(c)) std::printf("  Unknown command %d", int(command.command));
      rc = refuseCommand(c, xk::fn::rriReadChannelCommand, command.command);
  }
  return trace.exit(rc);
}

XCS_END_C
