// A form body served through a web-server interface: the configuration set parses it, reads
// wzn.ini and answers every gateway key, whatever the body holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configuration_set.h"
#include "web_interface.h"

namespace {

// Presents the input as a form body held in memory. BodyInterface keeps a NUL-terminated copy and
// builds a ConfigurationSet on itself; the entry point then looks up gateway keys and one form
// field in that set. The output overrides discard what they are given and return 1.
class BodyInterface : public WebInterface {
 public:
  BodyInterface(const uint8_t* data, size_t size) {
    inputBuffer_ = static_cast<char*>(malloc(size + 1));
    memcpy(inputBuffer_, data, size);
    inputBuffer_[size] = '\0';
    // Counts the terminator too: a 5-byte body gives 6.
    inputLength_ = size + 1;
    // Built last, since the set receives this object and the input fields must be in place before
    // it can use them.
    configurationSet_ = new ConfigurationSet(this);
  }
  ~BodyInterface() override {
    delete configurationSet_;
    free(inputBuffer_);
  }
  char* InterfaceType() override { return const_cast<char*>("FUZZ"); }
  long write_header(const char*, const char*) override { return 1; }
  long write_text(const char*, long) override { return 1; }
  long write_text(const int) override { return 1; }
  long CacheContext(Cache*, const char*) override { return 1; }
  long LogError(char*) override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BodyInterface wi(data, size);
  ConfigurationSet* set = wi.getConfigurationSet();
  for (const char* key : {"XKIGwQueueManager", "XKIGwQueue", "XKIGwReplyQueue", "XKIGwSessionId",
                          "XKIGwCorrelId", "XKIGwIniFile", "XKIGwContext", "wznretry"}) {
    const NameValuePair* part = set->findPart(key);
    // Walks the value to its NUL, so an unterminated one shows up as an over-read.
    if (part && part->getValue()) (void)strlen(part->getValue());
  }
  char buffer[64];
  unsigned long length = sizeof buffer;
  set->formFields().getPartValue("XKIGwFormType", buffer, &length);
  // The length goes in as the room, 64, and must come back as 63 at most.
  if (length >= sizeof buffer) __builtin_trap();
  return 0;
}
