// The dump engine of the cluster cache's diagnostic tool: object dumps under the tool's
// filters and detail flags, and the editors of both. It reads the cache as it is (half-made
// objects may show), changes nothing, and never holds a query while it asks a question.
#include "repository_dump.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cache_chains.h"
#include "cache_internal.h"
#include "channel_context.h"
#include "cluster_cache.h"
#include "storage.h"
#include "xkm.h"

namespace xk::cache {
namespace {

struct FlagName {
  uint32_t bit;
  const char* name;
};
constexpr FlagName kQueueFlags[] = {
    {0x1, "Local "}, {0x80000000u, "Not Reconciled "}, {0x4, "QMGR_ALIAS "}, {0x2, "Refresh "}};
constexpr FlagName kQmgrFlags[] = {
    {0x1, "Local "},         {0x2, "Repos "},   {0x4, "CLUSRCVR Def "}, {0x8, "CLUSSDR Def "},
    {0x10, "CLUSSDR Auto "}, {0x20, "Joined "}, {0x80000000u, "Not Reconciled "},
    {0x40, "InUse "},        {0x80, "Duplicate "}, {0x100, "Unmerged "}, {0x200, "Refresh "},
    {0x400, "AwaitsRepos "}, {0x800, "TBD "}};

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

class Printer {
 public:
  explicit Printer(RFDB* b) : b_(b) {}
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    b_->print(b_, text, nullptr, 0);
  }
  // The answer to a question; empty when there is none.
  std::string ask(const char* question) {
    char reply[256] = {};
    b_->print(b_, question, reply, sizeof reply);
    reply[sizeof reply - 1] = '\0';
    std::string s(reply);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  RFDB* b_;
};

std::string statusWords(uint32_t status, bool withLive = true) {
  std::string s;
  if (withLive && (status & kLive)) s += "Live    ";
  if (status & kRemoved) s += "Removed ";
  if (status & kChanged) s += "Changed ";
  if (status & kDeleted) s += "Deleted ";
  return s;
}

template <size_t N>
void flagLine(Printer& p, uint32_t flags, const FlagName (&names)[N]) {
  if (flags == 0) return;
  std::string s = "  Flags(";
  for (const FlagName& f : names)
    if (flags & f.bit) s += f.name;
  p.line("%s)\n", s.c_str());
}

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

std::string timeText(uint32_t t) {
  time_t when = time_t(t);
  struct tm utc {};
  char text[64] = {};
  if (gmtime_r(&when, &utc) != nullptr) std::strftime(text, sizeof text, "%c", &utc);
  return text;
}

bool matches(const RFDFILTER& f, const char* value, uint32_t width) {
  uint32_t n = f.length < width ? f.length : width;
  return std::memcmp(f.value, value, n) == 0;
}

class Dumper {
 public:
  explicit Dumper(RFDB* b) : b_(b), h_(*handleOf(b->cache)), p_(b) {}

  void queue(const ClqRecord* q) {
    if (!clusterShown(q)) return;
    if ((b_->filters & rfdF_QMNAME) && !matches(b_->qmgrName, q->qmgrName, kNameLength)) return;
    if ((b_->filters & rfdF_UUID) && !matches(b_->identifier, q->uuid, kNameLength)) return;
    if ((b_->filters & rfdF_QUEUE) && !matches(b_->queue, q->name, kNameLength)) return;
    static const char* const kTypes[] = {nullptr, "QLOCAL", "QALIAS", "QREMOTE", "QMGR_ALIAS"};
    char type[16];
    if (q->queueType >= 1 && q->queueType <= 4) std::snprintf(type, sizeof type, "%s", kTypes[q->queueType]);
    else std::snprintf(type, sizeof type, "Q?[%d]", int(q->queueType));
    p_.line("%s(%.48s) %sSeq(%d)\n", type, q->name, statusWords(load(q->status)).c_str(), int(q->seq));
    uint32_t d = b_->detail;
    const auto* object = reinterpret_cast<const uint8_t*>(q) - sizeof(ClqHeader);
    const auto* header = reinterpret_cast<const ClqHeader*>(object);
    if (d & rfdD_OFFSETS) p_.line(" @%-8X Clusters @%-8X\n", offsetOf(h_, q), clusterOffset(q));
    if (d & rfdD_DESCRIPTION) p_.line(" QDesc(%.64s)\n", q->description);
    if (d & rfdD_UUID) p_.line(" UUID(%.48s)\n", q->uuid);
    if (d & rfdD_ATTRIBUTES)
      p_.line(" DefBind(%d) DefPersistence(%d) DefPriority(%d) InhibitPut(%d)\n", int(q->defBind),
              int(q->defPersistence), int(q->defPriority), int(q->inhibitPut));
    if (d & rfdD_FLAGS) flagLine(p_, q->flags, kQueueFlags);
    if (d & rfdD_STATE)
      p_.line("%s Prev(%-8X) Next(%-8X) Ascii(%-8X) Qmgr(%-8X)\n",
              stateLine(object, header->flags).c_str(), header->prev, header->next, header->ascii,
              header->qmgr);
    clusters(q, kQueueFlags);
  }

