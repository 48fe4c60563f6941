// xkqm: the control command of the queue-manager stand-in.
//
//   xkqm create QMGR                 directory tree, qm.ini, uyl.ini stanzas, default objects
//   xkqm delete QMGR                 (stopped) removes all of it
//   xkqm start QMGR [--listener[=PORT]]
//                                    starts the daemon; prints its process id. With --listener
//                                    the listener program listens on the port (a free one when
//                                    none is given), which is printed on a second line
//   xkqm stop QMGR                   ends it (waiting gets end with 2162); a running repository
//                                    process is ended first, by a quiesce (it writes its
//                                    last checkpoint as it ends)
//   xkqm quiesce QMGR                calls with fail-if-quiescing end with 2161
//   xkqm define QMGR KIND NAME [ATTRIBUTE=VALUE...]
//   xkqm alter QMGR KIND NAME ATTRIBUTE=VALUE...
//   xkqm undefine QMGR KIND NAME
//   xkqm fault QMGR CALL QUEUE REASON [COUNT]
//   xkqm cluster QMGR add|delete FILE [OPTIONS] | checkpoint | collect | remove-qmgr NAME
//                                    a request for the repository process runxkrep (FILE: a
//                                    record image of the cluster cache, maybe with a cluster
//                                    record behind it; NAME: a cluster queue manager to forget)
//   xkqm cluster QMGR dump [STEP...]  prints the cluster cache through its dump engine (STEP:
//                                    summary, queues, subscriptions, qmgrs, freechains,
//                                    registrations, filters, detail, check, all, xmitq,
//                                    area=HEX[,LENGTH], an engine command's number,
//                                    detail=FLAGS or output=FLAGS; none: queues and qmgrs)
//   xkqm channel QMGR define|alter|delete NAME [FIELD=VALUE...]
//   xkqm cmdserver QMGR start [OPTION...]   starts the command server xkcmdsv (options there);
//                                          prints its process id once it reads the queue
//   xkqm cmdserver QMGR stop                ends it (xkqm stop ends it too)
//
// KIND is local, model, alias, remote, namelist or process (alter also takes qmgr, without a
// NAME: the queue manager's own attributes, DEAD_LETTER_Q_NAME= for none); attribute names are
// those of the XKIA_/XKCA_ selectors without their prefix (MAX_Q_DEPTH=10, NAMES=A,B). A fault
// makes CALL (OPEN, CLOSE, GET, PUT, PUT1, INQ, SET, CMIT, BACK; CONN, DISC and ADOPT, the
// adoption of a user, with the queue manager's name or "*") on QUEUE (or "*") fail with REASON,
// COUNT times (default: until set again with reason 0). A GET fault of 2110 to 2119 is a warning
// instead: a get with the convert option completes with it and delivers the message
// unconverted. A fault of 2009 drops the caller's connection. Exit codes: 0 done, 1 usage, 2
// failed.
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel_defs.h"
#include "control_request.h"
#include "cluster_command.h"
#include "names.h"
#include "pid_file.h"
#include "qm_setup.h"
#include "repository_lock.h"
#include "wire.h"
#include "xkm.h"

using namespace xkqm;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: xkqm create|delete|stop|quiesce QMGR\n"
               "       xkqm start QMGR [--listener[=PORT]]\n"
               "       xkqm define|alter QMGR KIND NAME [ATTRIBUTE=VALUE...]\n"
               "       xkqm undefine QMGR KIND NAME\n"
               "       xkqm fault QMGR CALL QUEUE REASON [COUNT]\n"
               "       xkqm channel QMGR define|alter|delete NAME [FIELD=VALUE...]\n"
               "       xkqm cluster QMGR add|delete FILE [OPTIONS] | checkpoint | collect | remove-qmgr NAME\n"
               "       xkqm cluster QMGR dump [summary|queues|subscriptions|qmgrs|freechains|registrations|\n"
               "                               filters|detail|check|all|xmitq|area=HEX[,LENGTH]|NUMBER|\n"
               "                               detail=FLAGS|output=FLAGS...]\n"
               "       xkqm cmdserver QMGR start [OPTION...] | stop\n");
  return 1;
}

