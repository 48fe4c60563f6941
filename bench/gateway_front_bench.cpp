// A form round trip through the gateway's front ends (lighttpd with wzncgi, the NSAPI host,
// the HTSVI host) to the stand-in queue manager and the sample back-end and back, against
// lighttpd serving a static page of the same size; interleaved rounds, medians, ratios.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "halyard/front/child_process.h"
#include "halyard/front/http_client.h"
#include "xk_config.h"

using wzntest::RunningChild;

namespace {

// An odd number of rounds gives the median a true middle value, the fourth of seven.
constexpr int kRounds = 7;
constexpr int kPerRound = 40;
const std::string kDir = XK_DATA_ROOT "/gateway-bench";

std::string run(const std::vector<std::string>& argv) {
  return wzntest::runChild(argv, {"PATH=/usr/bin:/bin", "LANG=C"}).out;
}

// Content-Length is taken from the body, so a changed form needs no other edit; the session form
// below gives 27.
std::string formPost(const std::string& body) {
  return "POST /wzn-bin/wzncgi HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One new session that ends at once: a whole round trip through the sample, slot freed.
const std::string kSessionPost = formPost("moretext=bench&appExit=Exit");

// Sends the request kPerRound times, one after the other, and returns the mean time. A reply
// without "200" anywhere in it gives -1, which no real time can be, and main looks for that mark
// after all rounds.
double microsPerRequest(int port, const std::string& request) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPerRound; ++i)
    if (wzntest::roundTrip(port, request).find("200") == std::string::npos) return -1;
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kPerRound;
}

// Takes a copy, so the caller's round order survives the sort. The vector must not be empty; an
// even count would give the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  mkdir(kDir.c_str(), 0700);
  chdir(kDir.c_str());
  const std::string xkqm = XK_BIN_DIR "/xkqm";
  run({xkqm, "create", "QM1"});
  // The output of the start command is parsed: the first line is skipped and the second is taken
  // as the listener's port, which goes into XKSERVER below.
  std::istringstream started(run({xkqm, "start", "QM1", "--listener"}));
  std::string line, port;
  std::getline(started, line);
  std::getline(started, port);
  run({xkqm, "alter", "QM1", "qmgr", "CHANNEL_AUTO_DEF=1"});
  run({xkqm, "define", "QM1", "local", "WZNSAMP2"});
  run({xkqm, "define", "QM1", "local", "WZNREPLY"});
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any server is started. Its queue names must match the two defined above.
  std::ofstream(XK_DATA_ROOT "/wzn.ini") << "XKIGwQueueManager QM1\nXKIGwQueue WZNSAMP2\n"
                                             "XKIGwReplyQueue WZNREPLY\nXKIGwWaitInterval 5000\n";
  std::vector<std::string> env = {"LANG=C", "PATH=/usr/bin:/bin",
                                  "XKSERVER=SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + port + ")"};
  RunningChild sample({XK_BIN_DIR "/wznsamp2", "WZNSAMP2", "QM1"}, env, kDir + "/sample.out");

  mkdir((kDir + "/docs").c_str(), 0755);
  std::ofstream(kDir + "/users") << "admin:secret\n";
  int webPort = wzntest::freePort();
  std::vector<std::string> web = {WZN_LIGHTTPD, kDir + "/web", std::to_string(webPort),
                                  XK_BIN_DIR, kDir + "/users"};
  // The lighttpd launcher gets these settings as trailing arguments, while the two hosts below get
  // them as their environment.
  web.insert(web.end(), env.begin(), env.end());
  RunningChild lighttpd(web, {"PATH=/usr/sbin:/usr/bin:/bin"}, kDir + "/lighttpd.out");
  RunningChild nsapi({XK_BIN_DIR "/nsapi_host", XK_INSTALL_ROOT "/lib/libwznnsapi_r.so",
                      kDir + "/docs"}, env, kDir + "/nsapi.out");
  RunningChild htsvi({XK_BIN_DIR "/htsvi_host", XK_INSTALL_ROOT "/lib/libwznhtsvi_r.so",
                      kDir + "/docs"}, env, kDir + "/htsvi.out");
  // Each host reports its port on its first output line. atoi turns text that is not a number into
  // 0, which the next check rejects.
  int nsapiPort = atoi(nsapi.firstLine().c_str()), htsviPort = atoi(htsvi.firstLine().c_str());
  // The lighttpd port was picked here and not reported by the server, so it has to be waited for.
  if (!wzntest::waitForPort(webPort) || nsapiPort <= 0 || htsviPort <= 0) {
    fprintf(stderr, "a server did not start\n");
    return 1;
  }
  // The static page has the size of the session page, headers included.
  std::string reply = wzntest::roundTrip(webPort, kSessionPost);
  size_t body = reply.find("\r\n\r\n");
  // The text proves that the sample answered; an error page would otherwise set the size of the
  // static page.
  if (reply.find("End of session") == std::string::npos || body == std::string::npos) {
    fprintf(stderr, "no session page: %s\n", reply.c_str());
    return 1;
  }
  // The page can be written only now, as its size comes from a real reply. The 4 is the length of
  // the blank-line separator: a reply of 1200 bytes with the separator at 196 gives 1000 bytes of
  // 'x'.
  std::ofstream(kDir + "/web/docs/static.htm") << std::string(reply.size() - body - 4, 'x');
  const std::string staticGet = "GET /static.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

  std::vector<double> statics, cgi, ns, ht;
  // Every round measures all four in turn, so a slow spell of the machine touches each of them and
  // not just one.
  for (int round = 0; round < kRounds; ++round) {
    statics.push_back(microsPerRequest(webPort, staticGet));
    cgi.push_back(microsPerRequest(webPort, kSessionPost));
    ns.push_back(microsPerRequest(nsapiPort, kSessionPost));
    ht.push_back(microsPerRequest(htsviPort, kSessionPost));
  }
  // One -1 in any round fails the run, since a median could hide it.
  for (const auto& v : {statics, cgi, ns, ht})
    if (*std::min_element(v.begin(), v.end()) < 0) {
      fprintf(stderr, "a request failed\n");
      return 1;
    }
  double base = median(statics);
  printf("static page through lighttpd: %.1f us per request (%zu bytes)\n", base,
         reply.size() - body - 4);
  // This and the next two ratios divide medians by the same static base: 900 us against 300 us
  // prints 3.00.
  printf("ratio lighttpd+wzncgi/static %.2f (%.1f us)\n", median(cgi) / base, median(cgi));
  printf("ratio nsapi_host/static %.2f (%.1f us)\n", median(ns) / base, median(ns));
  printf("ratio htsvi_host/static %.2f (%.1f us)\n", median(ht) / base, median(ht));
  run({xkqm, "stop", "QM1"});
  return 0;
}