  void qmgr(const ClqmgrRecord* m) {
    if (!clusterShown(m)) return;
    const char* channel = reinterpret_cast<const char*>(m->channel);
    if ((b_->filters & rfdF_QMNAME) && !matches(b_->qmgrName, m->qmgrName, kNameLength)) return;
    if ((b_->filters & rfdF_UUID) && !matches(b_->identifier, m->uuid, kNameLength)) return;
    if ((b_->filters & rfdF_CHANNEL) && !matches(b_->channel, channel, kChannelNameLength)) return;
    uint32_t state = load(m->channelState);
    if ((b_->filters & rfdF_ACTIVE) && state == 0) return;
    uint32_t d = b_->detail;
    std::string words = statusWords(load(m->status));
    if (d & rfdD_FLAGS) flagLine(p_, m->flags, kQmgrFlags);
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
    const auto* object = reinterpret_cast<const uint8_t*>(m) - sizeof(ClqmgrHeader);
    const auto* header = reinterpret_cast<const ClqmgrHeader*>(object);
    if (d & rfdD_OFFSETS) p_.line(" @%-8X Clusters @%-8X\n", offsetOf(h_, m), clusterOffset(m));
    if (d & rfdD_DESCRIPTION) p_.line(" Desc(%.64s)\n", channel + 32);
    if (d & rfdD_UUID) p_.line(" UUID(%.48s)\n", m->uuid);
    if (d & rfdD_STATE)
      p_.line("%s Prev(%-8X) nQmgr(%-8X) nUUID(%-8X) nCh(%-8X) Ascii(%-8X)\n",
              stateLine(object, header->flags).c_str(), header->prev, header->nQmgr,
              header->nUuid, header->nCh, header->ascii);
    clusters(m, kQmgrFlags);
  }

 private:
  template <class Record>
  ClusterRecord* first(const Record* r) {
    return reinterpret_cast<ClusterRecord*>(relative(h_, r, load(r->clusters)));
  }
  ClusterRecord* next(const ClusterRecord* c) {
    return reinterpret_cast<ClusterRecord*>(relative(h_, c, load(c->next)));
  }
  template <class Record>
  uint32_t clusterOffset(const Record* r) {
    return offsetOf(h_, first(r));
  }
  bool clusterMatches(const ClusterRecord* c) {
    return (b_->filters & rfdF_CLUSTER) == 0 || matches(b_->cluster, c->cluster, kNameLength);
  }
  // With the cluster filter on, an object shows only when one of its cluster records matches.
  template <class Record>
  bool clusterShown(const Record* r) {
    if ((b_->filters & rfdF_CLUSTER) == 0) return true;
    uint32_t n = 0;
    for (ClusterRecord* c = first(r); c != nullptr && n < chainLimit(h_); c = next(c), ++n)
      if (clusterMatches(c)) return true;
    return false;
  }
  template <class Record, size_t N>
  void clusters(const Record* r, const FlagName (&names)[N]) {
    if ((b_->detail & rfdD_CLUSTER) == 0) return;
    uint32_t n = 0;
    for (ClusterRecord* c = first(r); c != nullptr && n < chainLimit(h_); c = next(c), ++n) {
      if (!clusterMatches(c)) continue;
      p_.line(" Cluster(%.48s) %sSeq(%d)\n", c->cluster, statusWords(load(c->status)).c_str(),
              int(c->seq));
      if (b_->detail & rfdD_OFFSETS) p_.line("  @%-8X Next(%-8X)\n", offsetOf(h_, c), uint32_t(c->next));
      if (b_->detail & rfdD_TIMES)
        p_.line("  Exp(%s) Upd(%s)\n", timeText(c->exp).c_str(), timeText(c->upd).c_str());
      if (b_->detail & rfdD_FLAGS) flagLine(p_, load(c->flags), names);
    }
  }

