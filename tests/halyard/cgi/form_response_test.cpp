/*
 * Checks how formResponse turns a reply message into header lines and a page, how it prepares the
 * get for a request, and what it writes when that get times out. The tests follow an identifier on
 * its way: PrepareForGet copies the request's messageId into the reply's correlationId, and the
 * timed-out page writes it out as a hidden field for the next form. For a reply of type
 * XKMT_REQUEST, the reply's own messageId goes into the page as the session field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "form_request.h"
#include "form_response.h"
#include "halyard/services_fixture.h"
#include "recording_interface.h"

namespace wzntest {
namespace {

using FormResponseTest = ServicesTest;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Written {
  Headers headers;
  std::string text;
};

// The reply's bytes sit at the very end of their allocation, so a read past the data length
// is caught under the address sanitizer.
Written respond(const std::string& data, int32_t messageType, uint8_t idByte = 0) {
  // The body plays no part in the result; the interface is here to record the headers and the
  // text.
  RecordingInterface wi("a=1");
  formResponse reply(wi);
  reply.messageDescriptor()->messageType = messageType;
  memset(reply.messageDescriptor()->messageId, idByte, XK_MSG_ID_LENGTH);
  // An empty reply still gets one byte, because malloc(0) may return null.
  char* buffer = static_cast<char*>(malloc(data.size() ? data.size() : 1));
  memcpy(buffer, data.data(), data.size());
  reply.setMessageBuffer(buffer);
  reply.setMessageBufferSize(data.size());
  reply.setMessageSize(data.size());
  reply.sendResponse();
  // The buffer is released here, once sendResponse has finished with it; the headers and the text
  // are read from the interface afterwards.
  free(buffer);
  return {wi.headers, wi.text()};
}

TEST_F(FormResponseTest, HeaderLinesThenThePageUnchanged) {
  // A line splits at its first colon, and the value keeps what follows, including a leading blank
  // or the "\r" before the line end. A line without a colon is dropped, and a NUL cuts the value
  // short but not the page: "A:1\0x" gives "1", while "pa\0ge" keeps its 5 bytes.
  struct Case {
    std::string data;
    Headers headers;
    std::string page;
  } cases[] = {
      {"Content-type:text/html\n\n<P>page</P>", {{"Content-type", "text/html"}}, "<P>page</P>"},
      {"Content-type:text/html\r\n\r\n<P>x\r\n", {{"Content-type", "text/html\r"}}, "<P>x\r\n"},
      {"\n<P>all page\n", {}, "<P>all page\n"},
      {"X-Note: a:b\nnocolon\n\npage", {{"X-Note", " a:b"}}, "page"},
      {"A:" + std::string(300, 'v') + "\n\n", {{"A", std::string(300, 'v')}}, ""},
      {"A:1\nB:2", {{"A", "1"}, {"B", "2"}}, ""},          // no end of the headers: all headers
      {"", {}, ""},
      {std::string("A:1\0x\n\npa\0ge", 12), {{"A", "1"}}, std::string("pa\0ge", 5)},
  };
  for (const Case& c : cases) {
    Written w = respond(c.data, XKMT_REPLY);
    EXPECT_EQ(w.headers, c.headers) << c.data;
    EXPECT_EQ(w.text, c.page) << c.data;
  }
}

TEST_F(FormResponseTest, AContinuingReplyGetsTheSessionFieldInItsFirstForm) {
  std::string page = "<FORM METHOD=POST ACTION=\"/x\"><INPUT NAME=a></FORM><FORM><INPUT NAME=b></FORM>";
  Written w = respond("Content-type:text/html\n\n" + page, XKMT_REQUEST, 0xAB);
  std::string hex;
  // Each of the 24 identifier bytes 0xAB is written as "ab", giving the 48 digits that formRequest
  // demands of XKIGwSessionId.
  for (int i = 0; i < 24; ++i) hex += "ab";
  std::string field = "\n<INPUT NAME=\"XKIGwSessionId\" TYPE=\"hidden\" VALUE=\"" + hex + "\">\n";
  EXPECT_EQ(w.text, "<FORM METHOD=POST ACTION=\"/x\">" + field +
                        "<INPUT NAME=a></FORM><FORM><INPUT NAME=b></FORM>\n");
  // The tag has to be in capitals and closed by ">". Otherwise the page goes out as it came, also
  // without the line end that follows a page with the field.
  for (const char* noForm : {"<P>no form</P>", "<FORM without close", "<form>lower</form>"}) {
    Written plain = respond(std::string("\n") + noForm, XKMT_REQUEST);
    EXPECT_EQ(plain.text, noForm);
  }
  EXPECT_EQ(respond("\n<FORM>", XKMT_REQUEST, 0xAB).text, "<FORM>" + field + "\n") << "a tag at the very end";
}

TEST_F(FormResponseTest, PrepareForGetTakesTheRequestsIdentifierAndNames) {
  writeFile("wzn.ini", "XKIGwQueue REQ.Q\nXKIGwReplyQueue REPLY.Q\nXKIGwQueueManager QM1\n");
  RecordingInterface wi("a=1");
  formRequest request(wi);
  request.Initialize();
  // The identifier is set after Initialize, which leaves it all zeros for a new session, so the
  // comparison below can tell a copied value from an unset one.
  memset(request.messageDescriptor()->messageId, 0x5A, XK_MSG_ID_LENGTH);
  formResponse reply(wi);
  reply.PrepareForGet(request);
  EXPECT_EQ(memcmp(reply.messageDescriptor()->correlationId, request.messageId(), 24), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.messageDescriptor()->messageId), 24),
            std::string(24, '\0'));
  // The name is that of the request queue, although wzn.ini sets a reply queue too.
  EXPECT_STREQ(reply.QueueName(), "REQ.Q");
  EXPECT_STREQ(reply.QueueManagerName(), "QM1");
  EXPECT_EQ(reply.messageDescriptor()->encoding, 546);
  EXPECT_EQ(reply.messageDescriptor()->characterSet, 0);
}

TEST_F(FormResponseTest, TimedOutPageCarriesTheRepollFields) {
  writeFile("wzn.ini", "XKIGwReplyQueue REPLY.Q\nXKIGwQueueManager QM1\n");
  RecordingInterface wi("a=1");
  formRequest request(wi);
  request.Initialize();
  // The bytes 0x01 pass through the reply's correlationId and appear on the page as "01" 24 times.
  // Sent back as XKIGwCorrelId together with wznretry, they make a request that only gets.
  memset(request.messageDescriptor()->messageId, 0x01, XK_MSG_ID_LENGTH);
  formResponse reply(wi);
  reply.PrepareForGet(request);
  reply.sendGetTimedOutError();
  std::string correl;
  for (int i = 0; i < 24; ++i) correl += "01";
  EXPECT_NE(wi.text().find("<INPUT NAME=\"XKIGwCorrelId\" TYPE=\"hidden\" VALUE=\"" + correl + "\">"),
            std::string::npos) << wi.text();
  EXPECT_NE(wi.text().find("VALUE=\"QM1\""), std::string::npos);
  EXPECT_NE(wi.text().find("VALUE=\"REPLY.Q\""), std::string::npos);
  EXPECT_NE(wi.text().find("NAME=wznretry"), std::string::npos) << "the stand-in template";
}

TEST_F(FormResponseTest, AFormCannotNameTheTimedOutPageUnlessListed) {
  writeFile("wzn.ini", "XKIGwQueue Q\n");
  // The file exists, so its absence from the output shows that the form field was ignored, not
  // that the page could not be found. An XKIGwFormKeys entry in wzn.ini would list the field.
  writeFile("mine.htm", "<P>mine</P>");
  RecordingInterface wi("XKIGwWaitHTML=mine.htm");
  formResponse reply(wi);
  reply.sendGetTimedOutError();
  EXPECT_EQ(wi.text().find("mine"), std::string::npos);
  EXPECT_NE(wi.text().find("NAME=wznretry"), std::string::npos);
}

}  // namespace
}  // namespace wzntest
