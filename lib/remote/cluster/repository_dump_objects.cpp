// The dump engine's object dumps: cluster queues, cluster queue managers and subscriptions
// under the tool's filters and detail flags, one at a time, by enumeration, or every object of
// every hash table.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "repository_dump_internal.h"

namespace xk::cache::dump {
namespace {

// Turns queue, queue-manager and subscription records into text, leaving out records that the
// block's filters reject and parts that its detail flags leave off. The commands differ in how
// they reach a record: the enumerations get it through a callback, the single dump from the
// block's pointer, the full dump from the hash tables. The callback and the full dump let the
// eye-catcher choose the formatting method, while the single dump checks it against the command.
// The methods take a pointer to the record and step back to the object header in front of it.
// These tables give flag names in print order.
constexpr FlagName kQueueFlags[] = {
    {0x1, "Local "}, {0x80000000u, "Not Reconciled "}, {0x4, "QMGR_ALIAS "}, {0x2, "Refresh "}};
// The same bit has other names in other tables: 0x4 is QMGR_ALIAS for a queue but CLUSRCVR Def
// here. The table passed on must therefore fit the record, also for the flags of its cluster
// records.
constexpr FlagName kQmgrFlags[] = {
    {0x1, "Local "},         {0x2, "Repos "},   {0x4, "CLUSRCVR Def "}, {0x8, "CLUSSDR Def "},
    {0x10, "CLUSSDR Auto "}, {0x20, "Joined "}, {0x80000000u, "Not Reconciled "},
    {0x40, "InUse "},        {0x80, "Duplicate "}, {0x100, "Unmerged "}, {0x200, "Refresh "},
    {0x400, "AwaitsRepos "}, {0x800, "TBD "}};
// A name stands for any of its bits.
constexpr FlagName kSubscriptionFlags[] = {
    {0x1, "Local "},         {0x2, "Repos "},          {0x20, "No Ack "},
    {0x1040, "Ack/No Pubs  "}, {0x1080, "Ack/Pubs "},    {0x1100, "Ack/Not Rep "},
    {0x200, "Refresh "},     {0x400, "Q all DB  "},    {0x800, "Qmgr all DB  "},
    {0x4, "ClusQ "},         {0x8, "ClusQMgrUuid "},   {0x10, "ClusQMgrName "},
    {0x1000, "Ack "},        {0x2020, "NoAckQMgrSub "}, {0x4000, "NoClussdrAutos "}};
// The kind of a subscription: the first of these bits that is set.
constexpr FlagName kSubscriptionKinds[] = {
    {0x4, "  Q"}, {0x10, "  Qmgr"}, {0x8, "  Uuid"}, {0x20, "  No Ack"}, {0x200, "  Ref"}};

// Null for a number without a name, such as 9; the caller then prints the number. The names are
// padded to twelve characters to keep the columns in line.
const char* channelStateText(uint32_t state) {
  switch (state) {
    case 0: return "Inactive    ";
    case 1: return "Binding     ";
    case 2: return "Starting    ";
    case 3: return "Running     ";
    case 4: return "Stopping    ";
    case 5: return "Retrying    ";
    case 6: return "Stopped     ";
    case 7: return "Requesting  ";
    case 8: return "Paused      ";
    case 13: return "Initializing";
    default: return nullptr;
  }
}

// Several words can appear together, and a status with none of these bits gives an empty string.
// Subscriptions pass false, so their live state is not spelled out.
std::string statusWords(uint32_t status, bool withLive = true) {
  std::string s;
  if (withLive && (status & kLive)) s += "Live    ";
  if (status & kRemoved) s += "Removed ";
  if (status & kChanged) s += "Changed ";
  if (status & kDeleted) s += "Deleted ";
  return s;
}

// Bits without a name are dropped silently. Queue flags of 0x5 give "Flags(Local QMGR_ALIAS )", in
// table order and with the blank that ends each name.
void flagLine(Printer& p, uint32_t flags, const FlagName* names, size_t count) {
  if (flags == 0) return;
  std::string s = "  Flags(";
  for (size_t i = 0; i < count; ++i)
    if (flags & names[i].bit) s += names[i].name;
  p.line("%s)\n", s.c_str());
}

// The message identifier is read straight from the object's bytes, four bytes in, so the queue and
// queue-manager headers must both keep it there. The flags are cut to 16 bits for the format.
std::string stateLine(const uint8_t* object, uint32_t headerFlags) {
  char text[80];
  std::snprintf(text, sizeof text, " Flags(%hX) MsgId(", uint16_t(headerFlags));
  std::string s = text;
  for (uint32_t i = 0; i < kMessageIdLength; ++i) {
    std::snprintf(text, sizeof text, "%02X", object[4 + i]);
    s += text;
  }
  return s + ")";
}

// Takes seconds since the start of 1970 and shows them in UTC, so a time of 0 appears as that
// date. A failed conversion gives an empty text.
std::string timeText(uint32_t t) {
  time_t when = time_t(t);
  struct tm utc {};
  char text[64] = {};
  if (gmtime_r(&when, &utc) != nullptr) std::strftime(text, sizeof text, "%c", &utc);
  return text;
}

// Names are compared as fixed-width fields, case and trailing blanks included, with no need for a
// null. The width caps the filter's length, so a length of 48 set by the tool still compares just
// 20 characters of a channel name.
bool matches(const RFDFILTER& f, const char* value, uint32_t width) {
  uint32_t n = f.length < width ? f.length : width;
  return std::memcmp(f.value, value, n) == 0;
}

xecReturnCode dumpEach(RWRK*, void* record, void* argument) {
  auto* b = static_cast<RFDB*>(argument);
  Printer p(b);
  Dumper(b, p).any(record);
  return 0;
}

// The single dumps take the tool's pointer only when it lies in the cache.
template <class Record>
const Record* recordAt(RFDB* b, const char* eye) {
  const CacheHandle& h = *static_cast<CacheHandle*>(b->cache);
  if (b->pointer == nullptr || !wholeAt(h, b->pointer, sizeof(Record))) return nullptr;
  // Keeps a record of another kind from being read with the wrong layout; the test before it makes
  // these four bytes readable.
  return std::memcmp(b->pointer, eye, 4) == 0 ? static_cast<const Record*>(b->pointer) : nullptr;
}

}  // namespace

bool Dumper::clusterMatches(const char* cluster) const {
  return (b_->filters & rfdF_CLUSTER) == 0 || matches(b_->cluster, cluster, kNameLength);
}

// With the cluster filter on, an object shows only when one of its cluster records matches.
bool Dumper::clusterShown(const uint8_t* record) const {
  // Without the filter an object that has no cluster records is still shown; with it, such an
  // object is hidden.
  if ((b_->filters & rfdF_CLUSTER) == 0) return true;
  bool shown = false;
  walkClusters(h_, record, [&](const ClusterRecord* c) { shown = shown || clusterMatches(c->cluster); });
  return shown;
}

void Dumper::clusters(const uint8_t* record, const FlagName* names, size_t count) {
  if ((b_->detail & rfdD_CLUSTER) == 0) return;
  walkClusters(h_, record, [&](const ClusterRecord* c) {
    if (!clusterMatches(c->cluster)) return;
    p_.line(" Cluster(%.48s) %sSeq(%d)\n", c->cluster, statusWords(load(c->status)).c_str(),
            int(c->seq));
    // Next is the stored link, relative to this record and printed unsigned, not an offset in the
    // cache: a link of -32 shows as FFFFFFE0.
    if (b_->detail & rfdD_OFFSETS)
      p_.line("  @%-8X Next(%-8X)\n", offsetOf(h_, c), uint32_t(c->next));
    if (b_->detail & rfdD_TIMES)
      p_.line("  Exp(%s) Upd(%s)\n", timeText(c->exp).c_str(), timeText(c->upd).c_str());
    if (b_->detail & rfdD_FLAGS) flagLine(p_, load(c->flags), names, count);
  });
}

void Dumper::queue(const ClqRecord* q) {
  const auto* record = reinterpret_cast<const uint8_t*>(q);
  const uint8_t* object = record - sizeof(ClqHeader);
  // The order matters: the record must be known to lie whole in the cache before its cluster link
  // is read. The header in front is included, as the state line reads it.
  if (!wholeAt(h_, object, sizeof(ClqHeader) + sizeof *q) || !clusterShown(record)) return;
  // The filters add up, and a queue must pass each one that is on. The channel and active filters
  // have no effect on queues.
  if ((b_->filters & rfdF_QMNAME) && !matches(b_->qmgrName, q->qmgrName, kNameLength)) return;
  if ((b_->filters & rfdF_UUID) && !matches(b_->identifier, q->uuid, kNameLength)) return;
  if ((b_->filters & rfdF_QUEUE) && !matches(b_->queue, q->name, kNameLength)) return;
  static const char* const kTypes[] = {nullptr, "QLOCAL", "QALIAS", "QREMOTE", "QMGR_ALIAS"};
  char type[16];
  // The range test guards the array index; a type of 7 is shown as Q?[7].
  if (q->queueType >= 1 && q->queueType <= 4) std::snprintf(type, sizeof type, "%s", kTypes[q->queueType]);
  else std::snprintf(type, sizeof type, "Q?[%d]", int(q->queueType));
  p_.line("%s(%.48s) %sSeq(%d)\n", type, q->name, statusWords(load(q->status)).c_str(), int(q->seq));
  uint32_t d = b_->detail;
  const auto* header = reinterpret_cast<const ClqHeader*>(object);
  int32_t clusters = load(q->clusters);
  if (d & rfdD_OFFSETS)
    p_.line(" @%-8X Clusters @%-8X\n", offsetOf(h_, q), offsetOf(h_, relative(h_, q, clusters)));
  if (d & rfdD_DESCRIPTION) p_.line(" QDesc(%.64s)\n", q->description);
  if (d & rfdD_UUID) p_.line(" UUID(%.48s)\n", q->uuid);
  if (d & rfdD_ATTRIBUTES)
    p_.line(" DefBind(%d) DefPersistence(%d) DefPriority(%d) InhibitPut(%d)\n", int(q->defBind),
            int(q->defPersistence), int(q->defPriority), int(q->inhibitPut));
  if (d & rfdD_FLAGS) flagLine(p_, q->flags, kQueueFlags, std::size(kQueueFlags));
  if (d & rfdD_STATE)
    p_.line("%s Prev(%-8X) Next(%-8X) Ascii(%-8X) Qmgr(%-8X)\n",
            stateLine(object, header->flags).c_str(), header->prev, header->next, header->ascii,
            header->qmgr);
  // The local variable clusters hides the method of that name, hence this->.
  this->clusters(record, kQueueFlags, std::size(kQueueFlags));
}

void Dumper::qmgr(const ClqmgrRecord* m) {
  const auto* record = reinterpret_cast<const uint8_t*>(m);
  const uint8_t* object = record - sizeof(ClqmgrHeader);
  if (!wholeAt(h_, object, sizeof(ClqmgrHeader) + sizeof *m) || !clusterShown(record)) return;
  const char* channel = reinterpret_cast<const char*>(m->channel);
  if ((b_->filters & rfdF_QMNAME) && !matches(b_->qmgrName, m->qmgrName, kNameLength)) return;
  if ((b_->filters & rfdF_UUID) && !matches(b_->identifier, m->uuid, kNameLength)) return;
  if ((b_->filters & rfdF_CHANNEL) && !matches(b_->channel, channel, kChannelNameLength)) return;
  // Read once, so that the active filter and the printed text agree even if the channel changes
  // state meanwhile. State 0 is the inactive one that the filter hides.
  uint32_t state = load(m->channelState);
  if ((b_->filters & rfdF_ACTIVE) && state == 0) return;
  uint32_t d = b_->detail;
  // The status words go on the queue-manager line, or on the channel line when names are off; with
  // both off they are not shown.
  std::string words = statusWords(load(m->status));
  if (d & rfdD_FLAGS) flagLine(p_, m->flags, kQmgrFlags, std::size(kQmgrFlags));
  if (d & rfdD_QMNAME) p_.line("Qm(%.48s) %sSeq(%d)\n", m->qmgrName, words.c_str(), int(m->seq));
  if (d & rfdD_CHANNEL) {
    const char* text = channelStateText(state);
    char unknown[32];
    if (text == nullptr) {
      std::snprintf(unknown, sizeof unknown, "Unknown(%ld)", long(state));
      text = unknown;
    }
    p_.line(" Channel(%.20s) %s ChlSeq(%ld) %s\n", channel, text, long(load(m->chlSeq)),
            (d & rfdD_QMNAME) ? "" : words.c_str());
  }
  const auto* header = reinterpret_cast<const ClqmgrHeader*>(object);
  if (d & rfdD_OFFSETS)
    p_.line(" @%-8X Clusters @%-8X\n", offsetOf(h_, m),
            offsetOf(h_, relative(h_, m, load(m->clusters))));
  // The description lies 32 bytes behind the start of the channel definition, whose first 20
  // characters are the channel name.
  if (d & rfdD_DESCRIPTION) p_.line(" Desc(%.64s)\n", channel + 32);
  if (d & rfdD_UUID) p_.line(" UUID(%.48s)\n", m->uuid);
  if (d & rfdD_STATE)
    p_.line("%s Prev(%-8X) nQmgr(%-8X) nUUID(%-8X) nCh(%-8X) Ascii(%-8X)\n",
            stateLine(object, header->flags).c_str(), header->prev, header->nQmgr, header->nUuid,
            header->nCh, header->ascii);
  clusters(record, kQmgrFlags, std::size(kQmgrFlags));
}

void Dumper::subscription(const ClsubRecord* s) {
  const uint8_t* object = reinterpret_cast<const uint8_t*>(s) - sizeof(ClsubHeader);
  if (!wholeAt(h_, object, sizeof(ClsubHeader) + sizeof *s)) return;
  // A subscription carries its cluster name in the record itself, so there is no chain to walk. Of
  // the other filters just the UUID one applies to it.
  if (!clusterMatches(s->cluster)) return;
  if ((b_->filters & rfdF_UUID) && !matches(b_->identifier, s->uuid, kNameLength)) return;
  char kind[32] = {};
  // Table order settles it when several bits are set: flags of 0x24 give Q, not No Ack. Flags of
  // 0x1 match none and are shown as Unknown(0x1).
  for (const FlagName& k : kSubscriptionKinds) {
    if ((s->flags & k.bit) == 0) continue;
    std::snprintf(kind, sizeof kind, "%s", k.name);
    break;
  }
  if (kind[0] == '\0') std::snprintf(kind, sizeof kind, "  Unknown(0x%X)", unsigned(s->flags));
  p_.line("%s(%.48s) %sSeq(%d)\n", kind, s->name, statusWords(load(s->status), false).c_str(),
          int(s->seq));
  uint32_t d = b_->detail;
  if (d & rfdD_CLUSTER) p_.line(" Cluster(%.48s)\n", s->cluster);
  if (d & rfdD_UUID) p_.line(" UUID(%.48s)\n", s->uuid);
  if (d & rfdD_TIMES)
    p_.line(" SubID(%-8X %-8X)\n  Exp(%s) Upd(%s)\n", s->subId[0], s->subId[1],
            timeText(s->exp).c_str(), timeText(s->upd).c_str());
  if (d & rfdD_FLAGS) flagLine(p_, s->flags, kSubscriptionFlags, std::size(kSubscriptionFlags));
}

void Dumper::any(const void* record) {
  // Checks just the eye-catcher's four bytes; the method chosen then checks the full length of its
  // kind. A record with another eye-catcher is passed over without a line.
  if (!wholeAt(h_, record, 4)) return;
  if (std::memcmp(record, "WQR ", 4) == 0) queue(static_cast<const ClqRecord*>(record));
  else if (std::memcmp(record, "WDR ", 4) == 0) qmgr(static_cast<const ClqmgrRecord*>(record));
  else if (std::memcmp(record, "RFSB", 4) == 0) subscription(static_cast<const ClsubRecord*>(record));
}

// The enumerations run each dump outside their query, on a registered object.
xecReturnCode enumerate(RFDB* b) {
  switch (b->command) {
    case rfdENUM_CLQ: return rfxEnumCLQ(b->context, b->cache, b->flagMask, dumpEach, b, 0);
    case rfdENUM_CLSUB: return rfxEnumCLSUB(b->context, b->cache, b->flagMask, dumpEach, b, 0);
    default: return rfxEnumCLQMGR(b->context, b->cache, b->flagMask, dumpEach, b, 0);
  }
}

xecReturnCode dumpOne(RFDB* b) {
  Printer p(b);
  Dumper d(b, p);
  // A pointer that is null, outside the cache or at another kind of record prints nothing, and the
  // command still returns 0.
  if (b->command == rfdDUMP_CLQ) {
    if (const auto* q = recordAt<ClqRecord>(b, "WQR ")) d.queue(q);
  } else if (b->command == rfdDUMP_CLSUB) {
    if (const auto* s = recordAt<ClsubRecord>(b, "RFSB")) d.subscription(s);
  } else if (const auto* m = recordAt<ClqmgrRecord>(b, "WDR ")) {
    d.qmgr(m);
  }
  return 0;
}

// Bucket by bucket, every object whatever its status; the lines of a bucket are formatted
// inside a query and printed after it.
xecReturnCode dumpAll(RFDB* b) {
  CacheHandle& h = *static_cast<CacheHandle*>(b->cache);
  for (const TableView& t : kTableViews) {
    // The counted mark is not consulted here, so a queue manager linked by name, identifier and
    // channel is dumped once for each of the three tables.
    for (uint32_t i = 0; bucketWord(h, t, i) != nullptr; ++i) {
      // A new printer and query for each bucket keep the queries short. The printer must be
      // declared first: its destructor writes the held lines and so runs last, after the query has
      // been left.
      Printer p(b);
      p.hold();
      QueryScope query(b->context, h);
      Dumper d(b, p);
      walkBucket(h, t, i, [&](uint8_t* object) { d.any(recordOf(object, t.chain)); });
      query.leave();
    }
  }
  return 0;
}

}  // namespace xk::cache::dump
