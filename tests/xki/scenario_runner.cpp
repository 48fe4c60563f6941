// One table of queuing-call scenarios, run against whichever client library this program was
// linked with (XKI_BY_REFERENCE: libxkicb, every scalar by address). Each line printed is
// "<scenario> <completion code> <reason> <handle>", so that the two builds can be compared.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifdef XKI_BY_REFERENCE
#include "xkicb.h"
#define V(x) &(x)
#else
#include "xki.h"
#define V(x) (x)
#endif
#include "xk_config.h"

namespace {

int32_t cc, reason, handle;

void report(const char* scenario) {
  std::printf("%s %d %d %d\n", scenario, int(cc), int(reason), int(handle));
  cc = reason = -99;
  handle = 77;
}

void writeIni(const char* text) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << text;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::remove(XK_DATA_ROOT "/uyl.ini");
  char name[48];
  std::memset(name, ' ', sizeof name);
  int32_t unknown = 4711, hobj = 3, zero = 0, negative = -1, one = 1;
  int32_t selectors[1] = {1}, ints[1] = {0};
  char chars[4] = {};
  cc = reason = -99;
  handle = 77;

  XKSET(V(unknown), V(hobj), V(one), selectors, V(one), ints, V(negative), chars, &cc, &reason);
  report("set-negative-char-length-unknown-handle");
  XKSET(V(unknown), V(hobj), V(negative), selectors, V(one), ints, V(zero), chars, &cc, &reason);
  report("set-negative-selector-count");
  XKSET(V(unknown), V(hobj), V(one), selectors, V(negative), ints, V(zero), chars, &cc, &reason);
  report("set-negative-integer-count");
  XKINQ(V(unknown), V(hobj), V(one), selectors, V(one), ints, V(negative), chars, &cc, &reason);
  report("inq-negative-char-length-unknown-handle");
  XKPUT(V(unknown), V(hobj), nullptr, nullptr, V(negative), chars, &cc, &reason);
  report("put-negative-length");
  XKPUT1(V(unknown), nullptr, nullptr, nullptr, V(negative), chars, &cc, &reason);
  report("put1-negative-length");
  int32_t dataLength = 0;
  XKGET(V(unknown), V(hobj), nullptr, nullptr, V(negative), chars, &dataLength, &cc, &reason);
  report("get-negative-length");
  XKGET(V(unknown), V(hobj), nullptr, nullptr, V(zero), chars, &dataLength, &cc, &reason);
  report("get-unknown-handle");
  XKOPEN(V(unknown), nullptr, V(zero), &hobj, &cc, &reason);
  report("open-unknown-handle");
  XKCLOSE(V(unknown), &hobj, V(zero), &cc, &reason);
  report("close-unknown-handle");
  XKCMIT(V(unknown), &cc, &reason);
  report("cmit-unknown-handle");
  XKBACK(V(unknown), &cc, &reason);
  report("back-unknown-handle");
  XKBEGIN(V(unknown), nullptr, &cc, &reason);
  report("begin-unknown-handle");
  XKDISC(&unknown, &cc, &reason);
  report("disc-unknown-handle");

  XKCONNX(name, nullptr, &handle, &cc, &reason);
  report("connx-no-options");
  XKCNO cno = XKCNO_DEFAULT;
  std::memcpy(cno.eyeCatcher, "CNO_", 4);
  XKCONNX(name, &cno, &handle, &cc, &reason);
  report("connx-bad-eye-catcher");
  cno = XKCNO_DEFAULT;
  cno.version = 3;
  XKCONNX(name, &cno, &handle, &cc, &reason);
  report("connx-version-3");
  cno.version = -1;
  XKCONNX(name, &cno, &handle, &cc, &reason);
  report("connx-version-minus-1");

  XKCONN(name, &handle, &cc, &reason);
  report("conn-no-ini-file");
  writeIni("AllQueueManagers:\n   DefaultPrefix=/var/gzr\n   DefaultPrefix=/var/gzr\n");
  XKCONN(name, &handle, &cc, &reason);
  report("conn-two-default-prefixes");
  writeIni("AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT "\n");
  std::memcpy(name, " QM", 3);
  XKCONN(name, &handle, &cc, &reason);
  report("conn-leading-blank");
  return 0;
}
