// The dump engine's browse of the cluster transmission queue: messages and bytes waiting for
// each channel, the channel being named by the first 20 bytes of a message's correlation
// identifier.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "repository_dump_internal.h"
#include "xkm.h"

namespace xk::cache::dump {
namespace {

constexpr char kQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";
constexpr int32_t kBrowseOptions = XKOO_BROWSE | XKOO_INPUT_SHARED;
constexpr uint32_t kGrowth = 20;

struct ChannelCount {
  // Not null terminated, so print limits it to 20 characters.
  char channel[kChannelNameLength];
  int32_t messages;
  int64_t bytes;  // a long queue's lengths add up past 32 bits
};

// Rows stay in the order in which their channels first turn up, and each add searches them from
// the start.
class ChannelTable {
 public:
  // false when the table cannot grow.
  bool add(const uint8_t* correlationId, int32_t length) {
    for (uint32_t i = 0; i < used_; ++i) {
      if (std::memcmp(rows_[i].channel, correlationId, kChannelNameLength) != 0) continue;
      ++rows_[i].messages;
      rows_[i].bytes += length;
      return true;
    }
    if (used_ == capacity_) {
      // Capacity goes 0, 20, 40 and so on. The old rows are replaced only after the new array
      // exists, so a failed allocation leaves the table as it was.
      std::unique_ptr<ChannelCount[]> larger(new (std::nothrow) ChannelCount[capacity_ + kGrowth]);
      if (larger == nullptr) return false;
      std::copy(rows_.get(), rows_.get() + used_, larger.get());
      rows_ = std::move(larger);
      capacity_ += kGrowth;
    }
    ChannelCount& row = rows_[used_++];
    std::memcpy(row.channel, correlationId, kChannelNameLength);
    row.messages = 1;
    row.bytes = length;
    return true;
  }
  void print(Printer& p) const {
    if (used_ == 0) {
      p.line("No messages found.");
      return;
    }
    p.line("Channel              Msgs  Bytes ");
    p.line("-------------------- ----- --------");
    for (uint32_t i = 0; i < used_; ++i)
      p.line("%.20s %5d %8lld", rows_[i].channel, int(rows_[i].messages),
             (long long)rows_[i].bytes);
  }

 private:
  std::unique_ptr<ChannelCount[]> rows_;
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace

xecReturnCode browseTransmissionQueue(RFDB* b) {
  Printer p(b);
  XKOD od = XKOD_DEFAULT;
  // The name field is padded with blanks, not ended by a null; the copy below therefore leaves out
  // the literal's terminator, and messages print the field with %.48s.
  std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memcpy(od.ObjectName, kQueue, sizeof kQueue - 1);
  int32_t hobj = -1;
  int32_t cc = 0;
  int32_t reason = 0;
  XKOPEN(b->hconn, &od, kBrowseOptions, &hobj, &cc, &reason);
  if (cc == XKCC_FAILED) {
    p.line("XKOPEN of '%.48s' failed. Reason=%d\n", od.ObjectName, int(reason));
    return xecReturnCode(reason);
  }
  ChannelTable table;
  xecReturnCode result = 0;
  for (int32_t browse = XKGMO_BROWSE_FIRST;; browse = XKGMO_BROWSE_NEXT) {
    // Descriptor and options are rebuilt for each get, so the correlation identifier of the last
    // message is not carried into the next one.
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = browse | XKGMO_ACCEPT_TRUNCATED_MSG;
    int32_t length = 0;
    // No buffer is given: only the descriptor and the length are wanted. Accepting truncation lets
    // a message with data count as got, and only XKCC_FAILED ends the loop.
    XKGET(b->hconn, hobj, &md, &gmo, 0, nullptr, &length, &cc, &reason);
    if (cc == XKCC_FAILED) {
      // Running out of messages is the normal end and leaves the result at 0.
      if (reason != XKRC_NO_MSG_AVAILABLE) {
        p.line("XKGET of '%.48s' failed. Reason=%d\n", od.ObjectName, int(reason));
        result = xecReturnCode(reason);
      }
      break;
    }
    if (!table.add(md.correlationId, length)) {
      p.line("Storage not available.");
      result = XKRC_STORAGE_NOT_AVAILABLE;
      break;
    }
  }
  // Incomplete counts are not printed when the table could not grow; after a get that failed for
  // another reason, the rows gathered so far still are.
  if (result != XKRC_STORAGE_NOT_AVAILABLE) table.print(p);
  // The close overwrites cc and reason, which is why the code to return was saved in result
  // before.
  XKCLOSE(b->hconn, &hobj, 0, &cc, &reason);
  return result;
}

}  // namespace xk::cache::dump
