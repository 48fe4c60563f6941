// xkqm: the control command of the queue-manager stand-in.
//
//   xkqm create QMGR                 directory tree, qm.ini, uyl.ini stanzas, default objects
//   xkqm delete QMGR                 (stopped) removes all of it
//   xkqm start QMGR                  starts the daemon; prints its process id
//   xkqm stop QMGR                   ends it (waiting gets end with 2162)
//   xkqm quiesce QMGR                calls with fail-if-quiescing end with 2161
//   xkqm define QMGR KIND NAME [ATTRIBUTE=VALUE...]
//   xkqm alter QMGR KIND NAME ATTRIBUTE=VALUE...
//   xkqm undefine QMGR KIND NAME
//   xkqm fault QMGR CALL QUEUE REASON [COUNT]
//   xkqm cluster QMGR add|delete FILE [OPTIONS] | checkpoint | collect
//                                    a request for the repository process runxkrep (FILE: a
//                                    record image of the cluster cache, maybe with a cluster
//                                    record behind it)
//   xkqm channel QMGR define|alter|delete NAME [FIELD=VALUE...]
//
// KIND is local, model, alias, remote, namelist or process (alter also takes qmgr, without a
// NAME: the queue manager's own attributes, DEAD_LETTER_Q_NAME= for none); attribute names are
// those of the XKIA_/XKCA_ selectors without their prefix (MAX_Q_DEPTH=10, NAMES=A,B). A fault
// makes CALL (OPEN, CLOSE, GET, PUT, PUT1, INQ, SET, CMIT, BACK; CONN and DISC with the queue
// manager's name or "*") on QUEUE (or "*") fail with REASON, COUNT times (default: until set
// again with reason 0). A GET fault of 2110 to 2119 is a warning instead: a get with the convert
// option completes with it and delivers the message unconverted. A fault of 2009 drops the
// caller's connection. Exit codes: 0 done, 1 usage, 2 failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel_defs.h"
#include "cluster_command.h"
#include "names.h"
#include "qm_setup.h"
#include "wire.h"
#include "xkm.h"

using namespace xkqm;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: xkqm create|delete|start|stop|quiesce QMGR\n"
               "       xkqm define|alter QMGR KIND NAME [ATTRIBUTE=VALUE...]\n"
               "       xkqm undefine QMGR KIND NAME\n"
               "       xkqm fault QMGR CALL QUEUE REASON [COUNT]\n"
               "       xkqm cluster QMGR add|delete FILE [OPTIONS] | checkpoint | collect\n"
               "       xkqm channel QMGR define|alter|delete NAME [FIELD=VALUE...]\n");
  return 1;
}

int failed(const std::string& text) {
  std::fprintf(stderr, "xkqm: %s\n", text.c_str());
  return 2;
}

int connectSocket(const std::string& qmgr) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socketPath(qmgr);
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// One control request; the reason of its reply, or -1 when the daemon cannot be reached.
int32_t control(const std::string& qmgr, FrameWriter& w) {
  int fd = connectSocket(qmgr);
  if (fd < 0) return -1;
  std::vector<uint8_t> reply;
  bool ok = sendFrame(fd, w.finish()) && recvFrame(fd, reply) && reply.size() >= 8;
  ::close(fd);
  if (!ok) return -1;
  FrameReader r(reply.data(), reply.size());
  r.i32();
  return r.i32();
}

int controlResult(const std::string& qmgr, FrameWriter& w) {
  int32_t reason = control(qmgr, w);
  if (reason < 0) return failed("queue manager " + qmgr + " is not running");
  if (reason != 0) return failed("refused with reason " + std::to_string(reason));
  return 0;
}

std::string daemonPath() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "xkqmd";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "xkqmd";
}

