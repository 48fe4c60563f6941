/*
 * Builds what the transport tests run on: initialised services, filled parameter structures, and a
 * TCP peer on loopback. The peer listens in its constructor and runs the test's script on a thread
 * of its own, where readBytes and writeBytes move whole buffers and segment makes the data to
 * send. Ports are chosen by the system. ScriptedPeer and BoundFile undo their work in their
 * destructors.
 */
#include "transport_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "byte_codec.h"
#include "segment_header.h"
#include "startup.h"
#include "xk_config.h"

namespace xk::test {

void startServices() {
  // Threads that call at the same time wait until the first has finished, and later calls do
  // nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    HSUBPOOL handle;
    // The machine-wide ini file keys the subpools lock, so it has to exist.
    fclose(fopen(XK_DATA_ROOT "/uyl.ini", "a"));
    EXPECT_EQ(xcsInitialize(48, 0, nullptr, nullptr, &handle), 0u);
  });
}

RERR emptyErrorBlock() {
  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  return block;
}

CCXP commsParameters(const std::string& connectionName, const char* qmgrName) {
  CCXP p;
  // The fill comes first, as it would wipe the fields set below. The names are copied at their own
  // length, so they must fit their fields.
  std::memset(&p, 0xFF, sizeof p);
  std::memcpy(p.eyeCatcher, CCXP_EYECATCHER, 4);
  p.transportType = ccxTRANSPORT_TCP;
  std::memset(p.qmgrName, ' ', sizeof p.qmgrName);
  std::memcpy(p.qmgrName, qmgrName, std::strlen(qmgrName));
  p.qmgrWord = 0;
  std::memset(p.connectionName, ' ', sizeof p.connectionName);
  std::memcpy(p.connectionName, connectionName.data(), connectionName.size());
  p.u.tcp.keepAlive = 0;
  return p;
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  return address;
}

int listenOnLoopback(int backlog, int& port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system pick a free one, and getsockname reads it back.
  sockaddr_in address = loopbackAddress(0);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(s, backlog);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s;
}

ScriptedPeer::ScriptedPeer(std::function<void(int)> script) {
  // Listening starts before the thread, so port() is valid at once and a client can connect before
  // accept runs.
  listening_ = listenOnLoopback(4, port_);
  thread_ = std::thread([this, script] {
    int s = accept(listening_, nullptr, nullptr);
    if (s < 0) return;
    script(s);
    close(s);
  });
}

void ScriptedPeer::join() {
  if (thread_.joinable()) thread_.join();
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    // Wakes a thread still blocked in accept, which would otherwise never be joined. A script
    // already running is waited for.
    shutdown(listening_, SHUT_RDWR);
    thread_.join();
  }
  close(listening_);
}

std::vector<uint8_t> readBytes(int socket, size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(socket, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

void writeBytes(int socket, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would end the test process with SIGPIPE.
    ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

std::vector<uint8_t> segment(uint32_t length, uint8_t type, bool ebcdic) {
  // At least 28 bytes are built so that the header writes fit, then the segment is cut to its
  // length, but not below 8. Length 5 gives 8 bytes whose length field says 5.
  std::vector<uint8_t> s(length < 28 ? 28 : length, 0x5A);
  std::memcpy(s.data(), ebcdic ? kTshEbcdic : kTshAscii, 4);
  store_be32(s.data() + 4, length);
  s[8] = 2;
  s[9] = type;
  s[10] = 0x30;
  s.resize(length < 8 ? 8 : length);
  return s;
}

size_t openDescriptors() {
  size_t n = 0;
  // The directory's own descriptor is counted too, so compare two counts.
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

BoundFile::BoundFile(const std::string& from, const std::string& onto) : onto_(onto) {
  bound_ = mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BoundFile::~BoundFile() {
  // The lazy unmount works even while the file is open.
  if (bound_) umount2(onto_.c_str(), MNT_DETACH);
}

std::string dataFile(const std::string& name, const std::string& contents) {
  std::string path = std::string(XK_DATA_ROOT) + "/" + name;
  std::ofstream(path) << contents;
  return path;
}

}  // namespace xk::test
