// Loopback HTTP from a client's side, for the tests and the benchmark of the front ends.
#ifndef WZN_TESTS_FRONT_HTTP_CLIENT_H
#define WZN_TESTS_FRONT_HTTP_CLIENT_H

#include <string>

#include "fixtures/free_port.h"

namespace wzntest {

// A port for a server of the test, nothing bound to it at the time of asking.
using xk::test::freePort;

// Waits up to 10 seconds for a server to accept on the port.
bool waitForPort(int port);
// Sends the request text and reads the reply until the server closes.
std::string roundTrip(int port, const std::string& request, bool endSending = true);

}  // namespace wzntest

#endif
