// The initiator's settings, its start throttle and its clock.
#include <cstdio>
#include <cstdlib>

#include "initiator.h"

namespace xk::control {
namespace {

// Reads the start interval and the minimum wait from the environment, paces channel starts and
// supplies the time. One settings object serves the whole process, and its initialised flag lets
// the scan read the environment just once. CheckChannelStart works from the settings' now, not
// from the clock, so the caller must set that first.
time_t (*gClock)() = nullptr;

// A positive integer of the environment, else the default.
int32_t positiveSetting(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Text after the digits, zero and negative numbers give the fallback: "10x" and "-5" both do.
  return *end == '\0' && value > 0 && value <= INT32_MAX ? int32_t(value) : fallback;
}

}  // namespace

InitiatorSettings& initiatorSettings() {
  static InitiatorSettings settings;
  return settings;
}

time_t initiatorClock() { return gClock != nullptr ? gClock() : std::time(nullptr); }
void setClockForTest(time_t (*clock)()) { gClock = clock; }
void resetInitiatorSettingsForTest() { initiatorSettings() = InitiatorSettings{}; }

void SetPerformanceVariables(bool verbose) {
  InitiatorSettings& s = initiatorSettings();
  s.initialised = true;
  if (std::getenv("XK_START_INTERVAL") != nullptr) {
    // An unusable value gives -1, which turns the throttle off.
    s.startInterval = positiveSetting("XK_START_INTERVAL", -1);
    if (verbose) std::printf("Start Interval set to %dms\n", int(s.startInterval));
  }
  if (std::getenv("XK_CHIN_MIN_WAIT") != nullptr) {
    s.minWait = positiveSetting("XK_CHIN_MIN_WAIT", 2);
    if (verbose) std::printf("MIN_WAIT = %d\n", int(s.minWait));
  }
}

int32_t CheckChannelStart() {
  InitiatorSettings& s = initiatorSettings();
  if (s.startInterval == -1) return 0;
  time_t elapsed = s.now - s.lastStart;
  if (elapsed > 3600) elapsed = 3600;
  if (s.startInterval >= 1000) {
    // With an interval of 5000, a start 2 seconds after the last gives 2000, too early, and the
    // caller is told to wait 5 - 2 = 3 seconds.
    if (elapsed * 1000 >= s.startInterval) {
      s.lastStart = s.now;
      return 0;
    }
    const time_t wait = s.startInterval / 1000 - elapsed;
    return wait > 0 ? int32_t(wait) : 0;
  }
  // Below one second the starts are counted per clock second. An interval of 250 allows 1000 / 250
  // = 4: the first in a new second sets the count to 1, three more raise it to 4, and the next
  // must wait 1 second.
  if (elapsed != 0) {
    s.started = 1;
    s.lastStart = s.now;
    return 0;
  }
  if (s.started >= 1000 / s.startInterval) return 1;
  ++s.started;
  return 0;
}

const char* ChStatus(uint8_t state) {
  switch (state) {
    case 0:
      return "Stopped  ";
    case 1:
      return "Binding  ";
    case 2:
      return "Ready    ";
    case 3:
      return "Closing  ";
    case 4:
      return "Retry    ";
    case 5:
      return "Disabled ";
    case 6:
      return "Request. ";
    case 7:
      return "Starting ";
    case 8:
      return "Paused   ";
    case 9:
      return "Started  ";
    case 10:
      return "Restart  ";
    case 0xFF:
      return "No.Stat  ";
    default:
      return "Unknown  ";
  }
}

}  // namespace xk::control
