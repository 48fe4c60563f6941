// The two plug-ins in their loopback hosts: what the server's calls give the gateway, and what
// reaches the browser and the server's error log.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "web_fixture.h"

namespace wzntest {
namespace {

struct Plugin {
  const char* host;
  const char* library;
  const char* logTag;  // how the host's error log marks the plug-in's lines
};
void PrintTo(const Plugin& plugin, std::ostream* out) { *out << plugin.host; }

const Plugin kNsapi{"nsapi_host", "libwznnsapi_r.so", "[WZNNSAPI] "};
const Plugin kHtsvi{"htsvi_host", "libwznhtsvi_r.so", "[WZNHTSVI] "};

std::string post(const std::string& path, const std::string& body, const std::string& headers) {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + kForm + "\r\n" +
         headers + "\r\n" + body;
}

class HostTest : public ServicesTest, public ::testing::WithParamInterface<Plugin> {
 protected:
  void start() {
    mkdir((dir_ + "/docs").c_str(), 0755);
    writeFile(dir_ + "/docs/index.html", "<html>start</html>");
    writeFile(dir_ + "/docs/start.htm", readFile(WZN_START_FORM));
    std::vector<std::string> env = baseEnvironment();
    env.push_back("WZN_TRACE=ON");
    env.push_back("WZN_PATH=" + dir_);
    host_ = std::make_unique<RunningChild>(
        std::vector<std::string>{XK_BIN_DIR "/" + std::string(GetParam().host),
                                 XK_INSTALL_ROOT "/lib/" + std::string(GetParam().library),
                                 dir_ + "/docs", dir_ + "/error.log"},
        env, dir_ + "/host.out");
    port_ = atoi(host_->firstLine().c_str());
    ASSERT_GT(port_, 0) << readFile(dir_ + "/host.out");
  }
  std::string errorLog() const { return readFile(dir_ + "/error.log"); }
  std::string logged(const std::string& line) const { return GetParam().logTag + line + "\n"; }

