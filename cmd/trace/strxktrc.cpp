// strxktrc: starts tracing of a queue manager's processes, or early tracing of every process.
#include "command_frame.h"
#include "trace_commands.h"

namespace {

xecReturnCode start_trace(int argc, char** argv) {
  xk::cmd::TraceArgs args;
  xecReturnCode rc = xk::cmd::zslGetTrcArgs(argc, argv, args);
  return rc != 0 ? rc : xk::cmd::zslUpdateTrcCtl(args);
}

}  // namespace

int main(int argc, char** argv) {
  return xk::cmd::runCommand({&xk::fn::zslTrcOnMain, 0x5610, start_trace}, argc, argv);
}
