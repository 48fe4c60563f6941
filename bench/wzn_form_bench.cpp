// Building the gateway request for a 64 KiB form of 1000 fields (the interface's configuration
// set: parse, decode, sort; then the request's descriptor and data) against one scan of the
// same body. Figures are per form. Post against a bare XKPUT1 and XKGET is not measured here:
// it needs a queue manager that serves clients.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration_set.h"
#include "form_request.h"
#include "web_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile unsigned long sink;

class BodyInterface : public WebInterface {
 public:
  explicit BodyInterface(const std::string& body) {
    inputBuffer_ = const_cast<char*>(body.c_str());
    inputLength_ = body.size() + 1;
    configurationSet_ = new ConfigurationSet(this);
  }
  ~BodyInterface() override { delete configurationSet_; }
  char* InterfaceType() override { return const_cast<char*>("BENCH"); }
  long write_header(const char*, const char*) override { return 1; }
  long write_text(const char*, long) override { return 1; }
  long write_text(const int) override { return 1; }
  long CacheContext(Cache*, const char*) override { return 1; }
  long LogError(char*) override { return 1; }
};

// 1000 fields of 64 bytes each (about 64 KiB with the separators), with escapes and blanks.
std::string formBody() {
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    std::string field = "field" + std::to_string(i) + "=value+with%20escapes%2Fand+words+";
    field.resize(64, char('a' + i % 26));
    body += (i ? "&" : "") + field;
  }
  return body;
}

template <typename F>
double microsPerRound(long rounds, F f) {
  auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(rounds);
}

}  // namespace

int main() {
  unsetenv("WZN_TRACE");
  std::string body = formBody();
  const long rounds = 300;
  double scan = microsPerRound(rounds * 20, [&] {
    unsigned long separators = 0;
    for (char c : body) separators += c == '&' || c == '%';
    sink = separators;
  });
  double build = microsPerRound(rounds, [&] {
    BodyInterface wi(body);
    formRequest request(wi);
    request.Initialize();
    sink = request.messageLength();
  });
  printf("form of %zu bytes, %lu fields\n", body.size(),
         BodyInterface(body).getConfigurationSet()->formFields().size());
  printf("one scan of the body:      %10.2f us\n", scan);
  printf("building the request:       %10.2f us\n", build);
  printf("ratio request/scan:        %10.1f\n", build / scan);
  return 0;
}
