/* Internal header of the channel code: the rules by which the responding side of a session
 * start judges the caller — the channel name it asked for, the role its flags fit, and the
 * answer to each readable proposal. */
#ifndef XK_CLIENT_ACCEPT_RULES_H
#define XK_CLIENT_ACCEPT_RULES_H

#include <cstddef>
#include <cstdint>

#include "initial_data.h"

namespace xk {

// Replaces "+QMNAME+" in a 20-character channel name: the part in front, this queue
// manager's name up to its first blank, then as much of the part after as fits; blank padded.
// False when the name holds no "+QMNAME+".
bool resolveQmgrName(char name[20], const char qmgrName[48]);

// The role this side takes for a definition of the type when the caller sent these initial-data
// flags; rriROLE_NONE when the ends do not fit.
uint8_t acceptedRole(int32_t definitionType, uint8_t callerFlags);

// What the responder knows when it checks a proposal.
struct ResponderSide {
  bool serverConnection = false;
  bool securityExitNamed = false;  // the definition names a security exit
  bool distributionLists = false;  // the queue manager has them
  bool conversionTarget = false;   // a conversion of the caller's data exists
  bool firstExchange = false;
};

// The answer to one readable proposal: `ours` holds the answer's values on return.
struct ProposalVerdict {
  bool askAgain = false;       // the answer carries changes (control 0x02)
  uint8_t errorFlags1 = 0, errorFlags2 = 0, capabilityErrors = 0;
  uint32_t reason = 0;         // the accept ends without an answer
  int32_t arith1 = 0;
  bool startSecurity = false;  // the caller asked this side to start the security exchange
  bool thisSideConverts = false;
  uint8_t sessionLevel = 0;
  uint16_t partnerCcsid = 0;   // 0: unchanged
  const char* partnerQMgrName = nullptr;
};

// The caller's last proposal: its initial data (after the segment header), as far as received.
class RememberedProposal {
 public:
  static constexpr size_t kLength = 104;
  // True when the proposal repeats the one before byte for byte over the same received
  // length; otherwise it is remembered. Bytes never received take no part.
  bool repeats(const uint8_t* initialData, size_t received);

 private:
  uint8_t bytes_[kLength] = {};
  size_t length_ = 0;
};

ProposalVerdict checkProposal(const InitialDataView& caller, SessionProposal& ours,
                              const ResponderSide& side);

}  // namespace xk

#endif
