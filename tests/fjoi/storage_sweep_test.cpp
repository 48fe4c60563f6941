// A failing allocation at every point of each operation: the operation reports 2071 with its
// trace text, and what the objects held before is still there.
#include <gtest/gtest.h>

#include <functional>

#include "fjo_test_support.h"

namespace {

// Runs each operation again and again, refusing its first allocation, then its second and so on,
// until a run needs fewer allocations than the number refused. Each run starts with newly built
// objects and yields an Outcome with the result, the reason and the objects' state before and
// after. The test at the end compares these and then looks for the trace texts. A new operation
// joins by adding a case with a setup, an operation that hands back its reason, and a function
// that turns the state into text.
struct Outcome {
  bool failedAllocation = false;  // the hook refused one of the operation's allocations
  bool result = true;
  long reason = 0;
  std::string before, after;      // what the objects held
};

// Builds the objects, notes their state, runs the operation with allocation n failing.
using Sweep = std::function<Outcome(long n)>;

// The returned function keeps copies of the three parts and calls the setup anew for each n, so a
// failed run can't influence the next.
template <class Setup, class Op, class State>
Sweep sweep(Setup setup, Op op, State state) {
  return [=](long n) {
    auto objects = setup();
    Outcome o;
    // Both states are taken outside the hook's scope, since building these strings may allocate
    // and would shift the count.
    o.before = state(objects);
    {
      fjotest::FailingAllocations failing(n);
      o.result = op(objects, o.reason);
      // Fewer than n allocations seen means the hook never refused one. It has to be read while
      // the hook still exists.
      o.failedAllocation = failing.seen() >= n;
    }
    o.after = state(objects);
    return o;
  };
}

std::string text(const FjoString& s) { return s.text(); }
// Takes the length from the object, because binary data may contain zero bytes that would end a C
// string early.
std::string bytes(const FjoBinary& b) {
  return std::string(reinterpret_cast<const char*>(b.dataPointer()), b.dataLength());
}
// Contents, format and data offset together, so that a failed write that changed just one of them
// still shows.
std::string message(const FjoMessage& m) {
  return fjotest::contents(m) + "|" + std::string(m.descriptor().format, 8) + "|" +
         std::to_string(m.dataOffset());
}

struct Strings {
  FjoString s{"kept text"};
  FjoString other{"the other, longer text"};
  FjoBinary b{"held", 4};
};
struct Messages {
  FjoMessage m;
  FjoMessage other;
  FjoString s{"kept text"};
  FjoString big{std::string(500, 's').c_str()};
  Messages() {
    fjotest::fill(m, "kept data", "XKSTR   ");
    fjotest::fill(other, std::string(300, 'o'), "XKSTR   ");
  }
};

struct Case {
  const char* name;
  Sweep run;
};

std::vector<Case> cases() {
  // The objects are held by shared pointer: the operations take their argument by value, yet must
  // change the same objects that the state function reads.
  auto strings = [] { return std::make_shared<Strings>(); };
  auto messages = [] { return std::make_shared<Messages>(); };
  auto stringState = [](const std::shared_ptr<Strings>& o) { return text(o->s); };
  auto messageState = [](const std::shared_ptr<Messages>& o) { return message(o->m); };
  auto messageStringState = [](const std::shared_ptr<Messages>& o) { return text(o->s); };
  auto binaryState = [](const std::shared_ptr<Strings>& o) { return bytes(o->b); };
  return {
      {"FjoString::setStorage", sweep(strings, [](auto o, long& r) {
         bool ok = o->s.setStorage(100);
         r = o->s.reasonCode();
         return ok;
       }, stringState)},
      {"FjoString::operator=", sweep(strings, [](auto o, long& r) {
         o->s = o->other;
         // An assignment returns no success flag, so a reason of 0 stands for success here and for
         // the concatenation below.
         r = o->s.reasonCode();
         return r == 0;
       }, stringState)},
      {"FjoString::pasteIn", sweep(strings, [](auto o, long& r) {
         bool ok = o->s.pasteIn("more", 4);
         r = o->s.reasonCode();
         return ok;
       }, stringState)},
      {"FjoString::operator+=", sweep(strings, [](auto o, long& r) {
         o->s += " and more";
         r = o->s.reasonCode();
         return r == 0;
       }, stringState)},
      {"FjoString::pasteIn(message)", sweep(messages, [](auto o, long& r) {
         bool ok = o->s.pasteIn(o->other);
         r = o->s.reasonCode();
         return ok;
       }, messageStringState)},
      {"FjoBinary::set", sweep(strings, [](auto o, long& r) {
         bool ok = o->b.set("replacement", 11);
         r = o->b.reasonCode();
         return ok;
       }, binaryState)},
      {"FjoCache::write", sweep(messages, [](auto o, long& r) {
         // Moves to the end so that the 200 bytes are appended to the data and the buffer has to
         // grow.
         o->m.setDataOffset(o->m.messageLength());
         bool ok = o->m.write(200, std::string(200, 'w').data());
         r = o->m.reasonCode();
         // The offset was moved by this case, not by the write. It goes back to 0, or the
         // comparison of states would fail.
         if (!ok) o->m.setDataOffset(0);
         return ok;
       }, messageState)},
      {"FjoDeadLetterHeader::copyOut", sweep(messages, [](auto o, long& r) {
         FjoDeadLetterHeader h;
         bool ok = o->m.writeItem(h);
         r = o->m.reasonCode();
         return ok;
       }, messageState)},
      {"FjoString::copyOut(message)", sweep(messages, [](auto o, long& r) {
         bool ok = o->m.writeItem(o->big);
         r = o->m.reasonCode();
         return ok;
       }, messageState)},
      {"FjoMessageTracker::setCorrelationId", sweep(strings, [](auto, long& r) {
         // The tracker is local to the operation, so the state compared is that of unrelated
         // strings. What this case really checks is the reported reason and the trace text.
         FjoMessageTracker t;
         bool ok = t.setCorrelationId(FjoBinary());
         r = t.reasonCode();
         return ok;
       }, stringState)},
  };
}

// For an operation with two allocations, n = 1 and n = 2 are refused, and n = 3 sees only two, so
// the run must succeed and the loop ends. The limit of 100 only keeps the loop finite.
TEST(StorageSweep, EveryFailedAllocationIsReportedAndLosesNothing) {
  fjotest::traceOn();
  for (const Case& c : cases()) {
    int failures = 0;
    for (long n = 1; n < 100; ++n) {
      Outcome o = c.run(n);
      if (!o.failedAllocation) {
        EXPECT_TRUE(o.result) << c.name << " without a failure";
        break;
      }
      if (o.result) continue;  // the refused allocation was not the operation's own
      failures++;
      EXPECT_EQ(o.reason, XKRC_STORAGE_NOT_AVAILABLE) << c.name << " at " << n;
      EXPECT_EQ(o.after, o.before) << c.name << " at " << n;
    }
    // Without this a case whose operation never met a refusal would pass while testing nothing.
    EXPECT_GT(failures, 0) << c.name;
  }
  fjotest::traceOff();
  // The trace covers all cases together, so these texts are looked for once, after the last sweep.
  for (const char* t : {"FjoString::setStorage (error): storage not available",
                        "FjoString::pasteIn (error): storage not available",
                        "FjoString::concatenate (warning): storage not available",
                        "FjoBinary::setDataLength (error): storage not available",
                        "FjoCache::resizeBuffer (error): storage not available",
                        "FjoMessageTracker::setCorrelationId (error): storage not available"})
    EXPECT_TRUE(fjotest::traceHolds(t)) << t;
}

}  // namespace
