/*
 * Gives channel code under test the storage it works on, tied to a live queue manager, and lets
 * tests look at results from outside. AgentContext links context, session, status entry and
 * channel definition inside one object and connects on the constructing thread; setField and
 * setText then alter the definition in place. depthOf and logged observe a queue and the error
 * logs without using that context. RemoteTest brings up the queue manager before the common
 * services.
 */
#include "remote_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "channel_def_layout.h"
#include "put.h"
#include "startup.h"
#include "xk_config.h"
#include "xkrc.h"

namespace xk::test {

void startServices() {
  // The flag is shared by the whole test process, so later fixtures find the services already
  // initialized.
  static std::once_flag once;
  std::call_once(once, [] {
    HSUBPOOL handle;
    // Append mode creates the file if it is missing and leaves existing content alone, so it is
    // there before the initialization.
    fclose(fopen(XK_DATA_ROOT "/uyl.ini", "a"));
    EXPECT_EQ(xcsInitialize(48, 0, nullptr, nullptr, &handle), 0u);
  });
}

// Pads with blanks or cuts to exactly the width: "QM1" at 48 becomes three letters and 45 blanks.
// Callers copy by width, not up to a terminator.
std::string blank(const std::string& s, size_t width) {
  std::string b(width, ' ');
  b.replace(0, std::min(s.size(), width), s.substr(0, width));
  return b;
}

int32_t depthOf(const std::string& qmgr, const std::string& queue) {
  // A thread holds one connection: ask from a thread of its own, whatever the caller holds.
  int32_t depth = -1;
  // The join follows at once, so the references the lambda captures stay valid. A failed connect
  // or open leaves depth at -1.
  std::thread([&] {
    char name[48];
    std::memcpy(name, blank(qmgr, 48).data(), 48);
    int32_t hconn = -1, cc = 0, reason = 0;
    zrtXKCONN(name, &hconn, &cc, &reason);
    if (cc == XKCC_FAILED) return;
    XKOD od = qmtest::descriptor(queue);
    int32_t hobj = -1, selector = XKIA_CURRENT_Q_DEPTH;
    XKOPEN(hconn, &od, XKOO_INQUIRE, &hobj, &cc, &reason);
    if (cc != XKCC_FAILED) {
      XKINQ(hconn, hobj, 1, &selector, 1, &depth, 0, nullptr, &cc, &reason);
      XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &reason);
    }
    XKDISC(&hconn, &cc, &reason);
  }).join();
  return depth;
}

std::string transmissionMessage(const std::string& queue, const std::string& qmgr,
                                const std::string& text) {
  // The header is 4 + 4 + 48 + 48 + 324 = 428 bytes, so the text begins at offset 428.
  std::string m = "XQH ";
  // The explicit length is needed: without it the append would stop at the first zero byte.
  m.append("\1\0\0\0", 4);
  m += blank(queue, 48) + blank(qmgr, 48);
  XKMD md = XKMD_DEFAULT;
  md.persistence = XKPER_PERSISTENT;
  m.append(reinterpret_cast<const char*>(&md), 324);
  return m + text;
}

int logged(const std::string& message) {
  int count = 0;
  std::error_code ec;
  // With the error code, a data root that cannot be opened gives an empty iteration and a count of
  // 0 instead of an exception.
  for (const auto& f : std::filesystem::recursive_directory_iterator(XK_DATA_ROOT, ec)) {
    if (f.path().extension() != ".LOG") continue;
    std::ifstream in(f.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Counts occurrences, not lines or files. Logs keep earlier entries, so a test compares the
    // counts before and after its action.
    for (size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1))
      ++count;
  }
  return count;
}

AgentContext::AgentContext(const std::string& qmgr) {
  std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  std::memcpy(context_.qmgrName, blank(qmgr, 48).data(), 48);
  // -1 stands for no connection; the destructor disconnects only if the connect replaced it.
  context_.connectionHandle = -1;
  context_.subpool = xcsIC_SYSTEM_SUBPOOL;
  std::memcpy(session_.eyeCatcher, RSES_EYECATCHER, 4);
  std::memcpy(entry_.eyeCatcher, RSTE_EYECATCHER, 4);
  // Fields not set below stay zero.
  wire::ChannelDefinition d{};
  std::memcpy(d.ChannelName, blank("TO.QM1", 20).data(), 20);
  d.Version = 6;
  d.ChannelType = XKCHT_RECEIVER;
  d.BatchSize = 50;
  d.PutAuthority = 1;
  d.MsgRetryCount = 0;
  d.MsgRetryInterval = 1000;
  d.NonPersistentMsgSpeed = 2;
  std::memset(d.AgentUserId, ' ', sizeof d.AgentUserId);
  // The entry holds its own copy of the definition, so later changes must go through setField or
  // setText.
  std::memcpy(entry_.definition, &d, sizeof d);
  entry_.state = rriSTATE_RUNNING;
  // These pointers lead into this same object, so a copied context would still point at the
  // original's session and entry.
  session_.statusEntry = reinterpret_cast<uint8_t*>(&entry_);
  context_.session = &session_;
  int32_t cc = 0, reason = 0;
  char name[48];
  std::memcpy(name, context_.qmgrName, 48);
  zrtXKCONN(name, &context_.connectionHandle, &cc, &reason);
  EXPECT_EQ(0, cc) << reason;
}

AgentContext::~AgentContext() {
  int32_t cc = 0, reason = 0;
  // The queue cache is released while the connection still exists.
  if (context_.putQueueCache != nullptr) rriFreeQueueArray(&context_);
  if (context_.connectionHandle != -1) XKDISC(&context_.connectionHandle, &cc, &reason);
}

// The offset is not checked: the value's four bytes must lie within the definition. Copying bytes
// lets the offset be unaligned.
void AgentContext::setField(size_t offset, int32_t value) {
  std::memcpy(entry_.definition + offset, &value, sizeof value);
}

void AgentContext::setText(size_t offset, const std::string& text, size_t width) {
  std::memcpy(entry_.definition + offset, blank(text, width).data(), width);
}

void RemoteTest::SetUp() {
  qmtest::QmgrTest::SetUp();
  startServices();
}

}  // namespace xk::test
