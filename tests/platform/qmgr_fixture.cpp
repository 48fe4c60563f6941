/*
 * Drives a queue manager from tests by running the xkqm control command through a shell and by
 * wrapping the message calls in Conn. SetUp creates QM1 and starts its daemon, whose process id is
 * read from the command's output. TearDown stops it and falls back to a kill. Conn hands
 * completion and reason codes back as an Rc, so tests compare both at once. The build option
 * XK_TEST_THROUGH_CLIENT swaps in a start that sends the same calls through a listener.
 */
#include "qmgr_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xk_config.h"

namespace qmtest {

int xkqm(const std::string& args, std::string* out) {
  // The shell reports xkqm's exit code after its output: a process that started a channel
  // program reaps every child on SIGCHLD, so pclose may find the shell already gone.
  constexpr char kCodeMark = '\001';
  // The shell appends the mark and the exit code to the output. A refused start thus ends in the
  // byte 1 followed by "2", which is split off again below.
  std::string command =
      std::string(XK_BIN_DIR) + "/xkqm " + args + " 2>&1; printf '\\001%d' $?";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  // Read without stdio: a signal that the process handles interrupts the read.
  char buf[256];
  std::string text;
  for (;;) {
    // A read interrupted by a signal returns -1 with EINTR and is repeated. End of file or another
    // error ends the loop.
    const ssize_t got = ::read(::fileno(p), buf, sizeof buf);
    if (got > 0) text.append(buf, size_t(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::pclose(p);
  // The search runs from the end, so a mark byte within the command's own output does no harm.
  // With no mark the exit code is unknown and -1 is returned.
  const size_t mark = text.rfind(kCodeMark);
  if (mark == std::string::npos) return -1;
  const int code = std::atoi(text.c_str() + mark + 1);
  text.resize(mark);
  if (out) *out = text;
  return code;
}

// Returns at once with the child's process id, and the command runs after the delay. Its exit code
// becomes the child's, to be fetched with waitChild.
pid_t controlLater(const std::string& args, int delayMicros) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(useconds_t(delayMicros));
    ::_exit(xkqm(args));
  }
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and gives -1, as a failed fork or wait does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors inherited from the test process. Just the
  // low eight bits of the body's result reach the parent.
  if (pid == 0) ::_exit(body());
  return waitChild(pid);
}

// "APP.Q1" becomes six characters and 42 blanks, and a longer name is cut to 48. The result is
// always exactly 48 long, which the fixed-size copies below rely on.
std::string blank48(const std::string& s) {
  std::string b(48, ' ');
  b.replace(0, s.size() < 48 ? s.size() : 48, s.substr(0, 48));
  return b;
}

XKOD descriptor(const std::string& name, int32_t type, const std::string& qmgr) {
  XKOD od = XKOD_DEFAULT;
  od.ObjectType = type;
  std::memcpy(od.ObjectName, blank48(name).data(), 48);
  std::memcpy(od.ObjectQMgrName, blank48(qmgr).data(), 48);
  return od;
}

Conn::Conn() {
  char name[48];
  // The name is all blanks, so the connection names no particular queue manager.
  std::memset(name, ' ', sizeof name);
  XKCONN(name, &h, &rc.cc, &rc.reason);
}

Conn::~Conn() {
  Rc r;
  // A connection the thread already had belongs to whoever made it.
  if (h != -1 && rc.reason != XKRC_ALREADY_CONNECTED) XKDISC(&h, &r.cc, &r.reason);
}

int32_t Conn::open(const std::string& name, int32_t options, Rc* result, XKOD* od) {
  XKOD local = descriptor(name);
  XKOD* d = od ? od : &local;
  int32_t hobj = -1;
  Rc r;
  XKOPEN(h, d, options, &hobj, &r.cc, &r.reason);
  if (result) *result = r;
  else EXPECT_EQ(kOk, r) << "open " << name;
  return hobj;
}

Rc Conn::close(int32_t& hobj, int32_t options) {
  Rc r;
  XKCLOSE(h, &hobj, options, &r.cc, &r.reason);
  return r;
}

Rc Conn::put(int32_t hobj, const std::string& text, int32_t options, XKMD* md,
             int32_t persistence) {
  return putTo(nullptr, hobj, text, options, md, persistence);
}

Rc Conn::put1(const std::string& queue, const std::string& text, int32_t options, XKMD* md,
              int32_t persistence) {
  XKOD od = descriptor(queue);
  return putTo(&od, -1, text, options, md, persistence);
}

Rc Conn::putTo(XKOD* od, int32_t hobj, const std::string& text, int32_t options, XKMD* md,
               int32_t persistence) {
  // The persistence argument goes into the local descriptor. A caller that passes its own md must
  // set persistence there, because the argument then has no effect.
  XKMD local = XKMD_DEFAULT;
  local.persistence = persistence;
  XKMD* m = md ? md : &local;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = options;
  Rc r;
  // The calls take a pointer to non-const data, hence the cast.
  char* data = const_cast<char*>(text.data());
  if (od) XKPUT1(h, od, m, &pmo, int32_t(text.size()), data, &r.cc, &r.reason);
  else XKPUT(h, hobj, m, &pmo, int32_t(text.size()), data, &r.cc, &r.reason);
  return r;
}

Rc Conn::get(int32_t hobj, std::string& text, int32_t options, int32_t wait, XKMD* md,
             int32_t bufferLength, int32_t* dataLength) {
  XKMD local = XKMD_DEFAULT;
  XKMD* m = md ? md : &local;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = options;
  gmo.waitInterval = wait;
  std::string buffer(size_t(bufferLength), '\0');
  int32_t length = -1;
  Rc r;
  XKGET(h, hobj, m, &gmo, bufferLength, buffer.data(), &length, &r.cc, &r.reason);
  if (dataLength) *dataLength = length;
  // The length can exceed the buffer when a message is truncated: 10 bytes into a buffer of 4 give
  // a text of 4, while dataLength still tells 10. A warning keeps the text and a failure empties
  // it.
  text = r.cc == XKCC_FAILED ? "" : buffer.substr(0, size_t(std::min(length, bufferLength)));
  return r;
}

Rc Conn::commit() {
  Rc r;
  XKCMIT(h, &r.cc, &r.reason);
  return r;
}

Rc Conn::backout() {
  Rc r;
  XKBACK(h, &r.cc, &r.reason);
  return r;
}

int32_t Conn::inqInt(int32_t hobj, int32_t selector, Rc* result) {
  int32_t value = -99;
  Rc r;
  XKINQ(h, hobj, 1, &selector, 1, &value, 0, nullptr, &r.cc, &r.reason);
  if (result) *result = r;
  return value;
}

std::string Conn::inqChar(int32_t hobj, int32_t selector, int32_t length, Rc* result) {
  // The value comes back at its full length, so padding is still there for the caller to compare
  // or trim.
  std::string value(size_t(length), '\0');
  Rc r;
  XKINQ(h, hobj, 1, &selector, 0, nullptr, length, value.data(), &r.cc, &r.reason);
  if (result) *result = r;
  return value;
}

Rc Conn::setInt(int32_t hobj, int32_t selector, int32_t value) {
  Rc r;
  XKSET(h, hobj, 1, &selector, 1, &value, 0, nullptr, &r.cc, &r.reason);
  return r;
}

std::vector<std::string> Conn::browseAll(const std::string& queue) {
  std::vector<std::string> all;
  int32_t hobj = open(queue, XKOO_BROWSE);
  std::string text;
  // The first get starts at the head of the queue and the later ones go on from there, until one
  // fails. Accepting truncated messages lets the walk pass one longer than the buffer. Browsing
  // leaves the messages on the queue.
  for (int32_t option = XKGMO_BROWSE_FIRST;
       get(hobj, text, option | XKGMO_ACCEPT_TRUNCATED_MSG).cc != XKCC_FAILED;
       option = XKGMO_BROWSE_NEXT)
    all.push_back(text);
  close(hobj);
  return all;
}

void QmgrTest::SetUp() {
  std::string out;
  ASSERT_EQ(0, xkqm("create QM1", &out)) << out;
  startDaemon();
}

#ifdef XK_TEST_THROUGH_CLIENT
// The same calls made by a client of libxkic: the daemon starts its listener, whose port is
// the second line the control command prints, and the client's channel is defined when it
// first calls. The client's character set is fixed, so that tests know what it puts.
void startQmgr(pid_t* daemon) {
  std::string out;
  ASSERT_EQ(0, xkqm("start QM1 --listener", &out)) << out;
  *daemon = pid_t(std::stol(out));
  // The output is the process id, a line break and the port, so the port is parsed from the
  // character after the first break.
  size_t second = out.find('\n');
  ASSERT_NE(second, std::string::npos) << out;
  int port = std::stoi(out.substr(second + 1));
  ASSERT_EQ(0, xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
  std::string server = "SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(port) + ")";
  // The client reads its settings from the environment, so they must be in place before the test
  // makes its first connection.
  setenv("XKSERVER", server.c_str(), 1);
  setenv("XKCCSID", std::to_string(kPutCharacterSet).c_str(), 1);
}
#else
void startQmgr(pid_t* daemon) {
  std::string out;
  ASSERT_EQ(0, xkqm("start QM1", &out)) << out;
  *daemon = pid_t(std::stol(out));
}
#endif

void QmgrTest::startDaemon() { startQmgr(&daemon_); }

void QmgrTest::killDaemon() {
  // An id of -1 or 0 would make kill signal a whole set of processes instead of the daemon.
  ASSERT_GT(daemon_, 1);
  ::kill(daemon_, SIGKILL);
  // The daemon is no child of this process (the control command started it): its end shows
  // as the queue manager's lock coming free.
  std::string lock = std::string(XK_DATA_ROOT) + "/qmgrs/QM1/qmgr.lock";
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The shared lock cannot be had while the daemon holds its exclusive one, so this call blocks
  // until the kernel has released it at the daemon's end.
  ASSERT_EQ(0, ::flock(fd, LOCK_SH));
  ::close(fd);
  daemon_ = -1;
}

void QmgrTest::TearDown() {
  // After killDaemon the id is -1 and nothing is left to stop. Otherwise the orderly stop is tried
  // first, and the kill follows if it reports failure.
  if (daemon_ > 1 && xkqm("stop QM1") != 0) killDaemon();
}

}  // namespace qmtest
