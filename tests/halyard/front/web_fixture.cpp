#include "web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace wzntest {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

bool waitForPort(int port) {
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string roundTrip(int port, const std::string& request, bool endSending) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (endSending) shutdown(fd, SHUT_WR);
  std::string reply;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 15000) > 0) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    reply.append(chunk, size_t(n));
  }
  close(fd);
  return reply;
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
  for (const std::string& pair : baseEnvironment()) argv.push_back(pair);
  server_ = std::make_unique<RunningChild>(argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"},
                                           dir_ + "/lighttpd.out");
  ASSERT_TRUE(waitForPort(port_)) << readFile(dir_ + "/lighttpd.out");
}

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

}  // namespace wzntest
