/*
 * Runs the processes that tests between real queue managers need, and moves messages in and out of
 * those queue managers. spawn forks a program of the build; startListener repeats that until
 * listening sees the port in the kernel's table, and uses killAndReap on a child that never got
 * there. startQmgr takes the daemon's pid from the output of the start command instead of forking.
 * browseQueue and putPersistent each open a connection on the calling thread and give it up before
 * they return.
 */
#include "remote/reliability/process_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fixtures/free_port.h"
#include "platform/qmgr_fixture.h"
#include "remote/remote_fixture.h"
#include "xk_config.h"

namespace xk::test {

using qmtest::xkqm;

bool listening(int port) {
  char wanted[32];
  // The table shows a port as four upper-case hexadecimal digits after the address, so 1414 is
  // looked for as ":0586".
  std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
  FILE* f = std::fopen("/proc/net/tcp", "r");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    char local[64] = {}, state[8] = {};
    if (std::sscanf(line, "%*s %63s %*s %7s", local, state) != 2) continue;
    // The table's heading line also yields two fields, but its address column has no colon, so it
    // cannot match.
    const char* colon = std::strrchr(local, ':');
    // State 0A is a listening socket. An established connection on the same port has another state
    // and does not count.
    found = colon != nullptr && std::strcmp(colon, wanted) == 0 && std::strcmp(state, "0A") == 0;
  }
  std::fclose(f);
  return found;
}

void killAndReap(pid_t& pid) {
  // Guards against the special pids: kill takes 0 as the caller's process group and -1 as every
  // process it may signal, and -1 is also what a failed start leaves here.
  if (pid <= 1) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Makes a second call with the same variable do nothing, and tells startListener's loop that it
  // has no listener.
  pid = -1;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& qmgr) {
  // Empties the stdio buffers first, so the child does not begin with a copy of pending output.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // The agents read their own queue manager's channel definition file.
    setenv("XKCHLLIB", (XK_DATA_ROOT "/qmgrs/" + qmgr).c_str(), 1);
    // The pointers refer to the child's own copy of argv, which lasts until execv replaces the
    // process; execv needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv((XK_BIN_DIR "/" + argv[0]).c_str(), args.data());
    ::_exit(127);
  }
  // The parent gets -1 if the fork failed. A program that could not be executed shows only later,
  // as a child with exit status 127.
  return child;
}

pid_t startQmgr(const std::string& name) {
  std::string out;
  if (xkqm("start " + name, &out) != 0) {
    ADD_FAILURE() << out;
    return -1;
  }
  // stol reads the leading number and ignores what follows it, such as a newline.
  return pid_t(std::stol(out));
}


pid_t startListener(const std::string& qmgr, int* port) {
  pid_t listener = -1;
  // Each of up to five attempts polls 500 times at 10 ms, about five seconds. A port picked in the
  // first attempt stays in *port, so later attempts use the same one.
  for (int attempt = 0; attempt < 5 && listener < 0; ++attempt) {
    if (*port == 0) *port = freePort();
    listener = spawn({"runxklsr", "-m", qmgr, "-t", "TCP", "-p", std::to_string(*port)}, qmgr);
    for (int i = 0; i < 500 && !listening(*port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sets listener back to -1, which starts the next attempt or, after the last, becomes the
    // result.
    if (!listening(*port)) killAndReap(listener);
  }
  return listener;
}

std::vector<std::string> browseQueue(const std::string& qmgr, const std::string& queue) {
  char name[48];
  std::memcpy(name, blank(qmgr, 48).data(), 48);
  int32_t hconn = -1, cc = 0, reason = 0;
  zrtXKCONN(name, &hconn, &cc, &reason);
  std::vector<std::string> all;
  if (cc == XKCC_FAILED) return all;
  XKOD od = qmtest::descriptor(queue);
  int32_t hobj = -1;
  XKOPEN(hconn, &od, XKOO_BROWSE, &hobj, &cc, &reason);
  std::string buffer(1 << 20, '\0');
  // The first failed get ends the loop, normally because no message is left; a failed open skips
  // it, so the result is empty.
  for (int32_t option = XKGMO_BROWSE_FIRST; cc != XKCC_FAILED; option = XKGMO_BROWSE_NEXT) {
    // Fresh structures for each get keep what one message returned out of the next call.
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = option | XKGMO_NO_WAIT;
    int32_t length = 0;
    XKGET(hconn, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &cc, &reason);
    if (cc != XKCC_FAILED) all.push_back(buffer.substr(0, size_t(length)));
  }
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
  XKDISC(&hconn, &cc, &reason);
  return all;
}

std::vector<std::string> putPersistent(const std::string& qmgr, const std::string& queue,
                                       const std::vector<std::string>& texts) {
  char name[48];
  std::memcpy(name, blank(qmgr, 48).data(), 48);
  int32_t hconn = -1, cc = 0, reason = 0;
  zrtXKCONN(name, &hconn, &cc, &reason);
  std::vector<std::string> where;
  // A failed connect gives a single entry, however many texts there are.
  if (cc == XKCC_FAILED) return {"rc " + std::to_string(reason)};
  XKOD od = qmtest::descriptor(queue);
  for (const std::string& text : texts) {
    XKMD md = XKMD_DEFAULT;
    md.persistence = XKPER_PERSISTENT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT1(hconn, &od, &md, &pmo, int32_t(text.size()), const_cast<char*>(text.data()), &cc,
           &reason);
    // The resolved name is a fixed-width field without a terminator, cut at its first blank; a
    // name that fills the field is kept whole.
    std::string resolved(pmo.resolvedQueueManagerName, sizeof pmo.resolvedQueueManagerName);
    where.push_back(cc == XKCC_FAILED ? "rc " + std::to_string(reason)
                                      : resolved.substr(0, resolved.find(' ')));
  }
  XKDISC(&hconn, &cc, &reason);
  return where;
}

}  // namespace xk::test
