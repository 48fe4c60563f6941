// What the tests of the gateway's programs and plug-ins share: the programs' paths, the
// environment a web server would give them, and catalogue texts to compare with.
#ifndef WZN_TESTS_FRONT_FRONT_FIXTURE_H
#define WZN_TESTS_FRONT_FRONT_FIXTURE_H

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "halyard/services_fixture.h"
#include "xk_config.h"

namespace wzntest {

inline const std::string kWzncgi = XK_BIN_DIR "/wzncgi";
inline const std::string kWzncnf = XK_BIN_DIR "/wzncnf";
inline const std::string kForm = "application/x-www-form-urlencoded";

// Nothing listens on port 1, so a gateway connect fails at once.
inline std::vector<std::string> baseEnvironment() {
  return {"LANG=C", "PATH=/usr/bin:/bin", "XKSERVER=SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(1)"};
}

inline std::vector<std::string> postEnvironment(const std::string& body) {
  std::vector<std::string> env = baseEnvironment();
  env.push_back("REQUEST_METHOD=POST");
  env.push_back("CONTENT_TYPE=" + kForm);
  env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
  return env;
}

// Every trace file of the directory, one after the other.
inline std::string allTraces(const std::string& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".TRC") all += readFile(entry.path());
  return all;
}

inline std::string message(uint32_t id, int32_t n1 = 0, int32_t n2 = 0) {
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts(n1, n2), 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text;
}

}  // namespace wzntest

#endif
