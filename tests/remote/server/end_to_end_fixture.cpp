#include "end_to_end_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "xk_config.h"

namespace e2e {
namespace {

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

int connectLoopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

bool listening(int port) {
  int s = connectLoopback(port);
  if (s >= 0) close(s);
  return s >= 0;
}

}  // namespace

std::string blank(const std::string& s, size_t width) {
  std::string b(width, ' ');
  b.replace(0, std::min(s.size(), width), s.substr(0, width));
  return b;
}

int xkqm(const std::string& args, std::string* out) {
  std::string command = std::string(XK_BIN_DIR) + "/xkqm " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  std::string text;
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void EndToEnd::SetUp() {
  std::string out;
  ASSERT_EQ(0, xkqm("create QM1", &out)) << out;
  ASSERT_EQ(0, xkqm("start QM1", &out)) << out;
  ASSERT_EQ(0, xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
  port_ = freePort();
  startListener();
  useChannel("SYSTEM.DEF.SVRCONN");
}

void EndToEnd::TearDown() {
  stopListener();
  xkqm("stop QM1");
}

void EndToEnd::startListener(const std::vector<std::string>& extra) {
  int question[2], answer[2];
  ASSERT_EQ(pipe2(question, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
  std::fflush(nullptr);
  listener_ = fork();
  if (listener_ == 0) {
    // The listener's ends stay open across the exec, at descriptors of their own.
    const int in = dup(question[0]), out = dup(answer[1]);
    setenv("XK_FIX_HEAP_PIPES", (std::to_string(in) + "," + std::to_string(out)).c_str(), 1);
    std::string port = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>("xkfix_listener"), const_cast<char*>("QM1"),
                               port.data()};
    for (const std::string& a : extra) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(XK_TEST_LISTENER, argv.data());
    _exit(127);
  }
  close(question[0]);
  close(answer[1]);
  heapQuestion_ = question[1];
  heapAnswer_ = answer[0];
  for (int i = 0; i < 500 && !listening(port_); ++i) usleep(10000);
}

void EndToEnd::stopListener() {
  if (listener_ <= 0) return;
  kill(listener_, SIGKILL);
  waitpid(listener_, nullptr, 0);
  listener_ = -1;
  close(heapQuestion_);
  close(heapAnswer_);
  heapQuestion_ = heapAnswer_ = -1;
}

void EndToEnd::restartListener(const std::string& channel, int heartbeat) {
  stopListener();
  startListener({channel, std::to_string(heartbeat)});
  useChannel(channel);
}

bool EndToEnd::listenerAlive() const {
  return listener_ > 0 && waitpid(listener_, nullptr, WNOHANG) == 0;
}

namespace {
int entriesIn(const std::string& directory) {
  int n = 0;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
}  // namespace

int EndToEnd::listenerThreads() const {
  return entriesIn("/proc/" + std::to_string(listener_) + "/task");
}

int EndToEnd::listenerDescriptors() const {
  return entriesIn("/proc/" + std::to_string(listener_) + "/fd");
}

uint64_t EndToEnd::listenerHeapBytes() const {
  uint64_t inUse = 0;
  const char ask = '?';
  if (write(heapQuestion_, &ask, 1) != 1 || read(heapAnswer_, &inUse, sizeof inUse) != sizeof inUse)
    ADD_FAILURE() << "the listener did not tell its heap";
  return inUse;
}

int EndToEnd::connectToListener() const { return connectLoopback(port_); }

void EndToEnd::useChannel(const std::string& channel) {
  std::string server = channel + "/TCP/127.0.0.1(" + std::to_string(port_) + ")";
  setenv("XKSERVER", server.c_str(), 1);
}

Client::Client(const std::string& qmgr) {
  std::string name = blank(qmgr, 48);
  XKCONN(name.data(), &hconn, &connected.cc, &connected.reason);
}

Client::~Client() {
  if (hconn != -1 && hconn != 0) disconnect();
}

int32_t Client::open(const std::string& queue, int32_t options, Rc* rc) {
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, blank(queue, 48).data(), 48);
  int32_t hobj = -1;
  Rc r;
  XKOPEN(hconn, &od, options, &hobj, &r.cc, &r.reason);
  if (rc) *rc = r;
  return hobj;
}

Rc Client::put(int32_t hobj, const std::string& text, int32_t options) {
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = options;
  Rc r;
  XKPUT(hconn, hobj, &md, &pmo, int32_t(text.size()), const_cast<char*>(text.data()), &r.cc,
        &r.reason);
  return r;
}

Rc Client::get(int32_t hobj, std::string& text, int32_t options, int32_t wait,
               int32_t bufferLength, int32_t* dataLength, XKGMO* gmoOut) {
  XKMD md = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = options;
  gmo.waitInterval = wait;
  std::string buffer(size_t(bufferLength), '\0');
  int32_t length = 0;
  Rc r;
  XKGET(hconn, hobj, &md, &gmo, bufferLength, buffer.data(), &length, &r.cc, &r.reason);
  text = buffer.substr(0, size_t(std::max(0, std::min(length, bufferLength))));
  if (dataLength) *dataLength = length;
  if (gmoOut) *gmoOut = gmo;
  return r;
}

Rc Client::close(int32_t& hobj) {
  Rc r;
  XKCLOSE(hconn, &hobj, XKCO_NONE, &r.cc, &r.reason);
  return r;
}

Rc Client::disconnect() {
  Rc r;
  XKDISC(&hconn, &r.cc, &r.reason);
  return r;
}

}  // namespace e2e
