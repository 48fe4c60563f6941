// A running queue manager QM1 for each class-library test (the launcher gives every case fresh
// roots), reached through the counting shim, and small helpers around messages.
#ifndef XK_TESTS_FJOI_FJOC_FIXTURE_H
#define XK_TESTS_FJOI_FJOC_FIXTURE_H

#include <string>
#include <vector>

#include "fjoc.h"
#include "qmgr_fixture.h"
#include "xki_shim.h"

namespace fjoctest {

class ClassLibraryTest : public qmtest::QmgrTest {
 protected:
  void SetUp() override;
  // xkqm define QM1 WORDS, and xkqm fault QM1 CALL QUEUE REASON COUNT.
  static void define(const std::string& words);
  static void fault(const std::string& call, const std::string& queue, int reason, int count);
  // The messages now on the queue, in delivery order (seen through a connection of its own,
  // whose calls are not counted).
  static std::vector<std::string> messagesOn(const std::string& queue);
};

// A message of these bytes.
void fill(FjoMessage& message, const std::string& text);
std::string text(const FjoMessage& message);
std::string bytes(const FjoBinary& binary);

}  // namespace fjoctest

#endif
