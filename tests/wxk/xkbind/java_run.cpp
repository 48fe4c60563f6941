/*
 * Runs a Java virtual machine as a child whose stdout and stderr share one pipe, and collects what
 * it prints. The constructor forks and keeps the read end; readUntil appends to output_ and moves
 * scanned_ past each whole line it has compared. finish drains the pipe before it waits, since a
 * child blocked on a full pipe would not end. The destructor kills and reaps a child that finish
 * has not yet collected.
 */
#include "java_run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "xk_config.h"

namespace jvmtest {

JavaDriver::JavaDriver(const std::vector<std::string>& args, ClassPath path,
                       const std::string& brokenVariant) {
  std::string classes = XK_JAVA_CLASSES;
  // The class path is searched from the left, so a broken class here hides the good one of the
  // same name in main.
  std::string cp = brokenVariant.empty() ? "" : classes + "/broken/" + brokenVariant + ":";
  cp += classes + "/main";
  if (path == ClassPath::normal) cp += ":" + classes + "/trace";
  std::vector<std::string> argv = {XK_JAVA, "-Xcheck:jni", "-XX:-UsePerfData",
                                   std::string("-Djava.library.path=") + XK_INSTALL_ROOT + "/lib",
                                   "-cp", cp, "com.vyr.xk.test.Driver"};
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (*XK_SANITIZER_PRELOAD) {
      ::setenv("LD_PRELOAD", XK_SANITIZER_PRELOAD, 1);
      // The virtual machine takes SIGSEGV and its kin for its own null checks and safepoints;
      // the sanitizer must leave those handlers to it. Its class data is not ours to leak-check.
      ::setenv("ASAN_OPTIONS",
               "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
               "allow_user_segv_handler=1:use_sigaltstack=0:detect_leaks=0",
               1);
    }
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    ::execv(v[0], v.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  fd_ = fds[0];
}

JavaDriver::~JavaDriver() {
  if (pid_ > 0) {
    kill9();
    finish();
  }
  if (fd_ >= 0) ::close(fd_);
}

bool JavaDriver::readUntil(const std::string& line) {
  char buf[4096];
  for (;;) {
    // scanned_ stays at the start of an unfinished line, so a line split over two reads is
    // compared whole.
    for (size_t nl; (nl = output_.find('\n', scanned_)) != std::string::npos; scanned_ = nl + 1)
      if (output_.compare(scanned_, nl - scanned_, line) == 0) {
        scanned_ = nl + 1;
        return true;
      }
    ssize_t n = fd_ < 0 ? 0 : ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, size_t(n));
  }
}

int JavaDriver::finish() {
  readUntil("\x01 never");
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
  // Forgetting the reaped pid keeps the destructor from signalling a process that has since been
  // given the same number.
  pid_ = -1;
  // A child ended by SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void JavaDriver::kill9() {
  if (pid_ > 1) ::kill(pid_, SIGKILL);
}

bool jvmComplained(const std::string& output) {
  return output.find("WARNING in native method") != std::string::npos ||
         output.find("FATAL ERROR in native method") != std::string::npos ||
         output.find("JNI") != std::string::npos ||
         output.find("handler modified") != std::string::npos;
}

}  // namespace jvmtest
