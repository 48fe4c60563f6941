/*
 * Each browser check runs a node script as a child process that learns the server's port from its
 * environment, while lighttpd runs as a second child serving dir_/web. A test calls startServer
 * first and then passes port_ to the script.
 */
#include "web_fixture.h"

namespace wzntest {

bool browserAvailable() {
  return exists("/usr/bin/chromium") && exists(XK_NODE_DIR "/node_modules/playwright-core");
}

ChildResult browser(const std::string& script, int port, const std::string& home,
                    const std::vector<std::string>& more) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                  "NODE_PATH=" XK_NODE_DIR "/node_modules",
                                  "PORT=" + std::to_string(port)};
  env.insert(env.end(), more.begin(), more.end());
  return runChild({"/usr/bin/env", "node", WZN_BROWSER_DIR "/" + script}, env);
}

ChildResult startFormInBrowser(int port, const std::string& home) {
  return browser("start_form.cjs", port, home,
                 {"EXPECT=" + message(0x40001002, 2, 2059).substr(0, 20)});
}

void LighttpdTest::startServer() {
  writeFile(dir_ + "/users", "admin:secret\n");
  port_ = freePort();
  std::vector<std::string> argv = {WZN_LIGHTTPD, dir_ + "/web", std::to_string(port_), XK_BIN_DIR,
                                   dir_ + "/users"};
  // The base environment travels as NAME=VALUE arguments after the users file; the child's own
  // environment holds just PATH.
  for (const std::string& pair : baseEnvironment()) argv.push_back(pair);
  server_ = std::make_unique<RunningChild>(argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"},
                                           dir_ + "/lighttpd.out");
  // A fatal assertion returns from startServer alone, so the calling test goes on.
  ASSERT_TRUE(waitForPort(port_)) << readFile(dir_ + "/lighttpd.out");
}

}  // namespace wzntest
