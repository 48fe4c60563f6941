// A partner that plays the responding side of a session over loopback from a script: one
// answer per segment received, then it records whatever else arrives until the caller closes.
#ifndef XK_TESTS_CLIENT_SCRIPTED_RESPONDER_H
#define XK_TESTS_CLIENT_SCRIPTED_RESPONDER_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xk::test {

using Segment = std::vector<uint8_t>;

class ScriptedResponder {
 public:
  // A step answers the segment received; an empty answer closes the connection.
  using Step = std::function<Segment(const Segment& received)>;

  explicit ScriptedResponder(std::vector<Step> steps);
  ~ScriptedResponder();
  ScriptedResponder(const ScriptedResponder&) = delete;
  ScriptedResponder& operator=(const ScriptedResponder&) = delete;

  uint16_t port() const { return port_; }
  // Waits until the caller closed the connection (or a time limit ran out) and gives every
  // segment received, in order.
  std::vector<Segment> received();

 private:
  void serve();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<Step> steps_;
  std::vector<Segment> received_;
  std::thread thread_;
};

// An answer to a proposal: the proposal itself sent back, with control 0x02 and the error flags
// when there are any, and with `change` applied to its bytes.
Segment answerProposal(const Segment& proposal, uint8_t errorFlags1, uint8_t errorFlags2,
                       const std::function<void(Segment&)>& change = {});
// A status segment in the CCSID of the segment it answers, with the given control flags and,
// when code is not 0, error data.
Segment statusSegment(const Segment& inReplyTo, uint8_t control, uint32_t code = 0,
                      uint32_t value = 0, bool withValue = false);

}  // namespace xk::test

#endif
