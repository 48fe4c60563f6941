#include "sleep.h"

#include <sched.h>
#include <sys/select.h>
#include <unistd.h>

#include "trace.h"

extern "C" {

xecReturnCode xcsSleep(uint32_t seconds) {
  xk::FunctionTrace trace(xk::fn::xcsSleep);
  sleep(seconds);
  // A long sleeper picks up trace changes made meanwhile.
  xtrEstablishTraceStatus();
  return trace.exit(0);
}

int xcsUSleep(uint32_t microseconds) {
  struct timeval timeout {};
  timeout.tv_sec = microseconds / 1000000;
  timeout.tv_usec = microseconds % 1000000;
  return select(0, nullptr, nullptr, nullptr, &timeout);
}

int xcsYield(void) { return sched_yield(); }

}  // extern "C"
