// The client trigger monitor's handling of one trigger message: its checks, its character
// form, and the start of the application it names.
#ifndef XK_TMC_TRIGGER_START_H
#define XK_TMC_TRIGGER_START_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xkc.h"

namespace xk::tmc {

constexpr int32_t kApplCannotBeStarted = XKFB_APPL_CANNOT_BE_STARTED;
constexpr int32_t kTriggerMessageError = XKFB_TM_ERROR;
constexpr int32_t kApplTypeError = XKFB_APPL_TYPE_ERROR;

// 0 for a usable trigger message of length bytes, else 266.
int32_t checkTriggerMessage(const uint8_t* data, int32_t length);

// The character form of a trigger message, for the queue manager of that name.
XKTMC2 characterForm(const XKTM& trigger, const char (&queueManagerName)[XK_Q_MGR_NAME_LENGTH]);

// A fixed-length field without its trailing blanks (and anything after a NUL).
std::string trimmed(const char* field, size_t length);

// The shell text that starts an application: the identifier and the environment data stay
// shell text, the character form is the shell's first positional parameter.
std::string commandText(const std::string& applicationId, const std::string& environmentData);

// Starts the application and waits for the shell: 0, 265 when it could not be started (the
// shell not run, its results 126 and 127, or its death by a signal) or 267 for an application
// type other than 6 and 9. The command text goes to out first.
int32_t startApplication(int32_t applicationType, const std::string& applicationId,
                         const XKTMC2& form, const std::string& environmentData, FILE* out);

// The command line: runxktmc [-m queue manager] [-q initiation queue].
struct Arguments {
  std::string queueManager;
  std::string initiationQueue = "SYSTEM.DEFAULT.INITIATION.QUEUE";
  bool usageError = false;
};
Arguments parseArguments(int argc, char* const argv[]);

// The program's own name for the dead-letter header.
std::string programName(const std::string& argv0);

}  // namespace xk::tmc

#endif
