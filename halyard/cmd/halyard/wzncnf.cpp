// The gateway's configuration program: the posts of the configuration page, which shows, edits
// and saves the gateway's ini files. Its exit code is 1 when an operation was chosen and 0 when
// the request was refused: the reverse of wzncgi's.
#include "cgi_interface.h"
#include "config_page.h"
#include "request_front.h"
#include "wznxcs.h"

int main() {
  wzn_InitCommonServices("WZN");
  wznxtr_entry("XKGcnf (main)");
  long result = 0;
  if (!wzn::rejectNonFormPost()) {
    ConfigInterface config;
    CGIInterface wi;
    if (wi.refusedLength() > 0) {
      wzn::writeBodyRefusal(wi, wi.refusedLength());
    } else {
      result = config.Initialize(const_cast<char*>(wi.getInputBuffer()));
      if (result == 1) config.ConfigUI();
    }
  }
  wznxtr_exit("XKGcnf (main)", pjtRC(result));
  return int(result);
}
