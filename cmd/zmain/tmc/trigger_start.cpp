/*
 * Turns one trigger message into a running application and tells the monitor loop how that went.
 * The loop calls the check first, since the conversion and the start take the structure as valid,
 * then builds the character form and passes it to the shell as an argument. Results are 0 or a
 * feedback code that the loop also uses as the dead-letter reason. The command line and program
 * name are handled here as well.
 */
#include "trigger_start.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace xk::tmc {

int32_t checkTriggerMessage(const uint8_t* data, int32_t length) {
  // The length is tested first, so the copy below never reads past a short message.
  if (length != XKTM_LENGTH_1) return kTriggerMessageError;
  XKTM trigger;
  std::memcpy(&trigger, data, sizeof trigger);
  if (std::memcmp(trigger.eyeCatcher, XKTM_STRUC_ID, 4) != 0 || trigger.version != XKTM_VERSION_1)
    return kTriggerMessageError;
  return 0;
}

XKTMC2 characterForm(const XKTM& trigger, const char (&queueManagerName)[XK_Q_MGR_NAME_LENGTH]) {
  XKTMC2 form;
  std::memcpy(form.eyeCatcher, XKTMC2_STRUC_ID, 4);
  std::memcpy(form.version, XKTMC2_VERSION_2, 4);
  std::memcpy(form.queueName, trigger.queueName, sizeof form.queueName);
  std::memcpy(form.processName, trigger.processName, sizeof form.processName);
  std::memcpy(form.triggerData, trigger.triggerData, sizeof form.triggerData);
  // The numeric application type is not converted; its field in the character form stays blank.
  std::memset(form.applicationType, ' ', sizeof form.applicationType);
  std::memcpy(form.applicationId, trigger.applicationId, sizeof form.applicationId);
  std::memcpy(form.environmentData, trigger.environmentData, sizeof form.environmentData);
  std::memcpy(form.userData, trigger.userData, sizeof form.userData);
  std::memcpy(form.queueManagerName, queueManagerName, sizeof form.queueManagerName);
  return form;
}

// Cuts at the first NUL, then drops trailing blanks: "AB  " gives "AB", and a field of blanks
// alone gives an empty string.
std::string trimmed(const char* field, size_t length) {
  std::string s(field, length);
  s.erase(std::min(s.find('\0'), s.size()));
  s.erase(s.find_last_not_of(' ') == std::string::npos ? 0 : s.find_last_not_of(' ') + 1);
  return s;
}

// "/bin/app" with "-x" gives /bin/app "$1" -x. Environment data of "&" puts the application in the
// background, so the shell returns at once and the monitor is free for the next message.
std::string commandText(const std::string& applicationId, const std::string& environmentData) {
  return applicationId + " \"$1\" " + environmentData;
}

int32_t startApplication(int32_t applicationType, const std::string& applicationId,
                         const XKTMC2& form, const std::string& environmentData, FILE* out) {
  if (applicationType != XKAT_UNIX && applicationType != XKAT_WINDOWS) {
    std::fprintf(out, "%s\n", applicationId.c_str());
    return kApplTypeError;
  }
  const std::string text = commandText(applicationId, environmentData);
  std::fprintf(out, "\n%s\n", text.c_str());
  std::fflush(out);
  // The form reaches the program byte for byte as "$1": it is never parsed by the shell.
  std::string formArgument(reinterpret_cast<const char*>(&form), sizeof form);
  formArgument.erase(std::min(formArgument.find('\0'), formArgument.size()));
  char shell[] = "/bin/sh", dashC[] = "-c", zero[] = "runxktmc";
  // After -c and its text, the shell takes the next argument as $0 and the one after as $1, so
  // without the name in between the form would not be $1.
  char* argv[] = {shell, dashC, const_cast<char*>(text.c_str()), zero, formArgument.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) != 0) return kApplCannotBeStarted;
  // Waited for by its own id, so that no other reaper of the process takes its status.
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid || WIFSIGNALED(status)) return kApplCannotBeStarted;
  // A shell exits with 126 or 127 when it cannot run or find a command. Other exit codes are the
  // application's own and count as started.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
    return kApplCannotBeStarted;
  return 0;
}

Arguments parseArguments(int argc, char* const argv[]) {
  Arguments a;
  if (argc == 2 && std::strcmp(argv[1], "?") == 0) {
    a.usageError = true;
    return a;
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || (arg[1] != 'm' && arg[1] != 'q')) {
      a.usageError = true;
      return a;
    }
    // Accepts both "-mQM1" and "-m QM1"; the second form consumes the next argument. A flag at the
    // end of the line has no value and is a usage error, and a repeated flag overrides the earlier
    // one.
    const char* value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (value == nullptr || value[0] == '-' || std::strlen(value) > XK_Q_NAME_LENGTH) {
      a.usageError = true;
      return a;
    }
    (arg[1] == 'm' ? a.queueManager : a.initiationQueue) = value;
  }
  return a;
}

// Without a slash the name is capitalized and cut to 27 characters. With a path, a base name that
// starts with a known word in either case gives just that word, so "/usr/bin/runxktmc_x" becomes
// "RUNXKTMC"; other names keep their case.
std::string programName(const std::string& argv0) {
  const size_t slash = argv0.rfind('/');
  if (slash == std::string::npos) {
    std::string name = argv0.substr(0, 27);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  std::string base = argv0.substr(slash + 1);
  std::string upper = base;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"RUNXKTRM", "RUNXKTMC"})
    if (upper.rfind(word, 0) == 0) return word;
  return base.substr(0, 27);
}

}  // namespace xk::tmc
