// What a put reads of the agent, and the descriptors and options of target puts.
#include "put_context.h"

#include <algorithm>
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_def_layout.h"
#include "definition_fields.h"
#include "process_query.h"
#include "status_entry_layout.h"
#include "xko.h"

namespace xk::put {
namespace {

using xk::wire::ChannelDefinition;

// Gives a put what it needs from the running agent and prepares what it hands to the queue
// manager. The view takes the status entry from the session once, when it is built, and reads
// channel settings from the definition held in that entry; without an entry the getters give fixed
// defaults and the state changes do nothing. The free functions hold no state: they fill
// descriptors, option words and blank-padded names, and convert between accounting tokens and
// 40-byte security ids, whose length bytes differ by 7.
constexpr uint8_t kTokenCarriesId = 11;  // last byte of an accounting token with a security id
constexpr uint8_t kMinIdLength = 3, kMaxIdLength = 30;
constexpr uint8_t kBlockTypeToken = 1;
constexpr uint8_t kShortestBlock = 11, kLongestBlock = 37;
const char kBlanks[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

}  // namespace

// The context must not be null. The entry pointer is kept for the life of the view, so a view must
// not outlive the session's status entry.
AgentView::AgentView(RWRK* context)
    : context_(context),
      entry_(context->session != nullptr
                 ? reinterpret_cast<RSTE*>(context->session->statusEntry)
                 : nullptr) {}

int32_t AgentView::field(size_t offset, int32_t absent) const {
  return entry_ != nullptr ? def::i32(entry_->definition, offset) : absent;
}

// Without an entry the channel's value counts as 1, so authority 0 then gives false.
bool AgentView::putsByContext(uint32_t putAuthority) const {
  if (context_->session == nullptr) return false;
  if (putAuthority == 2) return true;
  return putAuthority == 0 && field(offsetof(ChannelDefinition, PutAuthority), 1) == 2;
}

// The blanks used without an entry have no terminating zero, so callers must read exactly 12
// characters.
const char* AgentView::mcaUserId() const {
  return entry_ != nullptr
             ? def::text(entry_->definition, offsetof(ChannelDefinition, AgentUserId))
             : kBlanks;
}

int32_t AgentView::msgRetryCount() const {
  return field(offsetof(ChannelDefinition, MsgRetryCount), 0);
}
int32_t AgentView::msgRetryInterval() const {
  return field(offsetof(ChannelDefinition, MsgRetryInterval), 0);
}
int32_t AgentView::nonPersistentMsgSpeed() const {
  return field(offsetof(ChannelDefinition, NonPersistentMsgSpeed), 2);
}

bool AgentView::retryExitActive() const {
  return context_->session != nullptr && context_->session->retryExit.active != 0;
}

void AgentView::quiescing() const {
  if (entry_ == nullptr) return;
  // A stopped channel keeps its state, and the cluster cache below is then told stopped rather
  // than stopping.
  if (entry_->state != rriSTATE_STOPPED) entry_->state = rriSTATE_STOPPING;
  if (field(def::kChannelType, 0) == XKCHT_CLUSSDR) {
    char name[def::kChannelNameWidth + 1] = {};
    std::memcpy(name, def::text(entry_->definition, def::kChannelName), def::kChannelNameWidth);
    rriUpdateCacheChannel(context_, name, entry_->state);
  }
}

// Keeps its own copy of the entry pointer, so the entry must outlive the pause but the view need
// not.
AgentView::Pause::Pause(const AgentView& agent) : entry_(agent.entry_) {
  if (entry_ == nullptr) return;
  saved_ = entry_->state;
  entry_->state = rriSTATE_PAUSED;
}

AgentView::Pause::~Pause() {
  if (entry_ != nullptr) entry_->state = saved_;
}

XKOD openDescriptor(const char* queueName, const char* qmgrName, const XKMD* byContext,
                    const uint8_t* securityId) {
  XKOD od = XKOD_DEFAULT;
  od.Version = XKOD_VERSION_3;
  od.ObjectType = 1;
  // Both names are copied at full field width, so callers must pass padded fields, not short C
  // strings. The security id is read only when putting by context.
  std::memcpy(od.ObjectName, queueName, sizeof od.ObjectName);
  std::memcpy(od.ObjectQMgrName, qmgrName, sizeof od.ObjectQMgrName);
  std::memset(od.DynamicQName, ' ', sizeof od.DynamicQName);
  od.DynamicQName[0] = '$';
  if (byContext != nullptr) {
    std::memcpy(od.AlternateUserId, byContext->userId, sizeof od.AlternateUserId);
    std::memcpy(od.AlternateSecurityId, securityId, sizeof od.AlternateSecurityId);
  }
  return od;
}

void securityIdOf(const uint8_t* token, uint8_t id[40]) {
  std::memset(id, 0, 40);
  if (token == nullptr || token[31] != kTokenCarriesId) return;
  const uint8_t n = token[0];
  // The lower bound keeps n - 2 below from wrapping to a huge size; the upper bound limits the
  // copy to 28 bytes, token bytes 3 to 30, which land in id bytes 10 to 37.
  if (n < kMinIdLength || n > kMaxIdLength) return;
  id[0] = uint8_t(n + 7);
  id[1] = 1;
  id[2] = token[1];
  id[3] = token[2];
  id[9] = 5;
  std::memcpy(id + 10, token + 3, size_t(n) - 2);
}

// On false the token is left untouched; on true it has been overwritten, possibly with zeros only.
bool tokenFromSecurityBlock(const uint8_t block[40], uint8_t token[32]) {
  if (block[1] != kBlockTypeToken) return false;
  std::memset(token, 0, 32);
  const uint8_t length = block[0];
  if (length < kShortestBlock || length > kLongestBlock) return true;
  token[0] = uint8_t(length - 7);
  token[1] = block[2];
  token[2] = block[3];
  // Bytes 10 up to and including the length byte's value: 37 copies 28 bytes and ends at
  // token[30], just before the mark.
  std::memcpy(token + 3, block + 10, size_t(length) - 10 + 1);
  token[31] = kTokenCarriesId;
  return true;
}

void userOfLongId(const char* longId, uint32_t length, char user[12]) {
  const char* end = longId + length;
  // Without an '@' the search gives the end, so the whole id counts; "alice@site" gives "alice"
  // and seven blanks.
  const char* at = std::find(longId, end, '@');
  std::memset(user, ' ', 12);
  std::memcpy(user, longId, std::min<size_t>(size_t(at - longId), 12));
}

void programName(char* field, size_t width) {
  char name[64] = {};
  std::memset(field, ' ', width);
  // If the query fails the field stays blank; a name longer than the field is cut, and no zero is
  // added.
  if (xihQueryProgramName(name, sizeof name) == 0)
    std::memcpy(field, name, std::min(width, std::strlen(name)));
}

int32_t putOptions(bool syncpoint, bool quiescingSeen) {
  int32_t options = XKPMO_SET_ALL_CONTEXT | (syncpoint ? XKPMO_SYNCPOINT : XKPMO_NO_SYNCPOINT);
  if (!quiescingSeen) options |= XKPMO_FAIL_IF_QUIESCING;
  return options;
}

}  // namespace xk::put