  RFDB* b_;
  CacheHandle& h_;
  Printer p_;
};

xecReturnCode dumpEach(RWRK*, void* record, void* argument) {
  auto* b = static_cast<RFDB*>(argument);
  const char* eye = static_cast<const char*>(record);
  Dumper d(b);
  if (std::memcmp(eye, "WQR ", 4) == 0) d.queue(static_cast<const ClqRecord*>(record));
  else if (std::memcmp(eye, "WDR ", 4) == 0) d.qmgr(static_cast<const ClqmgrRecord*>(record));
  return 0;
}

// The single dumps take the tool's pointer only when it lies in the cache.
template <class Record>
const Record* recordAt(RFDB* b, const char* eye) {
  CacheHandle& h = *handleOf(b->cache);
  if (b->pointer == nullptr || !inCache(h, b->pointer, sizeof(Record))) return nullptr;
  return std::memcmp(b->pointer, eye, 4) == 0 ? static_cast<const Record*>(b->pointer) : nullptr;
}

struct FilterField {
  char letter;
  uint32_t bit;
  const char* name;
  RFDFILTER RFDB::*field;
  uint32_t width;
};
constexpr FilterField kFilterFields[] = {
    {'m', rfdF_QMNAME, "QMName", &RFDB::qmgrName, 48}, {'q', rfdF_QUEUE, "Queue", &RFDB::queue, 48},
    {'c', rfdF_CHANNEL, "Channel", &RFDB::channel, 20}, {'u', rfdF_UUID, "UUID", &RFDB::identifier, 48},
    {'l', rfdF_CLUSTER, "Cluster", &RFDB::cluster, 48}};

void setFilter(Printer& p, RFDB* b, const FilterField& f) {
  char question[128];
  RFDFILTER& filter = b->*f.field;
  std::snprintf(question, sizeof question, "Enter new %s filter [%.48s]\n", f.name, filter.value);
  std::string answer = p.ask(question);
  if (answer.empty()) return;
  size_t star = answer.find('*');
  filter.length = star == std::string::npos ? f.width : uint32_t(star < f.width ? star : f.width);
  if (star != std::string::npos) answer.resize(star);
  std::memset(filter.value, ' ', sizeof filter.value);
  std::memcpy(filter.value, answer.data(), answer.size() < f.width ? answer.size() : f.width);
}

void editFilters(RFDB* b) {
  Printer p(b);
  for (;;) {
    auto on = [&](uint32_t bit) { return (b->filters & bit) ? "On " : "Off"; };
    p.line("m/M) %s QMName  [%.48s]\n", on(rfdF_QMNAME), b->qmgrName.value);
    p.line("q/Q) %s Queue   [%.48s]\n", on(rfdF_QUEUE), b->queue.value);
    p.line("c/C) %s Channel [%.20s]\n", on(rfdF_CHANNEL), b->channel.value);
    p.line("u/U) %s UUID    [%.48s]\n", on(rfdF_UUID), b->identifier.value);
    p.line("l/L) %s Cluster [%.48s]\n", on(rfdF_CLUSTER), b->cluster.value);
    p.line("a/A) %s Active Channels\n", on(rfdF_ACTIVE));
    p.line("<  ) All filters off\n");
    std::string answer = p.ask("Enter option character  (lowercase = off,uppercase = on)");
    if (answer.empty()) return;
    for (char ch : answer) {
      if (ch == '<') b->filters = 0;
      char lower = char(std::tolower(static_cast<unsigned char>(ch)));
      bool set = std::isupper(static_cast<unsigned char>(ch)) != 0;
      if (lower == 'a') b->filters = set ? (b->filters | rfdF_ACTIVE) : (b->filters & ~uint32_t(rfdF_ACTIVE));
      for (const FilterField& f : kFilterFields) {
        if (f.letter != lower) continue;
        if (!set) {
          b->filters &= ~f.bit;
          continue;
        }
        b->filters |= f.bit;
        setFilter(p, b, f);
      }
    }
  }
}

void editDetail(RFDB* b) {
  struct Line {
    char letter;
    uint32_t bit;
    const char* label;
  } lines[] = {{'m', rfdD_QMNAME, "QMName        "}, {'q', rfdD_QUEUE, "Queue         "},
               {'c', rfdD_CHANNEL, "Channel       "}, {'s', rfdD_STATE, "State         "},
               {'l', rfdD_CLUSTER, "Cluster Info  "}, {'f', rfdD_FLAGS, "Flags         "},
               {'u', rfdD_UUID, "UUID          "}, {'o', rfdD_OFFSETS, "Offsets       "},
               {'a', rfdD_ATTRIBUTES, "Attributes    "}, {'d', rfdD_DESCRIPTION, "Description   "},
               {'t', rfdD_TIMES, "Times         "}};
  constexpr uint32_t kAll = 0x7FF;
  Printer p(b);
  for (;;) {
    for (const Line& l : lines)
      p.line("%c/%c) %s %s\n", l.letter, char(std::toupper(l.letter)), l.label,
             (b->detail & l.bit) ? "On" : "Off");
    // "All options" shows whether every line is on.
    p.line("</>) All options    %s\n", (b->detail & kAll) == kAll ? "On" : "Off");
    std::string answer = p.ask("Enter option character  (lowercase = off,uppercase = on)");
    if (answer.empty()) return;
    for (char ch : answer) {
      if (ch == '<') b->detail = 0;
      if (ch == '>') b->detail = kAll;
      for (const Line& l : lines) {
        if (l.letter == ch) b->detail &= ~l.bit;
        if (char(std::toupper(l.letter)) == ch) b->detail |= l.bit;
      }
    }
  }
}

// Connects to the queue manager that the block names (unless connected) and attaches to its
// cache without force, in a channel context made once.
xecReturnCode connect(RFDB* b) {
  Printer p(b);
  const char* name = static_cast<const char*>(b->pointer);
  int32_t cc = 0;
  int32_t reason = 0;
  if (b->hconn == -1) {
    char qmgr[48];
    std::memset(qmgr, ' ', sizeof qmgr);
    if (name != nullptr) std::memcpy(qmgr, name, strnlen(name, sizeof qmgr));
    zrtXKCONN(qmgr, &b->hconn, &cc, &reason);
    if (cc == XKCC_FAILED) {
      b->hconn = -1;
      p.line("XKCONN to Queue Manager '%.48s' failed. Reason=%d\n", qmgr, int(reason));
      return xecReturnCode(reason);
    }
  }
  if (b->context == nullptr) {
    void* mem = nullptr;
    if (xcsGetMem(fn::rfxConnectCache, sizeof(RWRK), 0, &mem) != 0) {
      p.line("Storage not available.");
      return XKRC_STORAGE_NOT_AVAILABLE;
    }
    b->context = static_cast<RWRK*>(mem);
  }
  RWRK* ctx = b->context;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(ctx->errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  std::memset(ctx->qmgrName, ' ', sizeof ctx->qmgrName);
  if (name != nullptr) std::memcpy(ctx->qmgrName, name, strnlen(name, sizeof ctx->qmgrName));
  ctx->connectionHandle = b->hconn;
  ctx->config.loaded = 0;
  lpiQueryHpool(b->hconn, &ctx->subpool, &cc, &reason);
  if (cc == XKCC_FAILED) {
    p.line("Failed to access subppool. Reason=%d\n", int(reason));
    return xecReturnCode(reason);
  }
  xecReturnCode rc = rfxConnectCache(ctx, &b->cache, 0);
  if (rc != 0) {
    b->cache = nullptr;
    p.line("Failed to access repository. Reason=%d\n", int(rc));
  }
  return rc;
}

xecReturnCode disconnect(RFDB* b) {
  if (b->cache != nullptr) rfxDisconnectCache(b->context, b->cache);
  b->cache = nullptr;
  if (b->hconn != -1) {
    int32_t cc = 0;
    int32_t reason = 0;
    XKDISC(&b->hconn, &cc, &reason);
    b->hconn = -1;
  }
  if (b->context != nullptr) xcsFreeMem(component::kRemoteQueueProcessor, b->context);
  b->context = nullptr;
  return 0;
}

}  // namespace
}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfdRepository(RFDB* block) {
  Printer p(block);
  if (block->version != 1) {
    p.line("Command Version not supported.");
    return 0;
  }
  bool needsCache = block->command == rfdENUM_CLQ || block->command == rfdENUM_CLQMGR ||
                    block->command == rfdDUMP_CLQ || block->command == rfdDUMP_CLQMGR;
  if (needsCache && block->cache == nullptr) return 0;
  switch (block->command) {
    case rfdCONNECT:
      return connect(block);
    case rfdDISCONNECT:
      return disconnect(block);
    case rfdENUM_CLQ:
      return rfxEnumCLQ(block->context, block->cache, block->flagMask, dumpEach, block, 0);
    case rfdENUM_CLQMGR:
      return rfxEnumCLQMGR(block->context, block->cache, block->flagMask, dumpEach, block, 0);
    case rfdDUMP_CLQ:
      if (const ClqRecord* q = recordAt<ClqRecord>(block, "WQR ")) Dumper(block).queue(q);
      return 0;
    case rfdDUMP_CLQMGR:
      if (const ClqmgrRecord* m = recordAt<ClqmgrRecord>(block, "WDR ")) Dumper(block).qmgr(m);
      return 0;
    case rfdSET_FILTERS:
      editFilters(block);
      return 0;
    case rfdSET_DETAIL:
      editDetail(block);
      return 0;
    default:
      p.line("Command not supported.");
      return 0;
  }
}

XCS_END_C
