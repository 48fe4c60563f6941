// Loopback HTTP for the tests of the front ends: ports, a raw exchange, lighttpd for the CGI
// programs and the browser scripts that drive chromium against it.
#ifndef WZN_TESTS_FRONT_WEB_FIXTURE_H
#define WZN_TESTS_FRONT_WEB_FIXTURE_H

#include <memory>
#include <string>

#include "front_fixture.h"
#include "http_client.h"

namespace wzntest {

// Runs a script of tests/halyard/front/browser against the server on port, with the further
// NAME=VALUE pairs in its environment; its "ok"/"FAIL" lines and exit code.
ChildResult browser(const std::string& script, int port, const std::string& home,
                    const std::vector<std::string>& more = {});
bool browserAvailable();
// The start form posted in the browser; the page shown is the gateway's failure page, as no
// queue manager is reached.
ChildResult startFormInBrowser(int port, const std::string& home);

class LighttpdTest : public ServicesTest {
 protected:
  void startServer();

  std::unique_ptr<RunningChild> server_;
  int port_ = 0;
};

}  // namespace wzntest

#endif
