// The NSAPI interface in this process, over the host's NSAPI calls and a socket pair in place of
// the client's connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "cache.h"
#include "front_fixture.h"
#include "nsapi_calls.h"
#include "nsapi_interface.h"
#include "url_coding.h"

namespace wzntest {
namespace {

class NsapiInterfaceTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0);
    http_.fd = sockets_[0];
    http_.method = "POST";
    http_.path = "/wzn-bin/alpha.xkf";
    http_.protocol = "HTTP/1.0";
  }
  void TearDown() override {
    for (int fd : sockets_)
      if (fd >= 0) close(fd);
    ServicesTest::TearDown();
  }
  // What the plug-in sent to the client, once the server's side is closed.
  std::string sent() {
    shutdown(sockets_[0], SHUT_WR);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(sockets_[1], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    return text;
  }
  static std::string encoded(const char* text) {
    char* e = url_encode(text);
    std::string out = e;
    free(e);
    return out;
  }
  int sockets_[2] = {-1, -1};
  webhost::HttpRequest http_;
  pblock config_;
};

// Headers the server holds are replaced, others added; an empty first text still sends the
// status and the headers.
TEST_F(NsapiInterfaceTest, HeadersAreReplacedOrAddedAndSentBeforeTheFirstText) {
  {
    webhost::NsapiRequest request(http_);
    NSAPIInterface wi(&config_, &request.sn, &request.rq);
    wi.write_header("Content-type", "text/html; charset=utf-8");
    wi.write_header("Set-Cookie", "session=1");
    wi.write_header("Location", "/next");
    EXPECT_EQ(wi.write_text("", 0), 1);
    EXPECT_EQ(wi.write_text("page", 0), 4);
    EXPECT_EQ(wi.GetRC(), 0);
  }
  EXPECT_EQ(sent(),
            "HTTP/1.0 200 Gateway\r\nserver: nsapi_host/1.0\r\n"
            "content-type: text/html; charset=utf-8\r\nset-cookie: session=1\r\n"
            "location: /next\r\n\r\npage");
}

// Every entry of every block reaches the request, the last one included, with an escaped
// quotation mark kept inside its value.
TEST_F(NsapiInterfaceTest, TheContextHoldsEveryEntryOfTheSixBlocks) {
  http_.headers = {{"cookie", "a=\"b c\"; d=1"}, {"user-agent", "tester"}};
  webhost::NsapiRequest request(http_);
  pblock_nvinsert("fn", "WZNNSAPI", &config_);
  NSAPIInterface wi(&config_, &request.sn, &request.rq);
  Cache cache;
  wi.CacheContext(&cache, "All");
  std::string context(static_cast<char*>(cache.getBufferStart()), size_t(cache.getDataLength()));
  EXPECT_EQ(context, "&fn=WZNNSAPI&ip=&method=POST&uri=" + encoded("/wzn-bin/alpha.xkf") +
                         "&protocol=" + encoded("HTTP/1.0") + "&cookie=" + encoded("a=\"b c\"; d=1") +
                         "&user" + encoded("-") + "agent=tester&content" + encoded("-") +
                         "type=" + encoded("text/html") + "&server=" + encoded("nsapi_host/1.0"));
}

// The password of the request's user reaches the request only when wzn.ini allows it.
TEST_F(NsapiInterfaceTest, ThePasswordIsSentOnlyWhenWznIniAllowsIt) {
  http_.authType = "Basic";
  http_.user = "ann";
  http_.password = "s3cr3t";
  http_.headers = {{"content-length", "3"}};
  for (const char* setting : {"", "XKIGwPassAuth YES\n"}) {
    writeFile("wzn.ini", setting);
    http_.buffered = "a=1";
    webhost::NsapiRequest request(http_);
    NSAPIInterface wi(&config_, &request.sn, &request.rq);
    Cache cache;
    wi.CacheContext(&cache, "All");
    std::string context(static_cast<char*>(cache.getBufferStart()), size_t(cache.getDataLength()));
    EXPECT_NE(context.find(*setting ? "&auth" + encoded("-") + "password=s3cr3t&"
                                    : "&auth" + encoded("-") + "password=&"),
              std::string::npos) << setting << context;
    EXPECT_NE(context.find("=ann&"), std::string::npos);
  }
}

TEST_F(NsapiInterfaceTest, ReadcharsTakesByteFFAsDataAndStopsAtTheEndOfTheStream) {
  http_.buffered = "a\xff";
  webhost::NsapiRequest request(http_);
  ASSERT_EQ(write(sockets_[1], "\xff" "b", 2), 2);
  shutdown(sockets_[1], SHUT_WR);
  char buffer[16];
  EXPECT_EQ(readchars(buffer, &request.buffer, 10), 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("a\xff\xff" "b\0", 5));
}

}  // namespace
}  // namespace wzntest
