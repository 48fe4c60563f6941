// Runs template entries over one trace record. Every read is checked against the record: a
// field, move or data-pointer assignment outside it ends that record's program (the next
// record is formatted as usual); a missing macro or default template stops the whole run.
#ifndef XK_CMD_TRACE_TEMPLATE_INTERPRETER_H
#define XK_CMD_TRACE_TEMPLATE_INTERPRETER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "template_program.h"

namespace xk::tfmt {

// Results of running a record's program.
enum class RunResult { Done, RecordStopped, RunStopped };

// What lives across records: the output, the -z choice and the times of the T8 fields.
struct FormatterState {
  FILE* out = nullptr;
  bool secondsAndMicroseconds = false;  // -z
  bool seenTime = false;
  uint32_t firstTime[2] = {0, 0};
  uint32_t lastTime[2] = {0, 0};
};

// One record: its buffer (the hook word first) and the values the templates read.
struct Record {
  const uint8_t* bytes = nullptr;
  size_t size = 0;       // of the buffer
  size_t endMarker = 0;  // offset
  uint32_t hookId = 0;
  uint32_t hookType = 0;
  uint32_t lengthField = 0;
  uint32_t logIndex = 0;  // file offset after the record
};

// Runs the entry of the record (the caller has chosen it and printed the newline).
RunResult runEntry(const TemplateSet& templates, const ElementList& entry, const Record& record,
                   FormatterState& state);

// Microseconds from `from` to `to` ({seconds, microseconds}), as an unsigned number.
uint64_t xpaTimeDiff(const uint32_t from[2], const uint32_t to[2]);

}  // namespace xk::tfmt

#endif
