// A traced program for the formatter's golden test: after start-up it writes a marker text and
// then one record of each kind the default template names (API, function, text, data, message
// and channel-flow records) through the real trace facility.
#include <string.h>

#include "segment_header.h"
#include "signal_monitor.h"
#include "startup.h"
#include "subpool_handles.h"
#include "trace.h"

int main() {
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) != 0)
    return 1;
  xehStopAsySignalMonitor();  // its own texts would land between the records below
  // The thread's trace switch is set by the next establishment of the trace status (the
  // queuing calls make one on entry); start-up alone leaves the main thread's switch off.
  xtrEstablishTraceStatus();
  xtr_text("golden records follow");
  xtr_API_entry(xk::fn::ziiXKPUT.id(), 0x1234);
  {
    xk::FunctionTrace f(xk::fn::zutCheckQMName);
    xtr_text("inside a function");
    uint8_t area[20];
    for (int i = 0; i < 20; ++i) area[i] = uint8_t(i * 13);
    xtr_data(xk::fn::zutCheckQMName, area, sizeof area);
    f.exit(0x10805202);
  }
  xtr_message(xk::fn::zutCheckQMName.component, xk::fn::zutCheckQMName.number, 7, 0x20007048, 0,
              1, 2, "first insert", nullptr, nullptr);
  uint8_t segment[40] = {'T', 'S', 'H', ' ', 0, 0, 0, 40, 2, 0x86};
  memcpy(segment + 28, "abcdefghijkl", 12);
  xtr_comm(xtrCOMM_SENT, segment, sizeof segment, "CHANNEL.ONE");
  xtr_API_retcode(xk::fn::ziiXKPUT.exitId(), 2085);
  xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  return 0;
}
