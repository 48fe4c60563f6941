// The frame of the exported bag calls and their API trace.
#include "call_frame.h"

#include <cstdio>

#include "cs_control.h"
#include "pointer_check.h"
#include "startup.h"
#include "trace.h"
#include "trace_layouts.h"

namespace xk::bag {

// Gives an exported call its common start and end, and prints its parameters when the API class is
// traced. CallFrame does its setup in the constructor and undoes it in the destructor; in between,
// fail writes straight to the caller's codes, which the destructor reads for the exit trace.
// ApiDump keeps a reference to the frame for its name, ids and trace switch, so the frame must be
// declared first. The pointer checks reject null and probe one byte when the length is zero.
bool readable(const void* p, uint32_t length) {
  return p != nullptr && xcsCheckPointer(p, length == 0 ? 1 : length, xcsCP_READ) == 0;
}

// Asks for read access as well, so an output area accepted here can also be read back for the
// closing dump.
bool writable(const void* p, uint32_t length) {
  return p != nullptr &&
         xcsCheckPointer(p, length == 0 ? 1 : length, xcsCP_READ | xcsCP_WRITE) == 0;
}

CallFrame::CallFrame(XkFunction exported, XkFunction body, const char* name, int32_t* cc,
                     int32_t* rc)
    : exported_(exported), body_(body), name_(name), cc_(cc), rc_(rc) {
  // Comes first, so that the services are up before the entry traces run.
  if (CSCtrl == nullptr)
    xcsInitialize(xcsIC_CREATE_OR_CONNECT, 0, nullptr, nullptr, nullptr);
  xtr_API_entry(exported_.id(), 0);
  xtr_FNC_entry(body_.id(), 0);
  *cc_ = 0;
  *rc_ = 0;
  signals_.save();
  // Tested once and kept, so the entry and exit parts of one dump are either both printed or both
  // left out.
  apiTraced_ = xtrTestVDXTrace(xtrTYPE_TEXT_API, body_.component) != 0;
}

// The reason is read here, at the very end, so the trace shows its final value; the exits run in
// the reverse order of the entries.
CallFrame::~CallFrame() {
  signals_.restore();
  xtr_FNC_retcode(body_.exitId(), uint32_t(*rc_));
  xtr_API_retcode(exported_.exitId(), uint32_t(*rc_));
}

bool CallFrame::fail(int32_t reason) {
  *cc_ = 2;
  *rc_ = reason;
  return false;
}

void ApiDump::line(const char* text) {
  if (frame_.apiTraced()) xtr_text_api(text);
}

void ApiDump::entry() {
  char text[64];
  std::snprintf(text, sizeof text, "%s >>", frame_.name());
  line("__________");
  line(text);
}

void ApiDump::exit(std::initializer_list<const char*> inputs) {
  char text[64];
  std::snprintf(text, sizeof text, "%s <<", frame_.name());
  line("__________");
  line(text);
  for (const char* label : inputs) input(label);
}

void ApiDump::outputs(std::initializer_list<const char*> labels) {
  for (const char* label : labels) output(label);
  output("Compcode");
  output("Reason");
}

void ApiDump::value(const char* label, int32_t value) {
  if (!frame_.apiTraced()) return;
  line(label);
  xtr_data_api(frame_.body().component, frame_.body().number, &value, sizeof value);
}

void ApiDump::pointed(const char* label, const int32_t* pointer) {
  if (!frame_.apiTraced()) return;
  if (!readable(pointer, sizeof *pointer)) {
    char text[64];
    std::snprintf(text, sizeof text, "%s NULL", label);
    return line(text);
  }
  value(label, *pointer);
}

void ApiDump::buffer(const char* label, const void* data, int32_t length) {
  if (!frame_.apiTraced()) return;
  // Callers dump a buffer before they validate it, so negative lengths and bad pointers must be
  // caught here too.
  if (data == nullptr || length <= 0 || !readable(data, uint32_t(length))) {
    char text[64];
    std::snprintf(text, sizeof text, "%s NULL", label);
    return line(text);
  }
  const uint16_t component = frame_.body().component, function = frame_.body().number;
  line(label);
  // From 128 bytes on, the two 64-byte pieces cannot overlap. A length of 200 shows bytes 0 to 63
  // and 136 to 199.
  if (length < 128) return xtr_data_api(component, function, data, uint16_t(length));
  xtr_data_api(component, function, data, 64);
  line("..............");
  xtr_data_api(component, function, static_cast<const uint8_t*>(data) + length - 64, 64);
}

void ApiDump::output(const char* label) {
  char text[64];
  std::snprintf(text, sizeof text, "%-14s: Output Parm", label);
  line(text);
}

void ApiDump::input(const char* label) {
  char text[64];
  std::snprintf(text, sizeof text, "%-14s: Input  Parm", label);
  line(text);
}

void ApiDump::codes(const int32_t* cc, const int32_t* rc) {
  value("Compcode:", *cc);
  value("Reason:", *rc);
}

}  // namespace xk::bag
