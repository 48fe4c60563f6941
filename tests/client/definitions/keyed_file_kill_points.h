// Kills a child process just before its Nth positioned write (pwrite), so a test can stop a
// writer at every step of a change in turn instead of at a moment chosen by the clock. The
// child traps only pwrite calls (seccomp hands them to the parent as tracer); writes to pipes
// and every other call run untraced.
#ifndef XK_TESTS_CLIENT_KEYED_FILE_KILL_POINTS_H
#define XK_TESTS_CLIENT_KEYED_FILE_KILL_POINTS_H

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace xktest {

enum class KillPoint { killed, finished, failed };

// Runs `body` in a child that is killed at the entry of its pwrite number `n` (from 1), before
// the write happens. `finished`: the child made fewer writes and exited 0 by itself.
inline KillPoint RunKilledAtWrite(unsigned n, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid < 0) return KillPoint::failed;
  if (pid == 0) {
    static sock_filter onlyPwrite[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof onlyPwrite / sizeof onlyPwrite[0], onlyPwrite};
    // Stopped until the parent, as tracer, asks for the seccomp stops; a filter without a
    // tracer would fail every pwrite instead.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(100);
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL)) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return KillPoint::failed;
  }
  unsigned writes = 0;
  int forward = 0;  // a signal of the child's own, passed on
  for (;;) {
    if (ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(forward))) != 0 ||
        waitpid(pid, &status, 0) != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return KillPoint::failed;
    }
    if (WIFEXITED(status))
      return WEXITSTATUS(status) == 0 ? KillPoint::finished : KillPoint::failed;
    if (WIFSIGNALED(status)) return KillPoint::failed;
    forward = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      if (++writes == n) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return KillPoint::killed;
      }
    } else if (WSTOPSIG(status) != SIGSTOP) {
      forward = WSTOPSIG(status);
    }
  }
}

}  // namespace xktest

#endif
