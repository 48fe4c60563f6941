/*
 * Feeds form bodies to formRequest through a RecordingInterface and checks the message data, the
 * descriptor, the queue names and the put and get decisions that come out. A body goes through
 * build, which runs one request from construction to Initialize and hands back the results. The
 * interface and its configuration set are made anew inside that call, so a test that needs
 * settings has to write wzn.ini before it calls build.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "form_request.h"
#include "halyard/services_fixture.h"
#include "recording_interface.h"

namespace wzntest {
namespace {

using FormRequestTest = ServicesTest;

const std::string kSession = "00112233445566778899aabbccddeeff0011223344556677";

struct Built {
  XKMD md;
  std::string data;
  std::string queue, manager;
  long put, get;
};

// The results are copied because the request and the interface end with this function. The data is
// taken by pointer and length, so NUL bytes within it or at its end survive for the comparison.
Built build(const std::string& body) {
  RecordingInterface wi(body);
  formRequest request(wi);
  request.Initialize();
  return {*request.messageDescriptor(), std::string(request.messageData(), request.messageLength()),
          request.QueueName(), request.QueueManagerName(), request.PutNeeded(), request.GetNeeded()};
}

// The interface counts the NUL after the body as input. A kept last field carries that NUL into
// the data, while a gateway field in last place takes it away: a body ending in "&age=42" yields a
// NUL, one ending in "&XKIGwContext=None" does not.
std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

TEST_F(FormRequestTest, DataIsTheContextThenTheBodyWithoutGatewayFields) {
  // Fields whose names start with "XKIG" are dropped, so XKIGlobal goes and XKI stays. The value
  // None is matched as a whole and in either case, hence Nonesuch still gets the context in front.
  struct Case {
    const char* body;
    std::string data;
  } cases[] = {
      {"name=Smith&XKIGwQueue=Q1&age=42&XKIGwContext=None", "name=Smith&age=42"},
      {"XKIGwContext=None&name=Smith&XKIGwQueue=Q1&age=42", nul("name=Smith&age=42")},
      {"XKIGwContext=NONE&XKIGwQueue=Q1&a=1", nul("a=1")},  // no leading "&"
      {"XKIGwContext=nOnE&XKIGlobal=1&XKI=2", nul("XKI=2")},
      {"XKIGwContext=none&XKIGwQueue=Q1", ""},               // only gateway fields
      {"a=1&XKIGwQueue=Q1", "&TEST_CONTEXT=1&a=1"},  // context, then the body
      {"XKIGwQueue=Q1", "&TEST_CONTEXT=1&"},
      {"XKIGwContext=Nonesuch&a=%26", nul("&TEST_CONTEXT=1&a=%26")},  // still encoded
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.body).data, c.data) << c.body;
}

TEST_F(FormRequestTest, DescriptorOfANewAndOfAContinuingSession) {
  Built first = build("a=1");
  EXPECT_EQ(first.md.messageType, XKMT_REQUEST);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.md.correlationId), 24), "VDX!NEW_SESSION_CORRELID");
  EXPECT_EQ(std::string(first.md.format, 8), "XKSTR   ");
  EXPECT_EQ(std::string(first.md.replyToQueueName, 48), std::string(48, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.md.messageId), 24), std::string(24, '\0'));
  EXPECT_EQ(first.md.expiry, -1);
  EXPECT_EQ(first.md.priority, -1);
  EXPECT_EQ(first.md.persistence, 2);
  // Two digits make one byte, in upper or lower case: the pair "aa" at digits 20 and 21 becomes
  // byte 10, and the final "77" becomes byte 23.
  for (std::string session : {kSession, std::string("00112233445566778899AABBCCDDEEFF0011223344556677")}) {
    Built next = build("XKIGwSessionId=" + session);
    EXPECT_EQ(next.md.messageType, XKMT_REPLY);
    EXPECT_EQ(next.md.correlationId[10], 0xAA);
    EXPECT_EQ(next.md.correlationId[23], 0x77);
  }
  Built bad = build("XKIGwSessionId=" + kSession.substr(0, 47) + "x");
  EXPECT_EQ(bad.md.messageType, XKMT_REQUEST) << "not 48 hexadecimal digits: absent";
}

TEST_F(FormRequestTest, SettingsFromWznIniNameQueuesAndFormat) {
  writeFile("wzn.ini", "XKIGwQueue REQ.Q\nXKIGwReplyQueue REPLY.Q\nXKIGwQueueManager QM1\n"
                       "XKIGwDataFormat ABCDEFGHIJKL\n");
  Built b = build("a=1");
  EXPECT_EQ(b.queue, "REQ.Q");
  EXPECT_EQ(b.manager, "QM1");
  EXPECT_EQ(std::string(b.md.replyToQueueName), "REPLY.Q");
  EXPECT_EQ(std::string(b.md.format, 8), "ABCDEFGH");
  // The format is padded with blanks or cut to 8 bytes, the queue name cut to 48. The new file
  // replaces the old one, so the manager set before is gone.
  writeFile("wzn.ini", "XKIGwDataFormat AB\nXKIGwQueue " + std::string(60, 'Q') + "\n");
  Built cut = build("a=1");
  EXPECT_EQ(std::string(cut.md.format, 8), "AB      ");
  EXPECT_EQ(cut.queue, std::string(48, 'Q'));
  EXPECT_EQ(cut.manager, "");
}

// The form type StatusMessage alone switches the put off. The get also needs wznretry and all 48
// digits, and the identifier then lands in messageId, where the pair "11" becomes byte 1.
TEST_F(FormRequestTest, RepollsGetOnlyForAFullCorrelationIdentifierAndWznretry) {
  std::string repoll = "XKIGwFormType=StatusMessage&XKIGwCorrelId=" + kSession;
  Built get = build(repoll + "&wznretry=1");
  EXPECT_EQ(get.put, 0);
  EXPECT_EQ(get.get, 1);
  EXPECT_EQ(get.md.messageId[1], 0x11);
  Built noRetry = build(repoll);
  EXPECT_EQ(noRetry.put, 0);
  EXPECT_EQ(noRetry.get, 0);
  for (const char* correl : {"", "&XKIGwCorrelId=none", "&XKIGwCorrelId=0011"}) {
    Built none = build(std::string("XKIGwFormType=StatusMessage&wznretry=1") + correl);
    EXPECT_EQ(none.put, 0) << correl;
    EXPECT_EQ(none.get, 0) << correl;
  }
  Built ordinary = build("a=1");
  EXPECT_EQ(ordinary.put, 1);
  EXPECT_EQ(ordinary.get, 1);
}

TEST_F(FormRequestTest, HostileBodiesStayWithinTheBody) {
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "&XKIGwQueue=X&f" + std::to_string(i) + "=%";
  Built b = build("XKIGwContext=None" + many + std::string("\0&XKIG\0", 7));
  EXPECT_EQ(b.data.substr(0, 5), "f0=%&");
  EXPECT_EQ(b.queue, "");
  for (std::string body : {"&", "&&", "XKIG", "&XKI", "%", "\0"}) (void)build(body);
  // The 19 bytes end in a NUL of their own, and the interface adds the counted one, which makes
  // two.
  EXPECT_EQ(build(std::string("XKIGwContext=None&\0", 19)).data, std::string("\0\0", 2))
      << "a NUL in the body is data like any other byte";
}

}  // namespace
}  // namespace wzntest
