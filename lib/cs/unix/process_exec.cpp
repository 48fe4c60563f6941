// Program start, the SIGCHLD reaper, kill and the liveness tests.
#include "process_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "access_rights.h"
#include "pvdr.h"
#include "return_codes.h"
#include "signal_monitor.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace {

// An increment, not an absolute value: runChild adds it to the inherited niceness, so a caller at
// 5 starts a lower program at 6.
int nicenessOf(uint16_t executionFlag) { return executionFlag == xcsEXEC_LOWER ? 1 : 0; }

// The argument vector of the block; false for a 128th string.
bool buildArguments(const char* block, std::vector<char*>& argv) {
  if (block != nullptr) {
    // A block of "ls", "-l" and an empty string yields the vector "ls", "-l", null. Since an empty
    // string ends the block, an empty argument cannot be passed. The entries point into the block,
    // which must stay in place until the exec.
    for (const char* p = block; *p != 0; p += std::strlen(p) + 1) {
      if (argv.size() == xcsEXEC_MAX_ARGUMENTS) return false;
      argv.push_back(const_cast<char*>(p));
    }
  }
  argv.push_back(nullptr);
  return true;
}

// Pids that name no single other process: 0 and negative ones address process groups, 1 is
// init; the caller's own pid is never its own target.
bool refusedPid(pid_t pid) { return pid <= 1 || pid == getpid(); }

// Classifies errors of the exec itself, which can still occur after the checks in xcsExecProgram:
// a script whose interpreter is missing, for example, gives ENOENT.
xecReturnCode execErrorCode(int error) {
  if (error == ENOENT || error == ENOTDIR) return xecP_E_PGM_NOT_FOUND;
  if (error == EACCES || error == EPERM) return xecP_E_ACCESS_DENIED;
  return xecF_E_UNEXPECTED_SYSTEM_RC;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void runChild(const char* path, int niceness, char* const* argv,
                           char* const* environment, uint16_t waitFlag, int errorPipe) {
  // A freshly forked child leads no process group, which setsid requires.
  if (waitFlag == xcsEXEC_DETACHED) setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // If the caller had a standard descriptor closed, open may return 0, 1 or 2, and closing that
    // would take it away from the program again.
    if (null > 2) close(null);
  }
  // Nothing but the three standard descriptors reaches the program; the error pipe closes
  // itself at a successful exec.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // A blocked-signal mask survives exec, so without this the program would start with the signals
  // blocked that the calling thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (niceness != 0) setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + niceness);
  if (environment != nullptr) execve(path, argv, environment);
  else execv(path, argv);
  // errno is saved before write can change it. The parent relies on the piped value, as an exit
  // status keeps only the low eight bits.
  int error = errno;
  (void)!write(errorPipe, &error, sizeof error);
  _exit(error);
}

}  // namespace

