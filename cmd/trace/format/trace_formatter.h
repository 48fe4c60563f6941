// The record loop of dspxktrc: reads a binary trace file record by record and runs the
// template entry of each record's hook identifier.
#ifndef XK_CMD_TRACE_TRACE_FORMATTER_H
#define XK_CMD_TRACE_TRACE_FORMATTER_H

#include <stdio.h>

#include <string>

#include "template_interpreter.h"
#include "template_program.h"

namespace xk::tfmt {

struct FormatOptions {
  bool header = true;
  bool secondsAndMicroseconds = false;  // -z
  bool filtered = false;                // -d given
  std::string identifiers;              // -d, lower-cased
};

// Formats the whole file; RunStopped when a record's program stopped the run.
RunResult formatTrace(FILE* in, FILE* out, const TemplateSet& templates,
                      const FormatOptions& options);

}  // namespace xk::tfmt

#endif
