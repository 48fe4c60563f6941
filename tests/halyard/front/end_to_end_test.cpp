// The whole path: a form post through a web server (lighttpd with wzncgi, or a plug-in host)
// and the gateway to the stand-in queue manager, over its listener, to the sample back-end
// wznsamp2, and its page back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "web_fixture.h"
#include "xki.h"

namespace wzntest {
namespace {

struct Server {
  const char* name;
  const char* library;  // the plug-in a host loads; null for lighttpd
};
void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

const Server kServers[] = {{"lighttpd", nullptr},
                           {"nsapi_host", "libwznnsapi_r.so"},
                           {"htsvi_host", "libwznhtsvi_r.so"}};

std::string xkqm(const std::string& args) {
  std::vector<std::string> argv = {XK_BIN_DIR "/xkqm"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  ChildResult r = runChild(argv, {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(r.exitCode, 0) << args << ": " << r.out << r.err;
  return r.out;
}

std::string formPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + kForm +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string sessionField(const std::string& page) {
  std::smatch m;
  std::regex field("NAME=\"XKIGwSessionId\"[^>]*VALUE=\"([0-9A-Fa-f]{48})\"");
  return std::regex_search(page, m, field) ? m[1].str() : "";
}

class GatewayEndToEndTest : public ServicesTest, public ::testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    xkqm("create QM1");
    std::istringstream started(xkqm("start QM1 --listener"));
    std::string pid, port;
    std::getline(started, pid);
    std::getline(started, port);
    listenerPort_ = atoi(port.c_str());
    ASSERT_GT(listenerPort_, 0);
    xkqm("alter QM1 qmgr CHANNEL_AUTO_DEF=1");
    xkqm("define QM1 local WZNSAMP2");
    xkqm("define QM1 local WZNREPLY");
    writeFile(XK_DATA_ROOT "/wzn.ini",
              "XKIGwQueueManager QM1\nXKIGwQueue WZNSAMP2\nXKIGwReplyQueue WZNREPLY\n"
              "XKIGwWaitInterval 3000\n");
    startSample();
    startServer();
  }
  void TearDown() override {
    server_.reset();
    sample_.reset();
    runChild({XK_BIN_DIR "/xkqm", "stop", "QM1"}, {"PATH=/usr/bin:/bin"});
    ServicesTest::TearDown();
  }

  void startSample() {
    sample_ = std::make_unique<RunningChild>(
        std::vector<std::string>{XK_BIN_DIR "/wznsamp2", "WZNSAMP2", "QM1"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C"}, dir_ + "/sample.out");
  }
  std::vector<std::string> gatewayEnvironment() const {
    return {"LANG=C", "PATH=/usr/bin:/bin",
            "XKSERVER=SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(listenerPort_) + ")"};
  }
  void startServer() {
    mkdir((dir_ + "/docs").c_str(), 0755);
    writeFile(dir_ + "/docs/start.htm", readFile(WZN_START_FORM));
    writeFile(dir_ + "/users", "admin:secret\n");
    if (!GetParam().library) {
      port_ = freePort();
      std::vector<std::string> argv = {WZN_LIGHTTPD, dir_ + "/web", std::to_string(port_),
                                       XK_BIN_DIR, dir_ + "/users"};
      for (const std::string& pair : gatewayEnvironment()) argv.push_back(pair);
      server_ = std::make_unique<RunningChild>(
          argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"}, dir_ + "/server.out");
      ASSERT_TRUE(waitForPort(port_)) << readFile(dir_ + "/server.out");
    } else {
      server_ = std::make_unique<RunningChild>(
          std::vector<std::string>{XK_BIN_DIR "/" + std::string(GetParam().name),
                                   XK_INSTALL_ROOT "/lib/" + std::string(GetParam().library),
                                   dir_ + "/docs", dir_ + "/error.log"},
          gatewayEnvironment(), dir_ + "/server.out");
      port_ = atoi(server_->firstLine().c_str());
      ASSERT_GT(port_, 0) << readFile(dir_ + "/server.out");
    }
  }
  std::string post(const std::string& path, const std::string& body) {
    return roundTrip(port_, formPost(path, body));
  }

  int listenerPort_ = 0;
  int port_ = 0;
  std::unique_ptr<RunningChild> sample_;
  std::unique_ptr<RunningChild> server_;
};

TEST_P(GatewayEndToEndTest, ASessionFromTheStartFormToItsEnd) {
  std::string first = post("/wzn-bin/wzncgi", "moretext=first&start=Start");
  ASSERT_NE(first.find("Session (alpha) Information"), std::string::npos)
      << first << readFile(dir_ + "/sample.out");
  std::string session = sessionField(first);
  ASSERT_EQ(session.size(), 48u) << first;
  EXPECT_NE(first.find("/wzn-bin/alpha.xkf"), std::string::npos);

  std::string second = post("/wzn-bin/alpha.xkf", "XKIGwSessionId=" + session +
                                                       "&moretext=%3Cb%3Ebold%3C%2Fb%3E");
  EXPECT_NE(second.find("<B>moretext</B></TD><TD>&lt;b&gt;bold&lt;/b&gt;</TD>"), std::string::npos)
      << second;
  std::string last = post("/wzn-bin/alpha.xkf", "XKIGwSessionId=" + sessionField(second) +
                                                     "&appExit=Exit");
  EXPECT_NE(last.find("End of session"), std::string::npos) << last;
}

TEST_P(GatewayEndToEndTest, AFifthSessionGetsNoMoreSessions) {
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(post("/wzn-bin/wzncgi", "moretext=x").find("Information</h1>"), std::string::npos) << i;
  std::string fifth = post("/wzn-bin/wzncgi", "moretext=x");
  EXPECT_NE(fifth.find("No more sessions, try later"), std::string::npos) << fifth;
}

// Thirty-two posts at once through the server, the gateway, the client and the listener: the
// sample answers every one, four with a session each of its own, the others with "No more
// sessions" once its four sessions are taken.
TEST_P(GatewayEndToEndTest, ThirtyTwoConcurrentPostsAreAllAnswered) {
  constexpr int kPosts = 32, kSampleSessions = 4;
  std::vector<std::string> pages(kPosts);
  std::vector<std::thread> posters;
  for (int i = 0; i < kPosts; ++i)
    posters.emplace_back([&, i] {
      pages[size_t(i)] = post("/wzn-bin/wzncgi", "moretext=post" + std::to_string(i) + "&start=Start");
    });
  for (std::thread& t : posters) t.join();
  std::set<std::string> sessions;
  for (int i = 0; i < kPosts; ++i) {
    const std::string& page = pages[size_t(i)];
    if (page.find("Information</h1>") != std::string::npos) {
      sessions.insert(sessionField(page));
    } else {
      EXPECT_NE(page.find("No more sessions, try later"), std::string::npos) << i << ": " << page;
    }
  }
  EXPECT_EQ(sessions.size(), size_t(kSampleSessions));
}

// The hidden fields of a page, as a form body.
std::string hiddenFields(const std::string& page) {
  std::string body;
  std::regex field("NAME=\"(XKIGw[A-Za-z]+)\"[^>]*VALUE=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), field), end; it != end; ++it)
    body += (body.empty() ? "" : "&") + (*it)[1].str() + "=" + (*it)[2].str();
  return body;
}

// The requests waiting on the sample's queue, read by a client of this process.
std::vector<std::string> browseRequests(int listenerPort) {
  setenv("XKSERVER", ("SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(listenerPort) + ")").c_str(), 1);
  std::vector<std::string> found;
  char name[XK_Q_MGR_NAME_LENGTH] = "QM1";
  int32_t hconn = 0, hobj = 0, cc = 0, rc = 0;
  XKCONN(name, &hconn, &cc, &rc);
  EXPECT_EQ(cc, 0) << rc;
  XKOD od = XKOD_DEFAULT;
  memcpy(od.ObjectName, "WZNSAMP2", 8);
  XKOPEN(hconn, &od, 0x8 /* browse */, &hobj, &cc, &rc);
  EXPECT_EQ(cc, 0) << rc;
  for (int32_t option = 0x10 /* first */; cc == 0; option = 0x20 /* next */) {
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = option | 0x4 /* no syncpoint */;
    std::string buffer(100000, '\0');
    int32_t length = 0;
    XKGET(hconn, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &cc, &rc);
    if (cc == 0) found.push_back(buffer.substr(0, size_t(length)));
  }
  XKCLOSE(hconn, &hobj, 0, &cc, &rc);
  XKDISC(&hconn, &cc, &rc);
  return found;
}

// With the sample stopped the gateway's wait runs out: the time-out page comes, the request
// waits on the queue with the server context and the form's fields but none of the gateway's
// own; once a sample has answered, the re-poll of the page gets the late page.
TEST_P(GatewayEndToEndTest, AStoppedSampleGivesTheTimeOutPageAndItsRepollTheLatePage) {
  sample_.reset();  // a sample merely paused would still hold its waiting get
  std::string page = post("/wzn-bin/wzncgi", "moretext=late&start=Start");
  EXPECT_NE(page.find("Your reply is not ready yet"), std::string::npos) << page;
  std::string fields = hiddenFields(page);
  EXPECT_NE(fields.find("XKIGwCorrelId="), std::string::npos) << page;
  std::vector<std::string> waiting = browseRequests(listenerPort_);
  ASSERT_EQ(waiting.size(), 1u);
  // The NSAPI server's context is its parameter blocks, the others' the CGI variables.
  EXPECT_NE(waiting[0].find(GetParam().library && std::string(GetParam().name) == "nsapi_host"
                                ? "&method=POST&" : "&SERVER_SOFTWARE="),
            std::string::npos) << waiting[0];
  EXPECT_NE(waiting[0].find("moretext=late"), std::string::npos) << waiting[0];
  EXPECT_EQ(waiting[0].find("XKIGw"), std::string::npos) << waiting[0];

  startSample();
  std::string late;
  for (int i = 0; i < 50 && late.find("Session (alpha)") == std::string::npos; ++i)
    late = post("/wzn-bin/wzncgi", fields + "&wznretry=Ask+again");
  EXPECT_NE(late.find("Session (alpha) Information"), std::string::npos) << late;
}

TEST_P(GatewayEndToEndTest, TheSessionInTheBrowser) {
  if (!browserAvailable()) GTEST_SKIP() << "chromium or playwright-core is not installed";
  ChildResult run = browser("session.cjs", port_, dir_);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, GatewayEndToEndTest, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wzntest