int start(const std::string& qmgr) {
  if (::access(qmgrPath(qmgr).c_str(), F_OK) != 0)
    return failed("queue manager " + qmgr + " does not exist");
  if (qmgrRunning(qmgr, nullptr)) return failed("queue manager " + qmgr + " is already running");
  std::string daemon = daemonPath();
  pid_t child = ::fork();
  if (child < 0) return failed("cannot start the daemon");
  if (child == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    std::string log = qmgrPath(qmgr) + "/xkqmd.log";
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err >= 0 ? err : null, 2);
    char* argv[] = {const_cast<char*>("xkqmd"), const_cast<char*>(qmgr.c_str()), nullptr};
    ::execv(daemon.c_str(), argv);
    ::_exit(127);
  }
  FrameWriter ping;
  ping.u32(uint32_t(Verb::ping));
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return failed("the daemon ended at once (exit " + std::to_string(WEXITSTATUS(status)) + ")");
    FrameWriter w;
    w.u32(uint32_t(Verb::ping));
    if (control(qmgr, w) == 0) {
      std::printf("%ld\n", long(child));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return failed("the daemon did not answer");
}

int stop(const std::string& qmgr) {
  FrameWriter w;
  w.u32(uint32_t(Verb::stop));
  if (control(qmgr, w) < 0) return failed("queue manager " + qmgr + " is not running");
  for (int i = 0; i < 3000 && qmgrRunning(qmgr, nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return qmgrRunning(qmgr, nullptr) ? failed("the daemon did not end") : 0;
}

int32_t objectType(const std::string& kind) {
  if (kind == "namelist") return XKOT_NAMELIST;
  if (kind == "process") return XKOT_PROCESS;
  return XKOT_Q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // A daemon that ends while it is being asked fails the request, not the command.
  ::signal(SIGPIPE, SIG_IGN);
  std::string verb = argv[1], qmgr = argv[2];
  if (!validQmgrName(qmgr)) return failed("not a queue-manager name: " + qmgr);
  std::vector<std::string> rest(argv + 3, argv + argc);
  std::string error;
  if (verb == "create" && rest.empty()) {
    return createQmgrFiles(qmgr, error) ? 0 : failed(error);
  }
  if (verb == "delete" && rest.empty()) {
    if (qmgrRunning(qmgr, nullptr)) return failed("queue manager " + qmgr + " is running");
    return deleteQmgrFiles(qmgr, error) ? 0 : failed(error);
  }
  if (verb == "start" && rest.empty()) return start(qmgr);
  if (verb == "channel" && rest.size() >= 2 &&
      (rest[0] == "define" || rest[0] == "alter" || rest[0] == "delete"))
    return changeChannel(qmgr, rest, error) ? 0 : failed(error);
  if (verb == "stop" && rest.empty()) return stop(qmgr);
  if (verb == "cluster") {
    int rc = clusterCommand(qmgr, rest, error);
    return rc == 1 ? usage() : rc == 2 ? failed(error) : 0;
  }
  FrameWriter w;
  if (verb == "quiesce" && rest.empty()) {
    w.u32(uint32_t(Verb::quiesce));
  } else if ((verb == "define" || verb == "alter") && rest.size() >= 2) {
    w.u32(uint32_t(Verb::define)).i32(int32_t(rest.size()));
    for (const std::string& word : rest) w.text(word);
    w.i32(verb == "alter");
  } else if (verb == "undefine" && rest.size() == 2) {
    w.u32(uint32_t(Verb::deleteObject)).i32(objectType(rest[0]));
    w.raw(padded(rest[1], 48).data(), 48);
  } else if (verb == "fault" && (rest.size() == 3 || rest.size() == 4)) {
    w.u32(uint32_t(Verb::fault)).raw(padded(rest[0], 48).data(), 48);
    w.raw(padded(rest[1], 48).data(), 48).i32(std::atoi(rest[2].c_str()));
    w.i32(rest.size() == 4 ? std::atoi(rest[3].c_str()) : 0);
  } else {
    return usage();
  }
  return controlResult(qmgr, w);
}
