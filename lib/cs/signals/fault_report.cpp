#include "fault_report.h"

#include "pvdr.h"
#include "system_call_report.h"

namespace xk {

void prepareFaultReport() { xfdPrepareReports(); }

// The first-failure report's signal path: no allocation, no stdio, no catalogue.
void writeFaultReport(XkFunction function, uint32_t probe, uint32_t code, int signal,
                      const siginfo_t* info, const XIHT*) {
  XMSA inserts = emptyInserts();
  inserts.arith1 = uint32_t(signal);
  xcsDumpArea areas[2] = {{"Code (siginfo_t) structure", info, info ? uint32_t(sizeof *info) : 0},
                          {"si_code from siginfo", info ? &info->si_code : nullptr,
                           info ? uint32_t(sizeof info->si_code) : 0}};
  xcsPVDRFromSignal(function.component, function.number, probe, code, inserts, areas, 2);
}

}  // namespace xk
