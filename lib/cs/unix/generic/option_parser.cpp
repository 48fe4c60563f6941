/*
 * Both entry points end in the same getopt call and so share its scanning position within argv.
 */
#include "option_parser.h"

#include <unistd.h>

#include "trace.h"

extern "C" {

// Copies run only from getopt to these globals; assigning xugoptind does not move the scan.
int xugoptind = 1;
int xugoptopt = 0;
char* xugoptarg = nullptr;

int xugGetOpt(int argc, char* const argv[], const char* options) {
  return xugGetOpt2(argc, argv, options);
}

int xugGetOpt2(int argc, char* const argv[], const char* options) {
  xk::FunctionTrace trace(xk::fn::xugGetOpt);
  opterr = 0;  // the command programs print their own usage messages
  int option = getopt(argc, argv, options);
  xugoptind = optind;
  xugoptopt = optopt;
  xugoptarg = optarg;
  trace.exit(0);
  return option;
}

}  // extern "C"
