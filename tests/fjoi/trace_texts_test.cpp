// Every failure, warning or notable condition writes its one trace text into the trace file.
#include <gtest/gtest.h>

#include <functional>

#include "fjo_test_support.h"

namespace {

// Pairs each trace text with the smallest piece of code that provokes it. The test runs all of
// them while the trace is on, switches it off and only then looks for the texts, so a missing text
// doesn't keep the others from being checked. The results of the calls are ignored; the trace
// alone decides.
struct Case {
  const char* text;
  std::function<void()> provoke;
};

TEST(TraceTexts, EachConditionWritesItsText) {
  // Lent as a message buffer by two of the cases. Its 8 bytes are too few for a resize to 16 and
  // for an assignment of ten bytes, which is cut short.
  char field[8];
  // Receives the data pointer from the reads. It starts as null, and the case for the null data
  // pointer passes it on as it is.
  char* none = nullptr;
  // The lambdas that use field or none capture them by reference, so they must run before this
  // function returns.
  const Case cases[] = {
      {"FjoItem::structureIdIs (information): structure id is not equal",
       [] { FjoMessage m; FjoItem::structureIdIs("DLH ", m); }},
      {"FjoString::copy (error): buffer error", [] { FjoString::copy(nullptr, 4, "a", ' '); }},
      {"static FjoString::copy (warning): string truncated",
       [&] { FjoString::copy(field, 2, "abc", ' '); }},
      {"FjoString::set (error): null pointer", [] { FjoString().set(nullptr, 3); }},
      {"FjoString::pasteIn (error): null pointer", [] { FjoString().pasteIn(nullptr, 3); }},
      {"FjoString::pasteIn (error): wrong message format",
       [] { FjoMessage m; FjoString s; s.pasteIn(m); }},
      {"FjoString::copyOut/cutOut (information): null string delimiter is not advised",
       [] { FjoString s("a"), t; s.copyOut1(t, '\0'); }},
      {"FjoBinary::copyOut (error): no destination buffer",
       [] { FjoBinary("a", 1).copyOut(nullptr, 4, ' '); }},
      {"FjoBinary::pasteIn (error): wrong message format",
       [] { FjoMessage m; m.setFormat("XKSTR"); FjoBinary b; b.pasteIn(m); }},
      {"FjoCache::read (error): insufficient data", [&] { FjoMessage m; m.read(1, none); }},
      {"FjoCache::read (error): null data pointer",
       [&] { FjoMessage m; m.write(1, "a"); m.setDataOffset(0); m.read(1, none); }},
      {"FjoCache::write (error): null data pointer", [] { FjoMessage m; m.write(1, nullptr); }},
      {"FjoCache::useEmpty/FullBuffer (error): length but no pointer",
       [] { FjoMessage m; m.useFullBuffer(nullptr, 4); }},
      {"FjoCache::resizeBuffer (error): user buffer cannot be resized",
       [&] { FjoMessage m; m.useEmptyBuffer(field, 8); m.resizeBuffer(16); }},
      {"FjoCache::resizeBuffer (warning): data truncated",
       [] { FjoMessage m; m.write(4, "abcd"); m.resizeBuffer(2); }},
      {"FjoCache::operator = (warning): data truncated",
       [&] { FjoMessage big, lent; big.write(10, "0123456789"); lent.useEmptyBuffer(field, 8); lent = big; }},
      {"FjoMessageTracker::setMessageId (error): binary data length error",
       [] { FjoMessageTracker().setMessageId(FjoBinary("a", 1)); }},
      {"FjoGetMessageOptions::setMessageToken (error): binary data length error",
       [] { FjoGetMessageOptions3().setMessageToken(FjoBinary("a", 1)); }},
      {"FjoReferenceHeader::setInstanceId (error): binary data length error",
       [] { FjoReferenceHeader().setInstanceId(FjoBinary("a", 1)); }},
      {"FjoTELKBridgeHeader::setFacilityToken (error): binary data length error",
       [] { FjoTELKBridgeHeader().setFacilityToken(FjoBinary("a", 1)); }},
      {"FjoTrigger::copyOut (error): null pointer to XKTMC2",
       [] { FjoTrigger().copyOut(static_cast<XKTMC2*>(nullptr)); }},
      {"FjoTrigger::pasteIn (error): wrong structure id", [] { FjoMessage m; FjoTrigger t; t.pasteIn(m); }},
      {"FjoReferenceHeader::pasteIn (error): insufficient data",
       [] {
         FjoMessage m;
         // Format and structure id are right, so the length is what fails: 4 + 20 = 24 bytes are
         // fewer than the header needs.
         fjotest::fill(m, "RMH " + std::string(20, '\0'), "XKHREF  ");
         FjoReferenceHeader r;
         r.pasteIn(m);
       }},
  };
  fjotest::traceOn();
  for (const Case& c : cases) c.provoke();
  fjotest::traceOff();
  // The text itself is the failure message, which names the condition that left no trace.
  for (const Case& c : cases) EXPECT_TRUE(fjotest::traceHolds(c.text)) << c.text;
}

}  // namespace
