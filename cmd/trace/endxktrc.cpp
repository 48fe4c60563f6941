// endxktrc: ends tracing of a queue manager's processes, early tracing, or all tracing.
#include "command_frame.h"
#include "trace_commands.h"

namespace {

xecReturnCode end_trace(int argc, char** argv) {
  xk::cmd::TraceArgs args;
  xecReturnCode rc = xk::cmd::zslGetTrcOffArgs(argc, argv, args);
  return rc != 0 ? rc : xk::cmd::zslSwOffTrcCtl(args);
}

}  // namespace

int main(int argc, char** argv) {
  return xk::cmd::runCommand({&xk::fn::zslTrcOffMain, 0x5611, end_trace}, argc, argv);
}
