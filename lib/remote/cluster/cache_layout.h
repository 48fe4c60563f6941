/* Internal header of the cluster cache (also for the repository process and the dump tool):
 * the records of the shared set "VDXRFNCA" and of the repository queue's entries.
 *
 * Every word is 32-bit in this machine's byte order; links are byte offsets from the cache
 * header (0 none), except the self-relative cluster links, which are signed. Words that other
 * processes change while readers look (flags, Queries, status, channel state, ChlSeq) are
 * reached through std::atomic_ref (cache_access.h). */
#ifndef XK_REMOTE_CACHE_LAYOUT_H
#define XK_REMOTE_CACHE_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

namespace xk::cache {

constexpr char kSetName[] = "VDXRFNCA";

// Header flags.
enum : uint32_t {
  kRestoring = 0x01,
  kDebugPrint = 0x02,
  kReady = 0x04,
  kCollecting = 0x08,
  kRestored = 0x20,
};

// The five hash tables, in the order of their words in the header.
enum Table : uint32_t { kClq = 0, kClqmByName = 1, kClqmById = 2, kClqmByChannel = 3, kClsub = 4 };
constexpr uint32_t kTables = 5;

struct CacheHeader {
  uint32_t flags;
  uint32_t size;          // bytes from the header to the end of the usable space
  uint32_t highWater;     // first byte never handed out
  uint32_t localSeq;      // largest sequence number of a local object
  uint32_t chlSeq;        // channel sequence counter of workload choice
  uint32_t buckets[kTables];
  uint32_t firstBucket[kTables];
  uint32_t clqNames;      // name lists
  uint32_t clqmgrNames;
  uint32_t clsubNames;
  uint32_t registrations; // chain of registration areas
  uint32_t freeByAddress;
  uint32_t freeBySize;
  uint32_t collector;     // process id of a running collection (reserved word of the layout)
  // the bucket array follows
};
static_assert(sizeof(CacheHeader) == 88 && offsetof(CacheHeader, buckets) == 20 &&
              offsetof(CacheHeader, firstBucket) == 40 && offsetof(CacheHeader, clqNames) == 60 &&
              offsetof(CacheHeader, registrations) == 72 &&
              offsetof(CacheHeader, freeBySize) == 80);

// The header of a new cache of size bytes with buckets buckets in each table: what the creator
// of the set writes before anyone attaches (the set is zeroed, the buckets with it).
inline void initHeader(CacheHeader* c, uint32_t size, uint32_t buckets) {
  *c = CacheHeader{};
  c->size = size;
  for (uint32_t t = 0; t < kTables; ++t) {
    c->buckets[t] = buckets;
    c->firstBucket[t] = t * buckets;
  }
  c->highWater = uint32_t(sizeof(CacheHeader) + 4 * kTables * buckets);
}

// A free area: its length word, then the two links in its first data words.
struct FreeArea {
  uint32_t length;
  uint32_t nextByAddress;
  uint32_t nextBySize;
};
static_assert(sizeof(FreeArea) == 12);
constexpr uint32_t kMinAreaData = 8;   // room for the two links of a freed area
constexpr uint32_t kCutSlack = 100;    // an area is cut only when more than this is left

// Registration area: header words, then Size body words.
struct RegistrationArea {
  uint32_t pid;
  uint32_t next;
  uint32_t queries;
  uint32_t noRegs;
  uint32_t maxRegs;
  uint32_t size;
  uint32_t freeHandles;
  int32_t body[1];
};
static_assert(offsetof(RegistrationArea, body) == 28);
constexpr uint32_t kRegistrationHeaderBytes = 28;
constexpr uint32_t kNewRegistrationWords = 64;
constexpr uint32_t kNewRegistrationMaxRegs = 52;

// A set descriptor's words; descriptor k (k <= -1) sits at body words Size + 4k.
struct SetDescriptor {
  int32_t start;
  int32_t end;
  int32_t next;
  int32_t prev;
};
enum : int32_t { kQuerySets = -1, kKeptEntries = -2, kFreeDescriptors = -3, kFirstSet = -4 };

// Object and cluster status words.
enum : uint32_t { kLive = 1, kChanged = 2, kRemoved = 4, kDeleted = 8, kStatusBits = 0xF };
inline bool isGone(uint32_t status) { return (status & (kChanged | kRemoved)) != 0; }

constexpr uint32_t kMessageIdLength = 24;
constexpr uint32_t kNameLength = 48;
constexpr uint32_t kChannelNameLength = 20;

struct ClqHeader {
  uint32_t flags;  // 0x1: restored from a checkpoint record
  uint8_t messageId[kMessageIdLength];
  uint32_t prev;
  uint32_t next;
  uint32_t ascii;
  uint32_t qmgr;
};
static_assert(sizeof(ClqHeader) == 44);

struct ClqRecord {
  char eye[4];  // "WQR "
  uint32_t version;
  uint32_t lengthWord;  // 200
  uint32_t flags;
  char name[kNameLength];
  char uuid[kNameLength];
  int32_t clusters;  // first cluster record, relative to the record
  uint32_t queueType;
  char description[64];
  uint32_t defBind;
  uint32_t defPersistence;
  uint32_t defPriority;
  uint32_t inhibitPut;
  char qmgrName[kNameLength];
  uint32_t seq;
  uint8_t other[28];
  uint32_t status;
};
static_assert(sizeof(ClqRecord) == 284 && offsetof(ClqRecord, clusters) == 112 &&
              offsetof(ClqRecord, qmgrName) == 200 && offsetof(ClqRecord, status) == 280);
constexpr uint32_t kClqLengthWord = 200;
enum : uint32_t { kClqLocal = 0x1, kClqRefresh = 0x2, kClqQmgrAlias = 0x4, kNotReconciled = 0x80000000 };
constexpr uint32_t kQmgrAliasType = 4;

struct ClqmgrHeader {
  uint32_t flags;
  uint8_t messageId[kMessageIdLength];
  uint32_t prev;
  uint32_t nQmgr;
  uint32_t nUuid;
  uint32_t nCh;
  uint32_t ascii;
};
static_assert(sizeof(ClqmgrHeader) == 48);

// The fixed part of a cluster-queue-manager record; the exit lists follow at 1944.
struct ClqmgrRecord {
  char eye[4];  // "WDR "
  uint32_t version;
  uint32_t lengthWord;  // 124
  uint32_t flags;
  char uuid[kNameLength];
  char qmgrName[kNameLength];
  int32_t clusters;
  uint32_t channelState;
  uint32_t channelOffset;  // 164
  uint32_t chlSeq;
  uint32_t seq;
  uint8_t other[28];
  uint32_t status;
  uint8_t channel[1780];  // the internal channel definition record
};
static_assert(sizeof(ClqmgrRecord) == 1944 && offsetof(ClqmgrRecord, clusters) == 112 &&
              offsetof(ClqmgrRecord, chlSeq) == 124 && offsetof(ClqmgrRecord, status) == 160 &&
              offsetof(ClqmgrRecord, channel) == 164);
constexpr uint32_t kClqmgrLengthWord = 124;
constexpr uint32_t kClqmgrFixedLength = 1944;
constexpr uint32_t kChannelOffset = 164;
constexpr uint32_t kShortConnameAt = 356;   // within the record
constexpr uint32_t kConnameAt = 1188;
constexpr uint32_t kExitListsLengthAt = 1820;
constexpr uint32_t kMaxExitListsLength = 10000;
enum : uint32_t {
  kQmgrLocal = 0x1,
  kClusrcvrDef = 0x4,
  kClussdrDef = 0x8,
  kClussdrAuto = 0x10,
  kInUse = 0x40,
  kTbd = 0x800,
};

struct ClusterRecord {
  char cluster[kNameLength];
  int32_t next;  // relative to this record, 0 at the end
  uint32_t flags;
  uint32_t seq;
  uint32_t upd;
  uint32_t exp;
  uint8_t other[56];
  uint32_t status;
  uint8_t tail[104];
};
static_assert(sizeof(ClusterRecord) == 232 && offsetof(ClusterRecord, status) == 124);

struct ClsubHeader {
  uint32_t flags;
  uint8_t messageId[kMessageIdLength];
  uint32_t next;
  uint32_t ascii;
};
static_assert(sizeof(ClsubHeader) == 36);

struct ClsubRecord {
  char eye[4];  // "RFSB"
  uint32_t version;
  uint32_t length;
  uint32_t flags;
  char name[kNameLength];
  char uuid[kNameLength];
  char cluster[kNameLength];
  uint32_t seq;
  uint32_t upd;
  uint32_t exp;
  uint32_t subId[2];
  uint32_t status;
};
static_assert(sizeof(ClsubRecord) == 184 && offsetof(ClsubRecord, status) == 180);
constexpr uint32_t kClsubSameFlags = 0x1C;

// An entry of a checkpoint or object record on the repository queue.
struct EntryHeader {
  uint16_t length;  // including these 4 bytes
  char action;
  uint8_t zero;
};
static_assert(sizeof(EntryHeader) == 4);
constexpr uint32_t kEntryLimit = 65536;  // an entry is shorter than this

}  // namespace xk::cache

#endif