  std::unique_ptr<RunningChild> host_;
  int port_ = 0;
};

TEST_P(HostTest, ServesFilesAndPassesGatewayAddressesToThePlugin) {
  start();
  std::string page = roundTrip(port_, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(page.find("<html>start</html>"), std::string::npos) << page;
  // The connect to a queue manager fails here: the gateway's plain-text page names it.
  for (const char* path : {"/wzn-bin/wzncgi", "/wzn-bin/alpha.xkf"}) {
    std::string reply = roundTrip(port_, post(path, "a=1", "Content-Length: 3\r\n"));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply;
    EXPECT_NE(reply.find(message(0x40001002, 2, 2059).substr(0, 20)), std::string::npos) << reply;
  }
}

TEST_P(HostTest, TheStartFormInTheBrowser) {
  if (!browserAvailable()) GTEST_SKIP() << "chromium or playwright-core is not installed";
  start();
  ChildResult run = startFormInBrowser(port_, dir_);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The gateway's content type replaces the server's; the server's own default is not sent too.
TEST_P(HostTest, TheGatewaysContentTypeIsTheOnlyOne) {
  start();
  std::string reply = roundTrip(port_, post("/wzn-bin/wzncgi", "a=1", "Content-Length: 3\r\n"));
  std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  size_t first = head.find("ontent-type: text/plain");
  EXPECT_NE(first, std::string::npos) << head;
  EXPECT_EQ(head.find("ontent-type", first + 1), std::string::npos) << head;
  EXPECT_EQ(head.find("ontent-Type", first + 1), std::string::npos) << head;
}

TEST_P(HostTest, ABodyAboveOneMebibyteIsRefusedWithAPage) {
  start();
  std::string reply = roundTrip(port_, post("/wzn-bin/wzncgi", "a=1", "Content-Length: 2000000\r\n"));
  EXPECT_NE(reply.find(message(0x40001040, 2000000, 1048576)), std::string::npos) << reply;
  EXPECT_NE(reply.find("text/html"), std::string::npos);
}

// Each of 32 requests at once is served on its own thread through its own interface: each
// refusal names its own length, and each post through the gateway gets its whole page.
TEST_P(HostTest, ThirtyTwoConcurrentRequestsEachGetTheirOwnPage) {
  start();
  constexpr int kRequests = 32;
  std::vector<std::string> refusals(kRequests), pages(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      std::string length = std::to_string(2000000 + i);
      refusals[size_t(i)] = roundTrip(port_, post("/wzn-bin/wzncgi", "a=1", "Content-Length: " + length + "\r\n"));
      pages[size_t(i)] = roundTrip(port_, post("/wzn-bin/wzncgi", "a=1", "Content-Length: 3\r\n"));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_NE(refusals[size_t(i)].find(message(0x40001040, 2000000 + i, 1048576)), std::string::npos) << i;
    EXPECT_NE(pages[size_t(i)].find(message(0x40001002, 2, 2059).substr(0, 20)), std::string::npos) << i;
  }
}

// The gateway environment file asks for trace files in /tmp: the server process's one trace
// file goes there, for every request it serves.
TEST_P(HostTest, TheEnvironmentFileSendsTheTraceToTmp) {
  writeFile(XK_DATA_ROOT "/wzn.env", "WZN_PATH=/tmp\n");
  mkdir((dir_ + "/docs").c_str(), 0755);
  RunningChild host({XK_BIN_DIR "/" + std::string(GetParam().host),
                     XK_INSTALL_ROOT "/lib/" + std::string(GetParam().library), dir_ + "/docs"},
                    baseEnvironment(), dir_ + "/host.out");
  int port = atoi(host.firstLine().c_str());
  ASSERT_GT(port, 0);
  for (int i = 0; i < 2; ++i) roundTrip(port, post("/wzn-bin/wzncgi", "a=1", "Content-Length: 3\r\n"));
  char name[32];
  snprintf(name, sizeof name, "/tmp/WZN%5.5d.TRC", host.pid() % 100000);
  std::string trace = readFile(name);
  unlink(name);
  std::string entry = std::string(GetParam().logTag).substr(1, 8) + " (main)";
  size_t first = trace.find(entry);
  ASSERT_NE(first, std::string::npos) << name;
  EXPECT_NE(trace.find(entry, trace.find(entry, first + 1) + 1), std::string::npos)
      << "both requests in the one file";
}

// Bodies missing, cut short or holding 0xFF bytes, and what each plug-in writes to the server's
// error log for them.
TEST_P(HostTest, TheErrorLogTellsOfMissingAndShortBodies) {
  struct Case {
    const Plugin* plugin;
    std::string body, headers;
    std::vector<std::string> logged;
  };
  std::string ffBody = "a=\xff\xff\xff" + std::string(5000, 'b') + "\xff";
  const Case cases[] = {
      {&kNsapi, "a=1", "", {"Content-length appears to be 0"}},
      {&kNsapi, "a=12345678", "Content-Length: 100\r\n", {"Content Length = 100, CharsRead = 10"}},
      // 0xFF bytes are data, not the end of the stream.
      {&kNsapi, ffBody, "Content-Length: " + std::to_string(ffBody.size()) + "\r\n", {}},
      {&kHtsvi, "a=1", "", {"WZNHTSVI:CONTENT_LENGTH appears to be 0"}},
      {&kHtsvi, ffBody, "Content-Length: " + std::to_string(ffBody.size()) + "\r\n", {}},
  };
  start();
  for (const Case& c : cases) {
    if (c.plugin->host != GetParam().host) continue;
    writeFile(dir_ + "/error.log", "");
    roundTrip(port_, post("/wzn-bin/wzncgi", c.body, c.headers));
    std::string expected;
    for (const std::string& line : c.logged) expected += logged(line);
    EXPECT_EQ(errorLog(), expected) << c.body.substr(0, 20) << " " << c.headers;
  }
}

// The value of the authorization header and the password never reach the trace.
TEST_P(HostTest, CredentialsAreNotTraced) {
  start();
  // "ann:s3cr3t"
  roundTrip(port_, post("/wzn-bin/wzncgi", "a=1",
                        "Content-Length: 3\r\nAuthorization: Basic YW5uOnMzY3IzdA==\r\n"));
  std::string trace = allTraces(dir_);
  EXPECT_NE(trace.find("ann"), std::string::npos);
  EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(trace.find("YW5uOnMzY3IzdA"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, HostTest, ::testing::Values(kNsapi, kHtsvi),
                         [](const auto& info) { return std::string(info.param.host); });

using HtsviHostTest = HostTest;

// Without a length the plug-in reads up to 4096 bytes; a body longer than that ends the read
// with the server's code 0, which is logged, and the bytes read are used.
TEST_P(HtsviHostTest, NoContentLengthReadsUpTo4096Bytes) {
  start();
  roundTrip(port_, post("/wzn-bin/wzncgi", std::string(5000, 'x'), ""));
  EXPECT_EQ(errorLog(), logged("WZNHTSVI:CONTENT_LENGTH appears to be 0") + logged("WZNHTSVI:Read RC=0"));
  EXPECT_NE(allTraces(dir_).find(std::string(4096, 'x')), std::string::npos);
  EXPECT_EQ(allTraces(dir_).find(std::string(4097, 'x')), std::string::npos);
}

// A server may report a value longer than the 500 bytes offered; no more than those is used. A
// variable the server does not know leaves its name and "=" and the extraction failure in the
// trace.
TEST_P(HtsviHostTest, ContextValuesStayWithinTheRoomOffered) {
  start();
  roundTrip(port_, post("/wzn-bin/wzncgi", "a=1",
                       "Content-Length: 3\r\nUser-Agent: " + std::string(600, 'u') + "\r\n"));
  std::string trace = allTraces(dir_);
  EXPECT_NE(trace.find(std::string(500, 'u')), std::string::npos);
  EXPECT_EQ(trace.find(std::string(501, 'u')), std::string::npos);
  EXPECT_NE(trace.find("WZNHTSVI: Extract of HTTP_UA_CPU failed rc=4"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Htsvi, HtsviHostTest, ::testing::Values(kHtsvi),
                         [](const auto& info) { return std::string(info.param.host); });

}  // namespace
}  // namespace wzntest
