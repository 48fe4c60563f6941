// The dead-letter handler: connects, reads its rules, and works through a dead-letter queue
// with the queuing calls alone.
#ifndef XK_DLQ_HANDLER_H
#define XK_DLQ_HANDLER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xk::dlq {

// Return codes: below 64 carry on, 64 and above end the run.
enum Rc : int {
  kOk = 0, kNoRule = 2, kIgnored = 3, kNothingMore = 6, kAlreadyConnected = 7,
  kTolerated = 32, kBadMessage = 33, kPutFailed = 34, kFirstError = 64, kStopping = 85,
  kNoCatalogue = 96,
};

// The whole program: arguments after the program name, the rules text, messages to err.
int runHandler(const std::vector<std::string>& args, FILE* rules, FILE* err);

namespace testing {
// Milliseconds that one second of RETRYINT and WAIT lasts; tests shorten it.
extern int64_t millisPerSecond;
}  // namespace testing

}  // namespace xk::dlq

#endif
