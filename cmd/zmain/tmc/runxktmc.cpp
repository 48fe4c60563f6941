// runxktmc [-m queue-manager name] [-q initiation queue name]
#include <cstdio>

#include "message_catalogue.h"
#include "monitor.h"
#include "startup.h"
#include "trigger_start.h"

int main(int argc, char** argv) {
  // Unbuffered, because started applications inherit this standard output and their lines should
  // appear in order with the monitor's.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  HSUBPOOL subpool;
  // A failed initialization does not stop the program; it is remembered so that xcsTerminate is
  // called only for a subpool that was obtained.
  const bool started =
      xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, &subpool) == 0;
  xcsDisplayCopyright();
  const xk::tmc::Arguments args = xk::tmc::parseArguments(argc, argv);
  const std::string name = xk::tmc::programName(argc > 0 ? argv[0] : "runxktmc");
  int rc;
  if (args.usageError) {
    // The usage message depends on the name the program was called by, which programName() gives
    // in capitals for the names it knows.
    xk::tmc::report(name == "RUNXKTMC" ? 0x8621 : 0x8603);
    rc = xk::tmc::kUsageOrStartFailure;
  } else {
    rc = xk::tmc::runMonitor(args.queueManager, args.initiationQueue, name);
  }
  if (started) xcsTerminate(subpool, xcsIC_DISCONNECT);
  return rc;
}
