/*
 * Stands in front of the queuing interface's C entry points. Each wrapper first calls record,
 * which raises the counter for that kind of call and may copy chosen input fields into one shared
 * record, and then passes its arguments on to the real function that target looked up by name and
 * version. Tests read the results through count, total and last, and clear them with reset. XKINQ
 * alone acts after the forwarded call, where it can put the value armed by answerNextInquiry in
 * place of the real answer.
 */
#include "xki_shim.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "xki.h"

namespace xkishim {

namespace {

std::atomic<long> counts[kCalls];
std::mutex seenMutex;
Seen seen;
// Zero means no answer is armed. XKINQ sets it back to zero once the answer is used; reset leaves
// it alone.
std::atomic<int32_t> answerSelector{0};
std::atomic<int32_t> answerValue{0};
thread_local bool uncounted = false;

// The queuing interface behind the shim, by name and version node.
template <typename F>
F target(const char* name) {
  // The shim defines these same names, so the lookup asks for the version node as well as the
  // name.
  void* f = dlvsym(RTLD_DEFAULT, name, XKI_SHIM_TARGET_VERSION);
  if (f == nullptr) {
    std::fprintf(stderr, "xki shim: no %s@%s\n", name, XKI_SHIM_TARGET_VERSION);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

// The static pointer belongs to the wrapper it expands in, so each lookup runs once, on that
// wrapper's first call. It expands to two statements and needs to stand in a block.
#define FORWARD(name, ...)                                        \
  static auto* real = target<decltype(&::name)>(#name);          \
  real(__VA_ARGS__)

// Runs before the call is forwarded, so a call that then fails still counts, and the fields hold
// what the caller sent. update runs with seenMutex held, so it must not call last or reset.
template <typename Update>
void record(Call call, Update update) {
  if (uncounted) return;
  counts[call]++;
  std::lock_guard lock(seenMutex);
  update(seen);
}

}  // namespace

bool throughClient() { return std::string_view(XKI_SHIM_TARGET_VERSION) == "XK_XKIC_1"; }

Uncounted::Uncounted() { uncounted = true; }
Uncounted::~Uncounted() { uncounted = false; }

long count(Call call) { return counts[call].load(); }
long total() {
  long n = 0;
  for (auto& c : counts) n += c.load();
  return n;
}
void reset() {
  for (auto& c : counts) c = 0;
  std::lock_guard lock(seenMutex);
  seen = Seen{};
}
Seen last() {
  std::lock_guard lock(seenMutex);
  return seen;
}
void answerNextInquiry(int32_t selector, int32_t value) {
  // The value goes in first, so a thread in XKINQ that sees the new selector also sees its value.
  answerValue = value;
  answerSelector = selector;
}

}  // namespace xkishim

using namespace xkishim;

extern "C" {

void XKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* rc) {
  record(CONN, [](Seen&) {});
  FORWARD(XKCONN, name, hconn, cc, rc);
}

void XKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* rc) {
  record(CONNX, [](Seen&) {});
  FORWARD(XKCONNX, name, cno, hconn, cc, rc);
}

void XKDISC(int32_t* hconn, int32_t* cc, int32_t* rc) {
  record(DISC, [](Seen&) {});
  FORWARD(XKDISC, hconn, cc, rc);
}

void XKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* cc, int32_t* rc) {
  record(OPEN, [&](Seen& s) {
    s.odVersion = od->Version;
    s.recsPresent = od->Version >= 2 ? od->RecsPresent : 0;
    s.openOptions = options;
    s.objectName.assign(od->ObjectName, sizeof od->ObjectName);
  });
  FORWARD(XKOPEN, hconn, od, options, hobj, cc, rc);
}

void XKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* cc, int32_t* rc) {
  record(CLOSE, [](Seen&) {});
  FORWARD(XKCLOSE, hconn, hobj, options, cc, rc);
}

void XKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t length, void* buffer,
           int32_t* dataLength, int32_t* cc, int32_t* rc) {
  record(GET, [&](Seen& s) {
    s.mdVersion = md->version;
    s.gmoVersion = gmo->version;
    s.bufferLength = length;
  });
  FORWARD(XKGET, hconn, hobj, md, gmo, length, buffer, dataLength, cc, rc);
}

void XKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t length, void* buffer,
           int32_t* cc, int32_t* rc) {
  record(PUT, [&](Seen& s) {
    s.mdVersion = md->version;
    s.pmoVersion = pmo->version;
    s.pmoRecsPresent = pmo->version >= 2 ? pmo->recsPresent : 0;
    s.pmoRecordFields = pmo->version >= 2 ? pmo->putMsgRecordFields : 0;
    s.contextHandle = pmo->contextReferenceHandle;
  });
  FORWARD(XKPUT, hconn, hobj, md, pmo, length, buffer, cc, rc);
}

void XKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t length, void* buffer,
            int32_t* cc, int32_t* rc) {
  record(PUT1, [](Seen&) {});
  FORWARD(XKPUT1, hconn, od, md, pmo, length, buffer, cc, rc);
}

void XKINQ(int32_t hconn, int32_t hobj, int32_t count, int32_t* selectors, int32_t intCount,
           int32_t* ints, int32_t charLength, char* chars, int32_t* cc, int32_t* rc) {
  record(INQ, [&](Seen& s) { s.selector = count > 0 ? selectors[0] : 0; });
  FORWARD(XKINQ, hconn, hobj, count, selectors, intCount, ints, charLength, chars, cc, rc);
  // A warning still counts as success. A failed inquiry, or one for several selectors, leaves the
  // answer armed; an inquiry made under Uncounted can use it up too.
  if (*cc != XKCC_FAILED && count == 1 && intCount == 1 && selectors[0] == answerSelector) {
    ints[0] = answerValue;
    answerSelector = 0;
  }
}

void XKSET(int32_t hconn, int32_t hobj, int32_t count, int32_t* selectors, int32_t intCount,
           int32_t* ints, int32_t charLength, char* chars, int32_t* cc, int32_t* rc) {
  record(SET, [&](Seen& s) { s.selector = count > 0 ? selectors[0] : 0; });
  FORWARD(XKSET, hconn, hobj, count, selectors, intCount, ints, charLength, chars, cc, rc);
}

void XKCMIT(int32_t hconn, int32_t* cc, int32_t* rc) {
  record(CMIT, [](Seen&) {});
  FORWARD(XKCMIT, hconn, cc, rc);
}

void XKBACK(int32_t hconn, int32_t* cc, int32_t* rc) {
  record(BACK, [](Seen&) {});
  FORWARD(XKBACK, hconn, cc, rc);
}

void XKBEGIN(int32_t hconn, void* options, int32_t* cc, int32_t* rc) {
  record(BEGIN, [](Seen&) {});
  FORWARD(XKBEGIN, hconn, options, cc, rc);
}

}  // extern "C"
