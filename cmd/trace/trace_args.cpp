// The command lines of strxktrc and endxktrc. The first failure ends the parsing; a syntax
// error has shown its message and is followed by the usage message.
#include <string.h>

#include "command_frame.h"
#include "directories.h"
#include "option_parser.h"
#include "qm_details.h"
#include "trace.h"
#include "trace_commands.h"

namespace xk::cmd {

namespace {

// Parses the two command lines into a TraceArgs. Both parsers restart the option scan, collect the
// options, check the combination, and then look up the queue manager's directory if one was named.
// Text values go through small helpers that reject bad input before anything is stored.
struct TraceType {
  const char* name;
  uint32_t mask;
};

// A mask must not be 0, because traceTypeMask() returns 0 for an unknown name.
constexpr TraceType kTraceTypes[] = {
    {"all", kAllTypes},       {"api", 0x1},          {"comms", 0x2},
    {"csflows", 0x10},        {"lqmflows", 0x20},    {"remoteflows", 0x40},
    {"otherflows", 0x100},    {"csdata", 0x200},     {"lqmdata", 0x400},
    {"remotedata", 0x800},    {"otherdata", 0x2000}, {"versiondata", 0x4000},
    {"commentary", 0x8000},   {"parms", 0x40000},    {"detail", 0x80000},
    {"serviceflows", 0x100000}, {"servicedata", 0x200000},
};

// 4293 * 1000000 = 4293000000 still fits in 32 bits, so the size in bytes cannot wrap.
constexpr uint32_t kLargestSize = 4293, kMillion = 1000000;

xecReturnCode syntax(xecReturnCode message, const char* insert, const char* program) {
  // The specific code goes into the message, while the caller gets the common kSyntaxError.
  showMessage(message, insert, program);
  return kSyntaxError;
}

// The option character that getopt could not take, as a text insert.
const char* offending(char (&text)[3]) {
  // The caller owns the buffer because the insert is used after this function returns.
  text[0] = '-';
  text[1] = char(xugoptopt);
  text[2] = '\0';
  return text;
}

// A whole decimal number from 1 to 4293, nothing else (no sign, blank or suffix).
bool size_limit(const char* text, uint32_t& megabytes) {
  size_t n = strlen(text);
  if (n == 0 || strspn(text, "0123456789") != n) return false;
  uint32_t v = 0;
  // Stops once the value passes the limit, so it stays below 42940 and a long digit string cannot
  // overflow. Leading zeros are accepted.
  for (size_t i = 0; i < n && v <= kLargestSize; ++i) v = v * 10 + uint32_t(text[i] - '0');
  if (v < 1 || v > kLargestSize) return false;
  megabytes = v;
  return true;
}

bool take_name(const char* value, TraceArgs& args) {
  // Must come before strcpy, which checks no length itself.
  if (strlen(value) > 48) return false;
  strcpy(args.name, value);
  args.queueManager = true;
  return true;
}

// The queue manager's directory from the machine-wide ini file.
xecReturnCode find_directory(TraceArgs& args, char* prefix) {
  xecReturnCode rc =
      zutPreReadMachineIniFile(2, args.name, prefix, args.directory, nullptr, nullptr);
  if (rc != 0) return rc;
  // A successful read that leaves the directory empty means the name was not found.
  return args.directory[0] == '\0' ? kQmNotKnown : 0;
}

// Restarts the option parser: a process may parse more than one command line.
void restart_options() { optind = 0; }

}  // namespace

uint32_t traceTypeMask(const char* name) {
  for (const TraceType& t : kTraceTypes)
    if (strcmp(t.name, name) == 0) return t.mask;
  return 0;
}

xecReturnCode zslGetTrcArgs(int argc, char** argv, TraceArgs& args) {
  FunctionTrace trace(fn::zslTrcOnGetArgs);
  restart_options();
  char letter[3];
  // A colon marks an option that takes a value, so e stands alone.
  for (int option; (option = xugGetOpt(argc, argv, "m:t:l:e")) != -1;) {
    switch (option) {
      case 'e':
        args.early = true;
        break;
      case 'm':
        // A second -m is refused here, whereas zslGetTrcOffArgs lets the later name replace the
        // earlier one.
        if (args.queueManager) return trace.exit(syntax(kBadOption, "m", argv[0]));
        if (!take_name(xugoptarg, args)) return trace.exit(kNameTooLong);
        break;
      case 't': {
        uint32_t mask = traceTypeMask(xugoptarg);
        if (mask == 0) return trace.exit(syntax(kBadOption, "t", argv[0]));
        // Repeated -t options add up: api and comms together give 0x1 | 0x2 = 0x3.
        args.mask |= mask;
        break;
      }
      case 'l': {
        uint32_t megabytes = 0;
        if (!size_limit(xugoptarg, megabytes)) return trace.exit(kSizeOutOfRange);
        args.maxFileSize = megabytes * kMillion;
        break;
      }
      default:
        return trace.exit(syntax(kBadOption, offending(letter), argv[0]));
    }
  }
  if (xugoptind < argc) return trace.exit(syntax(kNotAnOption, argv[xugoptind], argv[0]));
  // Without any -t, every type is traced.
  if (args.mask == 0) args.mask = kAllTypes;
  if (!args.queueManager && !args.early) return trace.exit(syntax(kBadOption, "m", argv[0]));
  // Early tracing alone names no queue manager, so there is no directory to find.
  if (!args.queueManager) return trace.exit(0);
  char prefix[zutPREFIX_MAX + 1] = {};
  xecReturnCode rc = find_directory(args, prefix);
  // The installation is checked only after the directory was found, so an earlier error code is
  // kept.
  if (rc == 0 && zutCheckIfInstalled(args.directory, prefix) != 0) rc = kQmNotInstalled;
  return trace.exit(rc);
}

xecReturnCode zslGetTrcOffArgs(int argc, char** argv, TraceArgs& args) {
  FunctionTrace trace(fn::zslTrcOffGetArgs);
  restart_options();
  char letter[3];
  bool any = false;
  // The loop step sets any after each accepted option, which tells an empty command line from one
  // with options.
  for (int option; (option = xugGetOpt(argc, argv, "m:ea")) != -1; any = true) {
    switch (option) {
      case 'a':
        args.all = true;
        break;
      case 'e':
        args.early = true;
        break;
      case 'm':
        if (!take_name(xugoptarg, args)) return trace.exit(kNameTooLong);
        break;
      default:
        return trace.exit(syntax(kBadOption, offending(letter), argv[0]));
    }
  }
  if (xugoptind < argc) return trace.exit(syntax(kNotAnOption, argv[xugoptind], argv[0]));
  if (!any) return trace.exit(syntax(kNotAnOption, nullptr, argv[0]));
  // Tested after the loop so that the order of the options does not matter.
  if (args.all && (args.early || args.queueManager))
    return trace.exit(syntax(kBadOption, "a", argv[0]));
  if (!args.queueManager) return trace.exit(0);
  char prefix[zutPREFIX_MAX + 1] = {};
  // Ending a trace needs the directory but makes no installation check, unlike starting one.
  return trace.exit(find_directory(args, prefix));
}

}  // namespace xk::cmd