extern "C" {

xecReturnCode xcsExecProgram(const char* path, uint16_t executionFlag, const char* arguments,
                             char* const* environment, uint16_t waitFlag, uint32_t,
                             pid_t* pid) {
  xk::FunctionTrace trace(xk::fn::xcsExecProgram);
  if (executionFlag < xcsEXEC_NORMAL || executionFlag > xcsEXEC_NORMAL_2)
    return trace.exit(xecP_E_INVALID_ATTR);
  if (waitFlag != xcsEXEC_DETACHED && waitFlag != xcsEXEC_CALLER_REAPS)
    return trace.exit(xecP_E_INVALID_EXECFLAG);

  struct stat st {};
  errno = 0;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return trace.exit(xecP_E_PGM_NOT_FOUND);
    if (errno == EACCES) return trace.exit(xecP_E_ACCESS_DENIED);
    xk::reportSystemCall(xk::fn::xcsExecProgram, 4, "stat", errno);
    return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  }
  if (!S_ISREG(st.st_mode) || xufCheckEffectiveRights(path, xufRIGHT_EXECUTE) != 0)
    return trace.exit(xecP_E_ACCESS_DENIED);

  // The vector is built before the fork because allocating memory is not async-signal-safe in the
  // child.
  std::vector<char*> argv;
  if (!buildArguments(arguments, argv)) return trace.exit(xecS_E_NONE);

  // The handler has to be in place before the fork, or a program that ends at once could be left
  // as a zombie.
  if (waitFlag == xcsEXEC_DETACHED) {
    xecReturnCode rc = xcsRegisterSIGCHLDhandler(xprChildTermHandler);
    if (rc != 0 && rc != xecL_W_ALREADY_DONE) {
      xk::reportUnexpectedRc(xk::fn::xcsExecProgram, 15, rc);
      return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
    }
  }
  xtr_parms("xcsExecProgram: execv(e) parameter pszProgram: %s\n", path);

  // The child tells an exec failure through this pipe; a successful exec closes it.
  int errorPipe[2];
  // Setting close-on-exec atomically keeps a program started by another thread from inheriting the
  // write end, which would hold up the read below.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    xk::reportSystemCall(xk::fn::xcsExecProgram, 6, "pipe2", errno);
    return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  }
  int niceness = nicenessOf(executionFlag);
  errno = 0;
  pid_t child = fork();
  if (child == 0) runChild(path, niceness, argv.data(), environment, waitFlag, errorPipe[1]);
  int forkError = errno;
  // The parent's copy of the write end must go before the read, which otherwise would never see
  // the end of the pipe.
  close(errorPipe[1]);
  if (child < 0) {
    close(errorPipe[0]);
    if (forkError == EAGAIN) {
      xk::reportSystemCall(xk::fn::xcsExecProgram, 8, "fork1", forkError);
      return trace.exit(xecP_E_PROC_LIMIT);
    }
    if (forkError == ENOMEM) {
      xk::reportSystemCall(xk::fn::xcsExecProgram, 7, "fork1", forkError);
      return trace.exit(xecP_E_NO_RESOURCE);
    }
    xk::reportSystemCall(xk::fn::xcsExecProgram, 6, "fork1", forkError);
    return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  }

  int execError = 0;
  ssize_t n;
  // Waits until the child either reaches its program, which closes the pipe and yields 0 bytes, or
  // sends the exec error as one int.
  do n = read(errorPipe[0], &execError, sizeof execError);
  while (n < 0 && errno == EINTR);
  close(errorPipe[0]);
  // The wait also ends if the SIGCHLD handler reaped the child first, since waitpid then fails
  // with ECHILD rather than EINTR.
  if (n == sizeof execError) {
    // The child has ended: reap it here, whoever would have reaped it otherwise.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    xecReturnCode rc = execErrorCode(execError);
    if (rc == xecF_E_UNEXPECTED_SYSTEM_RC)
      xk::reportSystemCall(xk::fn::xcsExecProgram, 5, "execv", execError);
    return trace.exit(rc);
  }
  // The pid is stored only on success; a detached program may already have ended and been reaped
  // by then.
  if (pid != nullptr) *pid = child;
  return trace.exit(0);
}

void xprChildTermHandler(int32_t signal) {
  if (signal != SIGCHLD) return;
  // Several children that end close together can raise a single SIGCHLD, so one signal has to
  // drain all that have ended.
  for (;;) {
    xtr_text("xprChildTermHandler calling waitpid");
    int status = 0;
    // With WNOHANG, 0 means that children remain but none has ended, while ECHILD means there are
    // none left.
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid == 0 || (pid < 0 && errno == ECHILD)) {
      xtr_text("waitpid returned no more child processes");
      return;
    }
    if (pid < 0) {
      xtr_parms("waitpid returned error %d", errno);
      return;
    }
    xtr_parms("waitpid returned pid %d", int(pid));
  }
}

xecReturnCode xcsKillProgram(const pid_t* pid) {
  xk::FunctionTrace trace(xk::fn::xcsKillProgram);
  if (pid == nullptr || refusedPid(*pid)) return trace.exit(xecP_E_INVALID_PID);
  if (kill(*pid, SIGKILL) != 0) {
    // A process that is already gone gets the same code as a refused pid.
    if (errno == ESRCH) return trace.exit(xecP_E_INVALID_PID);
    xk::reportSystemCall(xk::fn::xcsKillProgram, 7, "kill", errno);
    return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  }
  return trace.exit(0);
}

xecReturnCode xcsCheckProcess(pid_t pid) {
  xk::FunctionTrace trace(xk::fn::xcsCheckProcess);
  xtr_parms("pid(%d)", int(pid));
  xecReturnCode rc = xcsIsProcessAlive(pid) ? 0 : xecP_E_INVALID_PID;
  xtrEstablishTraceStatus();
  return trace.exit(rc);
}

uint32_t xcsIsProcessAlive(pid_t pid) {
  // The caller is alive without asking; group and init pids name no single process to test.
  if (pid == getpid()) return 1;
  if (refusedPid(pid)) return 0;
  // Signal 0 delivers nothing and only tests the target. EPERM still means the process exists
  // under another user, so only ESRCH counts as dead; a zombie counts as alive until it is reaped.
  return kill(pid, 0) == 0 || errno != ESRCH;
}

}  // extern "C"
