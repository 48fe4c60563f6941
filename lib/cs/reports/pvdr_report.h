/* Private to the first-failure reports: the text of a report.
 *
 * Everything here works on fixed buffers and plain write calls, so that the signal path can
 * use it: the box, the function stack and trace history, and the hex dumps. */
#ifndef XK_CS_PVDR_REPORT_H
#define XK_CS_PVDR_REPORT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "cs_control.h"
#include "cs_types.h"
#include "pvdr.h"

namespace xk {

// The report's destinations: the report file and a copy of standard error. A line goes to
// each open one; a destination that keeps failing is closed and dropped.
class ReportSink {
 public:
  ReportSink(int file, int errorCopy) : fd_{file, errorCopy} {}
  void line(const char* text);      // the text and a newline
  void raw(const char* text);       // as it stands (hex-dump lines carry their own newline)
  void close_all();

 private:
  void write_to(int slot, const char* data, size_t length);
  int fd_[2];
};

// What one report shows, gathered by the caller.
struct ReportFacts {
  uint16_t component = 0;
  uint16_t function = 0;
  uint32_t probe = 0;
  xecReturnCode returnCode = 0;
  XMSA inserts{};
  bool general = false;            // the code is no message of its own
  const char* description = "";    // catalogue text of the message, may be empty
  const char* programName = nullptr;
  const char* userName = nullptr;  // 8 characters, not terminated when full; null: "UNKNOWN"
  bool servicesUp = false;
  bool threaded = false;
  const XIHT* thread = nullptr;
  const uint32_t* history = nullptr;  // oldest first
  uint32_t historyCount = 0;
  const xcsDumpArea* areas = nullptr;
  uint32_t areaCount = 0;
  time_t when = 0;
  long utcOffset = 0;                 // seconds east of UTC at that time
  const char* zoneName = "";
  uint32_t counted = 0;               // reports of the probe only counted since its last one
};

// The whole report text.
void write_report(ReportSink& out, const ReportFacts& facts);

// Pieces, for their own tests.
void box_text(ReportSink& out, const char* text);
void write_hex_dump(ReportSink& out, const void* area, uint32_t length);
void probe_id(char out[9], uint16_t component, uint16_t function, uint32_t probe);
// "Weekday Month dd HH:MM:SS ZONE yyyy" from the time, its offset and zone name.
void format_report_time(char* out, size_t size, time_t when, long utcOffset, const char* zone);

}  // namespace xk

#endif
