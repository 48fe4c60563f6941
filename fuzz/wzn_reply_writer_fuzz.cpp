// The gateway's reply writer on arbitrary reply data: headers and page go to an interface that
// only counts them, and nothing is read beyond the data length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configuration_set.h"
#include "form_response.h"
#include "web_interface.h"

namespace {

class CountingInterface : public WebInterface {
 public:
  CountingInterface() { configurationSet_ = new ConfigurationSet(); }
  ~CountingInterface() override { delete configurationSet_; }
  char* InterfaceType() override { return const_cast<char*>("FUZZ"); }
  long write_header(const char* name, const char* value) override {
    written += strlen(name) + strlen(value);
    return 1;
  }
  long write_text(const char* text, long length) override {
    written += length ? size_t(length) : strlen(text);
    return 1;
  }
  long write_text(const int) override { return 1; }
  long CacheContext(Cache*, const char*) override { return 1; }
  long LogError(char*) override { return 1; }
  size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CountingInterface wi;
  formResponse reply(wi);
  reply.messageDescriptor()->messageType = data[0] & 1 ? 1 : 2;  // continuing or final
  char* buffer = static_cast<char*>(malloc(size - 1 ? size - 1 : 1));
  memcpy(buffer, data + 1, size - 1);
  reply.setMessageBuffer(buffer);
  reply.setMessageBufferSize(size - 1);
  reply.setMessageSize(size - 1);
  reply.sendResponse();
  free(buffer);
  if (wi.written > 2 * size + 200) __builtin_trap();  // more than the data and one field
  return 0;
}
