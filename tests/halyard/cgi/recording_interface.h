// A web-server interface that serves a body from a string and records what the kernel writes.
#ifndef WZN_TESTS_CGI_RECORDING_INTERFACE_H
#define WZN_TESTS_CGI_RECORDING_INTERFACE_H

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache.h"
#include "configuration_set.h"
#include "web_interface.h"

namespace wzntest {

// Tests read the public records directly; the protected state of the base class supplies the
// input.
class RecordingInterface : public WebInterface {
 public:
  explicit RecordingInterface(std::optional<std::string> body = std::nullopt) {
    if (body) {
      inputBuffer_ = static_cast<char*>(malloc(body->size() + 1));
      memcpy(inputBuffer_, body->data(), body->size());
      inputBuffer_[body->size()] = '\0';
      // The length includes the NUL, which is why it can turn up at the end of a request's data.
      inputLength_ = body->size() + 1;
    }
    // Built last, since it is given this object and the input should be in place by then.
    configurationSet_ = new ConfigurationSet(this);
  }
  ~RecordingInterface() override {
    delete configurationSet_;
    free(inputBuffer_);
  }

  char* InterfaceType() override { return const_cast<char*>("TEST"); }
  long write_header(const char* name, const char* value) override {
    headers.emplace_back(name, value);
    headerWritten_ = 1;
    return 1;
  }
  long write_text(const char* text, long length) override {
    // The first text, even an empty one, marks the end of the headers.
    if (!textWritten_) headerEnded = true;
    textWritten_ = 1;
    // Length 0 means text up to its NUL; any other length is taken as it is, with NUL bytes
    // inside.
    text_.append(text, length ? size_t(length) : strlen(text));
    pieces.push_back(length);
    return 1;
  }
  long write_text(const int number) override {
    std::string t = std::to_string(number);
    return write_text(t.c_str(), 0);
  }
  // A fixed text with a leading "&" and none after it, so a further "&" in the data comes from the
  // request.
  long CacheContext(Cache* cache, const char*) override {
    *cache << "&TEST_CONTEXT=1";
    return 1;
  }
  long LogError(char* text) override {
    errors.emplace_back(text);
    return 1;
  }

  const std::string& text() const { return text_; }
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<long> pieces;  // the length argument of each write_text
  std::vector<std::string> errors;
  bool headerEnded = false;

 private:
  std::string text_;
};

}  // namespace wzntest

#endif
