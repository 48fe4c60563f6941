// A running queue manager QM1 for each class-library test (the launcher gives every case fresh
// roots), reached through the counting shim, and small helpers around messages.
#ifndef XK_TESTS_FJOI_FJOC_FIXTURE_H
#define XK_TESTS_FJOI_FJOC_FIXTURE_H

#include <string>
#include <vector>

#include "fjoc.h"
#include "listener_fixture.h"
#include "xki_shim.h"

namespace fjoctest {

// Whether the tests reach the queue manager through the client (the listener of the shared
// fixture, named by XKSERVER) or through the stand-in's own libxkm: the shim they link says.
inline const bool kThroughClient = xkishim::throughClient();
// Whether a disconnect commits the unit of work: the client-call server commits on DISC; the
// stand-in's own libxkm backs it out.
inline const bool kDisconnectCommits = kThroughClient;

class ClassLibraryTest : public qmtest::ListenerTest {
 protected:
  void SetUp() override;
  // Ends the path to the queue manager (the listener through the client, else the daemon)
  // with kill -9, and brings it back.
  void breakPath();
  void restorePath();
  // xkqm define QM1 WORDS, and xkqm fault QM1 CALL QUEUE REASON COUNT.
  static void define(const std::string& words);
  static void fault(const std::string& call, const std::string& queue, int reason, int count);
  // The messages now on the queue, in delivery order (seen through a connection of its own,
  // whose calls are not counted).
  static std::vector<std::string> messagesOn(const std::string& queue);
};

// Whether the process's trace file holds the entry record of function n of the class
// library, and its exit record with this reason.
bool traceHasEntry(unsigned int n);
bool traceHasExit(unsigned int n, long reason);

// A message of these bytes.
void fill(FjoMessage& message, const std::string& text);
std::string text(const FjoMessage& message);
std::string bytes(const FjoBinary& binary);

}  // namespace fjoctest

#endif
