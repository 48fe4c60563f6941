// The XKSERVER text "channel/transport/connection name" of any content and length: the
// definition built from it stays inside its buffer, whatever the separators and lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "channel_def_layout.h"
#include "xkserver_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.c_str();  // the environment holds no NUL inside a value
  std::vector<uint8_t> buffer(xk::kChannelDefBufferLength);
  RWRK context = {};
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  xk::xkserverDefinition(value.c_str(), buffer.data(), &context);
  return 0;
}
