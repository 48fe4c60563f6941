// Two tables of queuing-call scenarios, run against whichever client library this program was
// linked with (XKI_BY_REFERENCE: libxkicb, every scalar by address): the local checks, and
// with the argument "live" a session to the server that XKSERVER names, including a forked
// child. Each line printed is "<scenario> <completion code> <reason> <value> [<data>]", so
// that the two builds can be compared.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifdef XKI_BY_REFERENCE
#include "xkicb.h"
// Taking an address needs a variable, so every scalar wrapped in V() below is a named one, such as
// zero or one, and not a literal. This lets the same call lines compile for both libraries.
#define V(x) &(x)
#else
#include "xki.h"
#define V(x) (x)
#endif
#include "xk_config.h"

// The connects of the system's own programs, which no public header declares.
extern "C" void zrtXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason);
// C linkage is needed for these declarations to match the exported names, which are not mangled.
extern "C" void zrtXKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason);

namespace {

// Shared by the scenarios and report(): a call writes its results here, and report() prints them
// and prepares them for the next call.
int32_t cc, reason, handle;

void report(const char* scenario, int32_t value, const std::string& data = "") {
  std::printf("%s %d %d %d%s%s\n", scenario, int(cc), int(reason), int(value),
              data.empty() ? "" : " ", data.c_str());
  // The next call must write both values itself. If it does not, -99 appears in its line instead
  // of the previous scenario's result.
  cc = reason = -99;
}

// For scenarios whose value is the handle variable. It is put back to 77 after printing, so 77 in
// a line means that the call left it untouched.
void report(const char* scenario) {
  report(scenario, handle);
  handle = 77;
}

void writeIni(const char* text) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << text;
}

}  // namespace

