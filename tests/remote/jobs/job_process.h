// A channel process for the job-control tests: a forked child that starts the services, runs
// the job-control thread and waits until it is ended.
#ifndef XK_TESTS_REMOTE_JOB_PROCESS_H
#define XK_TESTS_REMOTE_JOB_PROCESS_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cs/shared_memory_fixture.h"
#include "job_control.h"
#include "threads.h"

namespace xktest {

inline std::string pipeOf(pid_t pid) {
  char path[cccPIPE_NAME_SIZE];
  GetPipeName(pid, path);
  return path;
}

inline bool socketExists(pid_t pid) {
  struct stat st;
  return lstat(pipeOf(pid).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The socket is there and listening: a connection to it is accepted (a bound socket file
// alone, or one left behind by an earlier process, refuses).
inline bool socketListening(pid_t pid) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  GetPipeName(pid, a.sun_path);
  bool listening = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return listening;
}

// Forks a process named `name` that runs `before` (in the child, after the services started),
// then the job-control thread with the handler, and sleeps until killed.
inline pid_t jobProcess(cccQueryHandler handler, const char* name = "jobtest",
                        std::function<void()> before = {}) {
  return spawn([=] {
    prctl(PR_SET_NAME, name);
    if (before) before();
    uint32_t tid = 0;
    CHILD_CHECK(xcsCreateThread(&tid, 2, cccJobMonitor, reinterpret_cast<void*>(handler)) == 0);
    for (;;) pause();
    return 0;
  });
}

// A running job process whose socket is up; ended and reaped by the destructor.
class RunningJob {
 public:
  explicit RunningJob(cccQueryHandler handler = nullptr, const char* name = "jobtest",
                      std::function<void()> before = {})
      : pid_(jobProcess(handler, name, std::move(before))) {
    up_ = eventually([this] { return socketExists(pid_) && socketListening(pid_); });
  }
  ~RunningJob() {
    if (pid_ > 0) {
      killAndReap(pid_);
      unlink(pipeOf(pid_).c_str());
    }
  }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  pid_t pid() const { return pid_; }
  bool up() const { return up_; }
  // The child is gone (reaped here); its exit status.
  int reap() {
    int status = waitFor(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  bool up_ = false;
};

}  // namespace xktest

#endif
