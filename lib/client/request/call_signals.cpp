// Signal actions around a queuing call, skipped (with a trace text) where the process has no
// services, traps signals for itself or has signals switched off.
#include "call_signals.h"

#include <cstdint>

#include "cs_control.h"
#include "signals.h"
#include "trace.h"

namespace xk {

void CallSignals::save() {
  if (CSCtrl == nullptr) return xtr_text(" Signals not saved (1)");
  if (CSCtrl->xihWholeProcessTrap != 0) return xtr_text(" Signals not saved (2)");
  if (CSCtrl->xihSignalsInitialised == 0) return xtr_text(" Signals not saved (3)");
  uint32_t flag = 0;
  xcsSaveSigActionsF(&flag);
  saved_ = true;
}

void CallSignals::restore(bool force) {
  if (!saved_ && !force) return;
  saved_ = false;
  if (CSCtrl == nullptr) return xtr_text(" Signals not restored (1)");
  if (CSCtrl->xihWholeProcessTrap != 0) return xtr_text(" Signals not restored (2)");
  if (!xk::servicesUp()) return xtr_text(" Signals not restored (3)");
  xcsRestoreSigActionsF();
}

}  // namespace xk
