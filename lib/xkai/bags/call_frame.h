/* Internal header of the data bags: the frame every exported bag call runs in, and its API
 * trace of parameters. */
#ifndef XK_XKAI_CALL_FRAME_H
#define XK_XKAI_CALL_FRAME_H

#include <cstdint>
#include <initializer_list>

#include "call_signals.h"
#include "function_ids.h"

namespace xk::bag {

// Starts the common services when the process has none, traces the export's and the body's
// entry, zeroes the codes and saves the signal actions; the destructor restores them and
// traces both exits with the reason.
class CallFrame {
 public:
  CallFrame(XkFunction exported, XkFunction body, const char* name, int32_t* cc, int32_t* rc);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // The first failed check: completion code 2 and the reason. Returns false, for "return".
  bool fail(int32_t reason);
  bool apiTraced() const { return apiTraced_; }
  XkFunction body() const { return body_; }
  const char* name() const { return name_; }

 private:
  XkFunction exported_;
  XkFunction body_;
  const char* name_;
  int32_t* cc_;
  int32_t* rc_;
  CallSignals signals_;
  bool apiTraced_;
};

// The API trace dump of one call: lines only when the process traces the api class.
class ApiDump {
 public:
  explicit ApiDump(const CallFrame& frame) : frame_(frame) {}
  void entry();  // the separator and "<name> >>"
  // The separator, "<name> <<" and an input line for each label.
  void exit(std::initializer_list<const char*> inputs);
  // A label line and a 4-byte dump of the value.
  void value(const char* label, int32_t value);
  // A label line and a 4-byte dump of what the pointer holds, or the label with " NULL".
  void pointed(const char* label, const int32_t* pointer);
  // A buffer: whole under 128 bytes, else its first and last 64 bytes; " NULL" when empty.
  void buffer(const char* label, const void* data, int32_t length);
  // "<label padded to 14>: Output Parm" or ": Input  Parm".
  void output(const char* label);
  void input(const char* label);
  // An output line for each label, then for the completion code and the reason.
  void outputs(std::initializer_list<const char*> labels);
  void line(const char* text);
  // The closing "Compcode:" and "Reason:" dumps.
  void codes(const int32_t* cc, const int32_t* rc);

 private:
  const CallFrame& frame_;
};

// Whether the caller's range can be read or written, for the parameter checks.
bool readable(const void* p, uint32_t length);
bool writable(const void* p, uint32_t length);

}  // namespace xk::bag

#endif