int failed(const std::string& text) {
  std::fprintf(stderr, "xkqm: %s\n", text.c_str());
  return 2;
}

// One control request; the reason of its reply, or -1 when the daemon cannot be reached.
int32_t control(const std::string& qmgr, FrameWriter& w) {
  std::vector<uint8_t> reply;
  if (!controlRequest(qmgr, w, reply)) return -1;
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

// A program of the stand-in, beside this one.
std::string programPath(const std::string& program) {
  const std::string directory = programDirectory();
  return directory.empty() ? program : directory + program;
}

// Starts a program of the queue manager detached, its errors into the log of that name in
// the queue manager's directory; the child's process id, or -1.
pid_t startDetached(const std::string& qmgr, const std::string& program,
                    const std::vector<std::string>& arguments) {
  std::string path = programPath(program);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string log = qmgrPath(qmgr) + "/" + program + ".log";
  pid_t child = ::fork();
  if (child != 0) return child;
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(err >= 0 ? err : null, 2);
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
}

std::string commandServerPidFile(const std::string& qmgr) {
  return qmgrPath(qmgr) + "/xkcmdsv.pid";
}

int startCommandServer(const std::string& qmgr, const std::vector<std::string>& options) {
  if (!qmgrRunning(qmgr, nullptr)) return failed("queue manager " + qmgr + " is not running");
  if (livePidOf(commandServerPidFile(qmgr)) != 0)
    return failed("the command server of " + qmgr + " is already running");
  std::vector<std::string> arguments{qmgr};
  arguments.insert(arguments.end(), options.begin(), options.end());
  pid_t child = startDetached(qmgr, "xkcmdsv", arguments);
  if (child < 0) return failed("cannot start the command server");
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return failed("the command server ended at once (exit " +
                    std::to_string(WEXITSTATUS(status)) + ")");
    if (livePidOf(commandServerPidFile(qmgr)) == child) {
      std::printf("%ld\n", long(child));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return failed("the command server did not start");
}

// The handles open for input on the command queue.
int32_t commandQueueReaders(const std::string& qmgr) {
  std::vector<ListedObject> q = listObjects(qmgr, XKOT_Q, "SYSTEM.ADMIN.COMMAND.QUEUE");
  return q.empty() ? 0 : q[0].ints[XKIA_OPEN_INPUT_COUNT];
}

// Ends the command server when it runs, and waits until the queue manager has seen its
// handle on the command queue go; false when it does not end.
bool stopCommandServer(const std::string& qmgr) {
  pid_t pid = livePidOf(commandServerPidFile(qmgr));
  if (pid == 0) return true;
  const int32_t readers = commandQueueReaders(qmgr);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 3000 && livePidOf(commandServerPidFile(qmgr)) == pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (livePidOf(commandServerPidFile(qmgr)) == pid) return false;
  ::unlink(commandServerPidFile(qmgr).c_str());
  for (int i = 0; i < 1000 && readers > 0 && commandQueueReaders(qmgr) >= readers; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

// Whether a listening socket could bind the port now.
bool portFree(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return free;
}

// A port for the listener that nothing is bound to now. It is taken below the range the system
// hands out to outgoing connections: a port of that range can become the local end of some
// client's connection between this check and the listener's bind.
int freePort() {
  int first = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &first) != 1) first = 32768;
    std::fclose(f);
  }
  constexpr int kLowest = 10000;
  if (first <= kLowest + 100) return -1;
  std::mt19937 pick(uint32_t(::getpid()) ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = kLowest + int(pick() % uint32_t(first - kLowest));
    if (portFree(port)) return port;
  }
  return -1;
}

// Whether some socket listens on the TCP port, as the kernel's socket tables tell (a probing
// connection would reach the listener as a client).
bool portListening(int port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(table, "r");
    if (!f) continue;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      char local[128] = {}, remote[128] = {}, state[8] = {};
      if (std::sscanf(line, "%*s %127s %127s %7s", local, remote, state) != 3) continue;
      const char* colon = std::strrchr(local, ':');
      found = colon && std::strcmp(colon, wanted) == 0 && std::strcmp(state, "0A") == 0;
    }
    std::fclose(f);
    if (found) return true;
  }
  return false;
}

