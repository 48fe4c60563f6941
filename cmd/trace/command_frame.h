// The frame that the trace commands and the formatter share: start-up hook, the common services
// for a private subpool, the usage message, the message of a failure and the exit code.
#ifndef XK_CMD_TRACE_COMMAND_FRAME_H
#define XK_CMD_TRACE_COMMAND_FRAME_H

#include <stdint.h>

#include "cs_types.h"
#include "function_ids.h"

namespace xk::cmd {

constexpr xecReturnCode kSyntaxError = 0x20007024;
constexpr xecReturnCode kBadOption = 0x20007027;
constexpr xecReturnCode kNotAnOption = 0x20007965;

struct CommandProgram {
  const XkFunction* main;  // traced as the program's main function; null: not traced
  uint32_t usageMessage;
  // Parses the command line and does the work; the return code of the first failure.
  xecReturnCode (*run)(int argc, char** argv);
};

// Runs the program and returns its exit code, the 8-bit mapping of its return code. The
// message of the return code is shown, except for kBadOption, which the program shows itself
// where its inserts are known.
int runCommand(const CommandProgram& program, int argc, char** argv);

// Shows a message with up to two text inserts on the console.
void showMessage(xecReturnCode message, const char* text1 = nullptr, const char* text2 = nullptr);

}  // namespace xk::cmd

#endif
