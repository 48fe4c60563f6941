// The client trigger monitor's loop: waits on an initiation queue and starts the application
// of each trigger message, dead-lettering what it cannot use.
#ifndef XK_TMC_MONITOR_H
#define XK_TMC_MONITOR_H

#include <string>

namespace xk::tmc {

constexpr int kUsageOrStartFailure = 20;
constexpr int kRunFailure = 10;

// Runs until a failure; the exit code (20 or 10).
int runMonitor(const std::string& queueManager, const std::string& initiationQueue,
               const std::string& programName);

// Prints a catalogue message (number as in VDX8601) on standard output.
void report(unsigned number, int32_t insert = 0);

}  // namespace xk::tmc

#endif
