/*
 * Lets the put tests send a message through the agent and look at the outcome from outside it. The
 * reading helpers open, use and close a queue on a connection of their own inside onOwnThread,
 * which joins before it returns, so a caller gets finished results. PutTest::put wraps its text in
 * a Transmission and takes the header and the data pointer of the call from that one buffer.
 */
#include "remote/put/put_fixture.h"

#include <cstring>
#include <thread>

#include "put.h"

namespace xk::test {

void onOwnThread(const std::function<void()>& body) { std::thread(body).join(); }

std::vector<Stored> browse(const std::string& queue) {
  std::vector<Stored> all;
  onOwnThread([&] {
    qmtest::Conn c;
    int32_t hobj = c.open(queue, XKOO_BROWSE);
    // Any failed get ends the loop, not only an empty queue, so an error shows up as a shorter
    // list.
    for (int32_t option = XKGMO_BROWSE_FIRST;; option = XKGMO_BROWSE_NEXT) {
      Stored s;
      s.md = XKMD_DEFAULT;
      s.md.version = XKMD_VERSION_2;
      if (c.get(hobj, s.data, option | XKGMO_ACCEPT_TRUNCATED_MSG, 0, &s.md, 70000).cc ==
          XKCC_FAILED)
        break;
      all.push_back(s);
    }
    c.close(hobj);
  });
  return all;
}

int32_t openOutputCount(const std::string& queue) {
  int32_t n = -1;
  onOwnThread([&] {
    qmtest::Conn c;
    int32_t hobj = c.open(queue, XKOO_INQUIRE);
    n = c.inqInt(hobj, XKIA_OPEN_OUTPUT_COUNT);
    c.close(hobj);
  });
  return n;
}

// The names at 8 and 56 take 48 bytes each and end at 104, where the 324-byte descriptor starts;
// 104 + 324 puts the text at 428.
Transmission::Transmission(const std::string& queue, const std::string& qmgr, const XKMD& m,
                           const std::string& text)
    : bytes(428 + text.size(), 0), md(m) {
  std::memcpy(bytes.data(), "XQH ", 4);
  int32_t version = 1;
  std::memcpy(bytes.data() + 4, &version, 4);
  std::memcpy(bytes.data() + 8, blank(queue, 48).data(), 48);
  std::memcpy(bytes.data() + 56, blank(qmgr, 48).data(), 48);
  std::memcpy(bytes.data() + 104, &md, 324);
  std::memcpy(bytes.data() + 428, text.data(), text.size());
}

void PutTest::define(const std::string& args) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm(args, &out)) << out;
}

xecReturnCode PutTest::put(AgentContext& a, const std::string& queue, const std::string& text,
                           XKMD* md, bool syncpoint, bool withHeader) {
  XKMD local = XKMD_DEFAULT;
  // The call gets the copy of the descriptor in t, so the caller's own is not changed.
  Transmission t(queue, "", md ? *md : local, text);
  std::string q = blank(queue, 48), qm = blank("", 48);
  return rriAddMessage(a.get(), 1, 1, qm.data(), q.data(), &t.md, t.data(), t.length(), 1,
                       syncpoint, withHeader ? t.bytes.data() : nullptr, 0, 0);
}

}  // namespace xk::test