// A session through every call; a forked child meanwhile neither sees nor uses the parent's
// connection and makes its own.
void live() {
  char name[48];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "QM1", 3);
  int32_t hconn = 77, hobj = 0, zero = 0, options = 0x10;
  XKCONN(name, &hconn, &cc, &reason);
  report("conn", hconn);
  // A separate variable shows that the second connect hands back the existing handle, 5 after 5,
  // with its warning.
  int32_t again = 77;
  XKCONN(name, &again, &cc, &reason);
  report("conn-again", again);
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, "Q1", 2);
  XKOPEN(V(hconn), &od, V(options), &hobj, &cc, &reason);
  report("open", hobj);

  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  char first[] = "hello", second[] = "second message";
  int32_t length = int32_t(sizeof first - 1);
  XKPUT(V(hconn), V(hobj), &md, &pmo, V(length), first, &cc, &reason);
  report("put", length);
  XKOD od1 = XKOD_DEFAULT;
  length = int32_t(sizeof second - 1);
  XKPUT1(V(hconn), &od1, &md, &pmo, V(length), second, &cc, &reason);
  report("put1", length);

  XKGMO gmo = XKGMO_DEFAULT;
  char buffer[64] = {};
  int32_t room = sizeof buffer, dataLength = -1;
  XKGET(V(hconn), V(hobj), &md, &gmo, V(room), buffer, &dataLength, &cc, &reason);
  // A data length of zero or less gives an empty string, so a failed get still prints a
  // well-formed line.
  report("get", dataLength, std::string(buffer, size_t(dataLength > 0 ? dataLength : 0)));
  room = 6;
  XKGET(V(hconn), V(hobj), &md, &gmo, V(room), buffer, &dataLength, &cc, &reason);
  report("get-short-buffer", dataLength, std::string(buffer, 6));

  int32_t selectors[3] = {3, 2016, 20}, ints[2] = {}, selectorCount = 3, intCount = 2,
          charLength = 4;
  // One byte more than the four requested stays zero, so the result can be passed on as a C
  // string.
  char chars[5] = {};
  XKINQ(V(hconn), V(hobj), V(selectorCount), selectors, V(intCount), ints, V(charLength), chars,
        &cc, &reason);
  report("inq", ints[1], chars);
  selectorCount = intCount = 1;
  XKSET(V(hconn), V(hobj), V(selectorCount), selectors, V(intCount), ints, V(zero), chars, &cc,
        &reason);
  report("set", selectorCount);
  XKCLOSE(V(hconn), &hobj, V(zero), &cc, &reason);
  report("close", hobj);

  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    XKCMIT(V(hconn), &cc, &reason);
    report("child-cmit-parent-handle", hconn);
    int32_t own = 77;
    XKCONN(name, &own, &cc, &reason);
    // Prints 1 when the child's handle differs from the parent's, which is the expected result;
    // the comparison gives the line a fixed value to check.
    report("child-conn", own == hconn ? 0 : 1);
    XKCMIT(V(own), &cc, &reason);
    report("child-cmit", 0);
    XKDISC(&own, &cc, &reason);
    report("child-disc", own);
    std::fflush(stdout);
    // Leaves without running the exit handlers inherited from the parent. It does not flush stdout
    // either, hence the flush before it.
    _exit(0);
  }
  int status = -1;
  // Waiting here puts the child's lines before the parent's remaining ones and shows that the
  // parent's connection survives the child's exit. The status is printed below, 0 for a normal
  // end.
  waitpid(child, &status, 0);
  XKCMIT(V(hconn), &cc, &reason);
  report("parent-cmit-after-fork", status);
  // The disconnect sets hconn to -1, so the old handle is saved to show that it is no longer
  // known.
  int32_t kept = hconn;
  XKDISC(&hconn, &cc, &reason);
  report("disc", hconn);
  XKCMIT(V(kept), &cc, &reason);
  report("cmit-after-disc", 0);
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::strcmp(argv[1], "live") == 0) {
    live();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "zrt") == 0) {
    // The system's own connects, which differ between the builds.
    char blank[48];
    std::memset(blank, ' ', sizeof blank);
    // Without the file, a connect that gets as far as looking for it ends with 2195, and no server
    // is needed.
    std::remove(XK_DATA_ROOT "/uyl.ini");
    handle = 77;
    zrtXKCONN(blank, &handle, &cc, &reason);
    report("zrt-conn");
    XKCNO options = XKCNO_DEFAULT;
    zrtXKCONNX(blank, &options, &handle, &cc, &reason);
    report("zrt-connx");
    return 0;
  }
  // A file left by an earlier run would change the result of conn-no-ini-file further down.
  std::remove(XK_DATA_ROOT "/uyl.ini");
  char name[48];
  std::memset(name, ' ', sizeof name);
  int32_t unknown = 4711, hobj = 3, zero = 0, negative = -1, one = 1;
  int32_t selectors[1] = {1}, ints[1] = {0};
  char chars[4] = {};
  cc = reason = -99;
  handle = 77;

  // The handle is unknown as well, so the reason shows which check comes first: the set reports
  // the length, 2006, while the inquire below with the same arguments reports the handle, 2018.
  XKSET(V(unknown), V(hobj), V(one), selectors, V(one), ints, V(negative), chars, &cc, &reason);
  report("set-negative-char-length-unknown-handle");
  XKSET(V(unknown), V(hobj), V(negative), selectors, V(one), ints, V(zero), chars, &cc, &reason);
  report("set-negative-selector-count");
  XKSET(V(unknown), V(hobj), V(one), selectors, V(negative), ints, V(zero), chars, &cc, &reason);
  report("set-negative-integer-count");
  XKINQ(V(unknown), V(hobj), V(one), selectors, V(one), ints, V(negative), chars, &cc, &reason);
  report("inq-negative-char-length-unknown-handle");
  // The null descriptors show that the length is refused, with 2005, before they are needed.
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
  // Back to the defaults, so that the version is the one thing wrong from here on.
  cno = XKCNO_DEFAULT;
  cno.version = 3;
  XKCONNX(name, &cno, &handle, &cc, &reason);
  report("connx-version-3");
  cno.version = -1;
  XKCONNX(name, &cno, &handle, &cc, &reason);
  report("connx-version-minus-1");

  XKCONN(name, &handle, &cc, &reason);
  report("conn-no-ini-file");
  // The connects go step by step: no file, then a file with the prefix given twice, then a usable
  // file with a name that starts with a blank. Each one gets past the previous obstacle, so their
  // order matters.
  writeIni("AllQueueManagers:\n   DefaultPrefix=/var/gzr\n   DefaultPrefix=/var/gzr\n");
  XKCONN(name, &handle, &cc, &reason);
  report("conn-two-default-prefixes");
  writeIni("AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT "\n");
  std::memcpy(name, " QM", 3);
  XKCONN(name, &handle, &cc, &reason);
  report("conn-leading-blank");
  return 0;
}