int start(const std::string& qmgr, int port) {
  if (::access(qmgrPath(qmgr).c_str(), F_OK) != 0)
    return failed("queue manager " + qmgr + " does not exist");
  if (qmgrRunning(qmgr, nullptr)) return failed("queue manager " + qmgr + " is already running");
  if (port == 0 && (port = freePort()) <= 0) return failed("no free port for the listener");
  std::vector<std::string> arguments{qmgr};
  if (port > 0) arguments.push_back(std::to_string(port));
  pid_t child = startDetached(qmgr, "xkqmd", arguments);
  if (child < 0) return failed("cannot start the daemon");
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return failed("the daemon ended at once (exit " + std::to_string(WEXITSTATUS(status)) + ")");
    FrameWriter w;
    w.u32(uint32_t(Verb::ping));
    if (control(qmgr, w) == 0 && (port < 0 || portListening(port))) {
      std::printf("%ld\n", long(child));
      if (port > 0) std::printf("%d\n", port);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return failed(port > 0 ? "the listener did not listen" : "the daemon did not answer");
}

// The port of "--listener" or "--listener=PORT": 0 for a free one, -1 for no listener; false
// for anything else.
bool listenerOption(const std::vector<std::string>& rest, int& port) {
  port = -1;
  if (rest.empty()) return true;
  if (rest.size() != 1 || rest[0].rfind("--listener", 0) != 0) return false;
  const std::string value = rest[0].substr(10);
  if (value.empty()) return (port = 0) == 0;
  if (value[0] != '=' || value.size() < 2) return false;
  char* end = nullptr;
  long n = std::strtol(value.c_str() + 1, &end, 10);
  if (*end != '\0' || n < 1 || n > 65535) return false;
  port = int(n);
  return true;
}

// A repository process ends when its queue manager quiesces, and its end writes the cache's
// last checkpoint, which needs a queue manager that still serves calls: the stop quiesces
// first and waits for it. False when it did not end in time.
bool endRepository(const std::string& qmgr) {
  if (repositoryHolder(qmgr) == 0) return true;
  FrameWriter w;
  w.u32(uint32_t(Verb::quiesce));
  if (control(qmgr, w) < 0) return true;  // no daemon: nothing it could write to
  for (int i = 0; i < 3000 && repositoryHolder(qmgr) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return repositoryHolder(qmgr) == 0;
}

int stop(const std::string& qmgr) {
  if (!stopCommandServer(qmgr)) return failed("the command server did not end");
  const bool repositoryEnded = endRepository(qmgr);
  FrameWriter w;
  w.u32(uint32_t(Verb::stop));
  if (control(qmgr, w) < 0) return failed("queue manager " + qmgr + " is not running");
  for (int i = 0; i < 3000 && qmgrRunning(qmgr, nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (qmgrRunning(qmgr, nullptr)) return failed("the daemon did not end");
  return repositoryEnded ? 0 : failed("the repository process did not end before the stop");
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
  int port = -1;
  if (verb == "start") return listenerOption(rest, port) ? start(qmgr, port) : usage();
  if (verb == "channel" && rest.size() >= 2 &&
      (rest[0] == "define" || rest[0] == "alter" || rest[0] == "delete"))
    return changeChannel(qmgr, rest, error) ? 0 : failed(error);
  if (verb == "stop" && rest.empty()) return stop(qmgr);
  if (verb == "cmdserver" && !rest.empty() && rest[0] == "start")
    return startCommandServer(qmgr, std::vector<std::string>(rest.begin() + 1, rest.end()));
  if (verb == "cmdserver" && rest.size() == 1 && rest[0] == "stop")
    return stopCommandServer(qmgr) ? 0 : failed("the command server did not end");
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
