#include "fault_report.h"

#include <ucontext.h>

#include "pvdr.h"
#include "system_call_report.h"

namespace xk {

namespace {
// The signal context shown: its first 512 bytes (registers, signal mask and stack).
constexpr uint32_t kContextDumpLength = 512;
static_assert(sizeof(ucontext_t) >= kContextDumpLength);
}  // namespace

void prepareFaultReport() { xfdPrepareReports(); }

// The first-failure report's signal path: no allocation, no stdio, no catalogue.
void writeFaultReport(XkFunction function, uint32_t probe, uint32_t code, int signal,
                      const siginfo_t* info, const void* context, const XIHT*) {
  XMSA inserts = emptyInserts();
  inserts.arith1 = uint32_t(signal);
  // The signal code is the documented si_code field, wherever the structure puts it.
  xcsDumpArea areas[3] = {
      {"Code (siginfo_t) structure", info, info ? uint32_t(sizeof *info) : 0},
      {"si_code from siginfo", info ? &info->si_code : nullptr,
       info ? uint32_t(sizeof info->si_code) : 0},
      {"SCP (ucontext_t) structure", context, context ? kContextDumpLength : 0}};
  xcsPVDRFromSignal(function.component, function.number, probe, code, inserts, areas, 3);
}

}  // namespace xk
