// The message-moving roles that both agents run on a session that is up.
#include "message_roles.h"

#include <cstdlib>
#include <cstring>

#include "batch.h"
#include "channel_context.h"
#include "channel_event.h"
#include "definition_fields.h"
#include "loops.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "sync.h"
#include "status_access.h"
#include "sync_record.h"

namespace xk::agents {
namespace {

// Prepares the channel's synchronisation state, announces the start and hands over to the
// receiving or sending loop. Both roles need a session with a status entry, whose tail holds the
// working sync record that the batch code uses. The started event comes after the sync work has
// succeeded, so a channel that fails there raises none.
RSTE* entryOf(RWRK* context) { return reinterpret_cast<RSTE*>(context->session->statusEntry); }

void announceStart(RWRK* context) {
  RSTE* e = entryOf(context);
  rriEvent(rriEVENT_STARTED, 0, def::text(e->definition, def::kChannelName), nullptr, context,
           context->session->statusEntry);
  context->session->eventFlag = 1;
}

}  // namespace

xecReturnCode receiveMessages(RWRK* context) {
  RSES* s = context->session;
  RSTE* e = entryOf(context);
  // A handle the session already has is reused; a new one is stored only after the open succeeded.
  if (s->syncHandle == nullptr) {
    RSYN* handle = nullptr;
    if (xecReturnCode rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &handle, context)) return rc;
    s->syncHandle = handle;
  }
  sync::SyncRecord& working = batch::workingRecord(context);
  sync::SyncRecord read;
  sync::SyncKey key;
  uint32_t length = sizeof read;
  xecReturnCode rc = rriAccessSync(s, &length, reinterpret_cast<uint8_t*>(&read),
                                   reinterpret_cast<uint8_t*>(&key), context);
  // A stored record can be longer than this buffer; the fixed part is enough here.
  if (rc == rrcW_TRUNCATED) rc = 0;
  // No record is normal for a channel's first run: the recorded reason is cleared so that it does
  // not count as an error, and a new record starts under the key that rriAccessSync filled in.
  if (rc == rrcE_NOT_FOUND) {
    context->errorBlock.reason = 0;
    batch::startRecord(read, key);
    rc = 0;
  }
  if (rc != 0) return rc;
  // The type comes from the current definition and replaces the one stored in the record.
  read.channelType = def::i32(e->definition, def::kChannelType);
  // The counters that share the entry's tail stay as they are.
  std::memcpy(&working, &read, offsetof(sync::SyncRecord, reserved1));
  announceStart(context);
  return rriReceiveData(context);
}

xecReturnCode sendMessages(RWRK* context) {
  RSES* s = context->session;
  RSTE* e = entryOf(context);
  // Workload choice scores a cluster sender's queue managers by the channel's state.
  status::tellCache(context, *e, e->state);
  xecReturnCode rc = rriCheckSync(context);
  if (rc == 0) {
    announceStart(context);
    rc = rriSendData(context);
  }
  // Runs after success and failure alike. Clearing the pointer and length with it keeps the
  // session from holding a freed buffer.
  std::free(s->syncBuffer);
  s->syncBuffer = nullptr;
  s->syncBufferLength = 0;
  return rc;
}

}  // namespace xk::agents
