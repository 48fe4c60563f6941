/*
 * Runs the listener program as a child process and ends it with a bounded wait, reaping it so that
 * no zombie remains.
 */
#include "listener_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "names.h"

namespace xkqm {
bool ListenerChild::start(const std::string& qmgr, int port) {
  const std::string program = programDirectory() + "runxklsr";
  const std::string portText = std::to_string(port);
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    char* argv[] = {const_cast<char*>("runxklsr"), const_cast<char*>("-m"),
                    const_cast<char*>(qmgr.c_str()), const_cast<char*>("-t"),
                    const_cast<char*>("TCP"), const_cast<char*>("-p"),
                    const_cast<char*>(portText.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  // True means only that the fork worked. If the program cannot be executed, the child exits with
  // 127 and this call does not notice.
  return true;
}

void ListenerChild::stop() {
  if (pid_ <= 0) return;
  // The listener is this process's own child, so its process id cannot have been reused.
  ::kill(pid_, SIGTERM);
  // Allows 200 polls of 10 ms, about two seconds, for a clean exit before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace xkqm
