// XKSERVER: channel name, transport and connection name separated by '/'.
#include "xkserver_definition.h"

#include <cstring>
#include <string>

#include "channel_context.h"
#include "channel_def_record.h"
#include "return_codes.h"

namespace xk {
namespace {

// Splits the value at its first two slashes and builds a client-connection definition in a local
// structure, which is copied to the caller's buffer only once everything has been accepted. The
// buffer is zeroed beforehand, so after a failure it holds zeros and the reason is in the
// context's error block.
constexpr size_t kMaxValueLength = 99;

// Longer text is cut to the field's width and shorter text is padded with blanks; no terminating
// null is added.
void blankFill(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

xecReturnCode xkserverDefinition(const char* value, uint8_t* buffer, RWRK* context) {
  wire::ChannelDefinition d;
  defaultDefinition(d);
  std::memset(buffer, 0, kChannelDefBufferLength);
  d.ChannelType = XKCHT_CLNTCONN;
  d.QueueManagerName[0] = '*';
  d.HeartbeatInterval = 1;
  std::string text(value, strnlen(value, kMaxValueLength));
  size_t first = text.find('/');
  // For "CH1/TCP/host/a", first is 3 and second is 7: the transport is "TCP" and the connection
  // name "host/a", since later slashes are not separators.
  size_t second = first == std::string::npos ? first : text.find('/', first + 1);
  if (second == std::string::npos) {
    rrxError(&context->errorBlock, rrcE_INVALID_XKSERVER, 0, 0, int32_t(text.size()),
             text.c_str(), 0, nullptr, 0, nullptr);
    return rrcE_INVALID_XKSERVER;
  }
  std::string transport = text.substr(first + 1, second - first - 1);
  if (transport == "TCP") {
    d.TransportType = XKXPT_TCP;
  } else if (transport == "LU62") {
    d.TransportType = XKXPT_LU62;
  } else {
    rrxError(&context->errorBlock, rrcE_UNRECOGNISED_PROTOCOL, 0, 0, int32_t(transport.size()),
             transport.c_str(), 0, nullptr, 0, nullptr);
    return rrcE_UNRECOGNISED_PROTOCOL;
  }
  blankFill(d.ChannelName, sizeof d.ChannelName, text.substr(0, first));
  blankFill(d.ConnectionName, sizeof d.ConnectionName, text.substr(second + 1));
  std::memcpy(buffer, &d, sizeof d);
  return 0;
}

}  // namespace xk
