// Date and time texts, and sleeping in whole seconds.
#include <ctime>

#include <cerrno>

#include "pjt_codes.h"
#include "pjt_trace.h"

// kind 1 gives local time and kind 2 UTC. The date is written before the time, so a time buffer
// that is too short fails the call with the date already filled in. The date also needs room for
// its trailing space.
extern "C" pjtRC pjtQueryDateTime2(uint16_t kind, char* date, char* time, uint16_t dateLength,
                                   uint16_t timeLength) {
  pjttr_entry("pjtQueryDateTime2");
  auto done = [](pjtRC rc) {
    pjttr_exit("pjtQueryDateTime2", rc);
    return rc;
  };
  if (kind != 1 && kind != 2) return done(pjt::kBadOption);
  const time_t now = ::time(nullptr);
  struct tm parts;
  if (!(kind == 1 ? localtime_r(&now, &parts) : gmtime_r(&now, &parts))) return done(pjt::kTimeError);
  // strftime writes at most length - 1 characters and the NUL.
  if (!date || !time || dateLength == 0 || timeLength == 0 || strftime(date, dateLength, "%x ", &parts) == 0 ||
      strftime(time, timeLength, "%H:%M:%S", &parts) == 0)
    return done(pjt::kTimeError);
  return done(pjt::kOk);
}

extern "C" void pjtSleep(uint32_t milliseconds) {
  // Rounds up to whole seconds: 1 becomes 1 second, 1001 becomes 2. The 64-bit sum keeps values
  // near the 32-bit limit from wrapping.
  struct timespec left = {time_t((uint64_t(milliseconds) + 999) / 1000), 0};
  // An interrupted nanosleep stores the remaining time in left, so the loop sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
