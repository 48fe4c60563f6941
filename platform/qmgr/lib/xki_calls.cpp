// The queuing calls of libxkm: each checks the caller's records within their versions, sends
// one request to the daemon and copies the results back into the caller's records. Opens,
// puts and closes of the queues of a queue manager's cluster take the cluster path.
#include <algorithm>
#include <cstring>

#include "client_connection.h"
#include "cluster_queues.h"
#include "names.h"
#include "queue_calls.h"
#include "xkm.h"
#include "byte_codec.h"
#include "cs_types.h"

using namespace xkqm;

namespace {

// Turns queuing calls into request frames, a verb followed by its fields in a fixed order, passes
// them to callQmgr and unpacks the reply. The extern "C" entry points first sort out cluster
// queues and handles, then use the xkqm functions or build the frame themselves. A bad record is
// refused with a completion code and reason before anything is sent. Fields of a reply are read
// into locals, and replyWhole must accept them before the caller's records change, so a broken
// frame alters nothing but the codes.
void setResult(int32_t* compCode, int32_t* reason, int32_t cc, int32_t rc) {
  *compCode = cc;
  *reason = rc;
}

// The start of a record array given by an offset from its record or by a pointer; 0 for none.
// False when both are set.
template <typename T>
bool locate(const void* record, int32_t offset, T* pointer, T*& out) {
  // Offset and pointer are alternative ways to name one array; with both set there is no telling
  // which is meant, and each caller maps false to its own reason.
  if (offset != 0 && pointer != nullptr) return false;
  // The offset counts bytes from the start of the record, hence the cast to char. With neither
  // set, out is null and the result still true: whether the array may be absent is the caller's
  // decision.
  out = offset != 0 ? reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(record)) +
                                           offset)
                    : pointer;
  return true;
}

// An object descriptor and its arrays, checked.
struct Descriptor {
  // Both pointers refer to the caller's own arrays, so they hold for the length of the call. A
  // count of 0 means one plain object, which openObject relies on when it writes names back.
  XKOR* objects = nullptr;
  XKRR* responses = nullptr;
  int32_t count = 0;
};

// Expects d at its defaults, since the return for a plain object leaves it untouched. Response
// records are optional, object records are not once a count is given.
int32_t checkDescriptor(XKOD* od, Descriptor& d) {
  if (!od || std::memcmp(od->EyeCatcher, XKOD_STRUC_ID, 4) != 0 || od->Version < XKOD_VERSION_1 ||
      od->Version > XKOD_VERSION_3)
    return XKRC_OD_ERROR;
  // The version is tested before RecsPresent is read, because a version-1 record may end before
  // that field.
  if (od->Version < XKOD_VERSION_2 || od->RecsPresent == 0) return XKRC_NONE;
  if (od->RecsPresent < 0) return XKRC_RECS_PRESENT_ERROR;
  if (!locate(od, od->ObjectRecOffset, od->ObjectRecPtr, d.objects)) return XKRC_PUT_MSG_RECORDS_ERROR;
  if (!locate(od, od->ResponseRecOffset, od->ResponseRecPtr, d.responses))
    return XKRC_RESPONSE_RECORDS_ERROR;
  if (!d.objects) return XKRC_RECS_PRESENT_ERROR;
  d.count = od->RecsPresent;
  return XKRC_NONE;
}

// Names travel at fixed width without a terminator. Only the presence of a response array is sent,
// as the last word; its contents come back in the reply.
void writeDescriptor(FrameWriter& w, const XKOD* od, const Descriptor& d) {
  w.i32(od->ObjectType).raw(od->ObjectName, 48).raw(od->ObjectQMgrName, 48);
  w.raw(od->DynamicQName, 48).raw(od->AlternateUserId, XK_USER_ID_LENGTH);
  w.i32(d.count).blob(d.objects, size_t(d.count) * XKOR_LENGTH).i32(d.responses != nullptr);
}

// An entry is two little-endian words, 8 bytes. The shorter of reply and array decides: a 20-byte
// reply with count 3 fills two entries and leaves the third as it was.
void copyResponses(const std::vector<uint8_t>& b, XKRR* out, int32_t count) {
  if (!out) return;
  for (int32_t i = 0; i < count && size_t(i + 1) * 8 <= b.size(); ++i) {
    out[i].completionCode = int32_t(xk::load_le32(b.data() + 8 * i));
    out[i].reason = int32_t(xk::load_le32(b.data() + 8 * i + 4));
  }
}

// Size of one put message record, whose layout depends on the fields chosen. Message identifier
// plus feedback gives 24 + 4 = 28 bytes, so writePut sends 84 for three records. No fields give 0.
size_t recordLength(int32_t fields) {
  size_t n = 0;
  if (fields & XKPMRF_MSG_ID) n += 24;
  if (fields & XKPMRF_CORREL_ID) n += 24;
  if (fields & XKPMRF_GROUP_ID) n += 24;
  if (fields & XKPMRF_FEEDBACK) n += 4;
  if (fields & XKPMRF_ACCOUNTING_TOKEN) n += 32;
  return n;
}

// Copies no more than the caller's version holds, so a version-1 record is not overrun. The length
// is worked out before the copy overwrites the version, which is then put back. md must have
// passed mdLength.
void copyBack(XKMD* md, const XKMD& full) {
  int32_t version = md->version;
  std::memcpy(md, &full, size_t(mdLength(md)));
  md->version = version;
}

// The put's counterpart of Descriptor, again pointing into the caller's memory. fields stays 0
// unless records is set.
struct PutRecords {
  uint8_t* records = nullptr;
  XKRR* responses = nullptr;
  int32_t count = 0;
  int32_t fields = 0;
};

int32_t checkPutOptions(XKPMO* pmo, PutRecords& p) {
  if (!pmo || std::memcmp(pmo->eyeCatcher, XKPMO_STRUC_ID, 4) != 0 ||
      pmo->version < XKPMO_VERSION_1 || pmo->version > XKPMO_VERSION_2)
    return XKRC_PMO_ERROR;
  if (pmo->version < XKPMO_VERSION_2 || pmo->recsPresent == 0) return XKRC_NONE;
  if (pmo->recsPresent < 0) return XKRC_RECS_PRESENT_ERROR;
  // Bits above the low five are refused: 0x1F passes, 0x20 does not. recordLength has sizes for
  // five fields, so an unknown one would be missing from the computed length.
  if (pmo->putMsgRecordFields & ~0x1F) return XKRC_PMO_RECORD_FLAGS_ERROR;
  if (!locate(pmo, pmo->putMsgRecOffset, static_cast<uint8_t*>(pmo->putMsgRecPtr), p.records))
    return XKRC_PUT_MSG_RECORDS_ERROR;
  if (!locate(pmo, pmo->responseRecOffset, pmo->responseRecPtr, p.responses))
    return XKRC_RESPONSE_RECORDS_ERROR;
  // Either array is enough here, unlike checkDescriptor, which insists on object records.
  if (!p.records && !p.responses) return XKRC_RECS_PRESENT_ERROR;
  p.count = pmo->recsPresent;
  p.fields = p.records ? pmo->putMsgRecordFields : 0;
  return XKRC_NONE;
}

// bufferLength must have passed checkBuffer: a negative value would become a huge size_t. Without
// a record array the blob is empty even when the count is positive.
void writePut(FrameWriter& w, const XKMD& md, const XKPMO* pmo, const PutRecords& p,
              int32_t bufferLength, const void* buffer) {
  w.raw(&md, sizeof md).i32(pmo->options).i32(pmo->contextReferenceHandle).i32(p.fields);
  w.i32(p.count).blob(p.records, p.records ? size_t(p.count) * recordLength(p.fields) : 0);
  w.i32(p.responses != nullptr).blob(buffer, size_t(bufferLength));
}

// False, with 2/2009, when the reply's fields ran past its frame: nothing of it is used.
bool replyWhole(const FrameReader& r, int32_t* compCode, int32_t* reason) {
  if (!r.failed()) return true;
  // Replaces the codes that callQmgr has already set, so a success in a damaged reply does not
  // reach the caller.
  setResult(compCode, reason, XKCC_FAILED, XKRC_CONNECTION_BROKEN);
  return false;
}

// False, with 2/2009, when the reply is not whole (nothing copied).
bool readPutReply(FrameReader& r, XKMD* md, XKPMO* pmo, const PutRecords& p, int32_t* compCode,
                  int32_t* reason) {
  XKMD full;
  r.raw(&full, sizeof full);
  // Declarators are evaluated left to right, so the three words are taken in reply order; as
  // arguments of one function call their order would not be fixed.
  int32_t known = r.i32(), unknown = r.i32(), invalid = r.i32();
  char q[48], qm[48];
  r.raw(q, 48);
  r.raw(qm, 48);
  std::vector<uint8_t> records = r.blob();
  std::vector<uint8_t> responses = r.blob();
  if (!replyWhole(r, compCode, reason)) return false;
  // The completion code is not consulted from here on: a failed put also gets its counts and
  // responses, which tell the destinations apart.
  copyBack(md, full);
  pmo->knownDestCount = known;
  pmo->unknownDestCount = unknown;
  pmo->invalidDestCount = invalid;
  std::memcpy(pmo->resolvedQueueName, q, 48);
  std::memcpy(pmo->resolvedQueueManagerName, qm, 48);
  // Only an exact fit is copied back. Two records of 28 bytes need 56; any other size leaves the
  // caller's array alone.
  if (p.records && records.size() == size_t(p.count) * recordLength(p.fields))
    std::memcpy(p.records, records.data(), records.size());
  copyResponses(responses, p.responses, p.count);
  return true;
}

// Negative counts must stop here, before they serve as loop bounds or are cast to size_t. Zero is
// accepted.
int32_t checkAttributeCounts(int32_t selectorCount, int32_t intAttrCount, int32_t charAttrLength) {
  if (selectorCount < 0) return XKRC_SELECTOR_COUNT_ERROR;
  if (intAttrCount < 0) return XKRC_INT_ATTR_COUNT_ERROR;
  if (charAttrLength < 0) return XKRC_CHAR_ATTR_LENGTH_ERROR;
  return XKRC_NONE;
}

// A null buffer is allowed with length 0, for an empty message.
int32_t checkBuffer(int32_t bufferLength, const void* buffer) {
  if (bufferLength < 0) return XKRC_BUFFER_LENGTH_ERROR;
  if (bufferLength > 0 && !buffer) return XKRC_BUFFER_ERROR;
  return XKRC_NONE;
}

}  // namespace

namespace xkqm {

// The result doubles as validity test and copy size, so a caller that sees 0 must refuse the
// descriptor.
int32_t mdLength(const XKMD* md) {
  if (!md || std::memcmp(md->eyeCatcher, XKMD_STRUC_ID, 4) != 0) return 0;
  return md->version == XKMD_VERSION_1 ? XKMD_LENGTH_1
         : md->version == XKMD_VERSION_2 ? XKMD_LENGTH_2
                                         : 0;
}

// Starts from the defaults and overlays the caller's bytes, version field included, without
// reading past the end of a version-1 record.
XKMD fullDescriptor(const XKMD* md) {
  XKMD full = XKMD_DEFAULT;
  std::memcpy(&full, md, size_t(mdLength(md)));
  return full;
}

// Runs the same checks in the same order as putMessage and drops the parsed arrays, so both give
// one reason for the same bad input.
int32_t checkPut(XKMD* md, XKPMO* pmo, int32_t bufferLength, void* buffer) {
  PutRecords p;
  int32_t bad = mdLength(md) == 0 ? XKRC_MD_ERROR : checkPutOptions(pmo, p);
  return bad ? bad : checkBuffer(bufferLength, buffer);
}

// Counts and responses are written back even when the open fails, so a caller can see which
// destination was at fault; the handle and names only when it did not fail.
void openObject(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* compCode,
                int32_t* reason, const Via* via) {
  Descriptor d;
  int32_t bad = checkDescriptor(od, d);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  FrameWriter w;
  w.u32(uint32_t(via ? Verb::openVia : Verb::open));
  writeDescriptor(w, od, d);
  w.i32(options);
  // These fields follow the ordinary open request, which is otherwise unchanged. The padded
  // temporary lives to the end of the statement, long enough for raw to read it.
  if (via) w.raw(padded(via->transmissionQueue, 48).data(), 48).raw(via->correlId, 24);
  FrameReader* r = nullptr;
  if (!callQmgr(hconn, w, r, compCode, reason)) return;
  int32_t handle = r->i32();
  char name[48], qmgr[48];
  r->raw(name, 48);
  r->raw(qmgr, 48);
  int32_t known = r->i32(), unknown = r->i32(), invalid = r->i32();
  std::vector<uint8_t> responses = r->blob();
  if (!replyWhole(*r, compCode, reason)) return;
  if (od->Version >= XKOD_VERSION_2) {
    od->KnownDestCount = known;
    od->UnknownDestCount = unknown;
    od->InvalidDestCount = invalid;
  }
  // Must come before the failure test below, or a failed open would lose its per-object reasons.
  copyResponses(responses, d.responses, d.count);
  if (*compCode == XKCC_FAILED) return;
  *hobj = handle;
  // Comparing through trimmed keeps the caller's bytes when the names differ only in what it
  // strips; a really different name replaces them.
  if (trimmed(name, 48) != trimmed(od->ObjectName, 48)) std::memcpy(od->ObjectName, name, 48);
  // With object records the queue manager names are in the records, so the descriptor's own is
  // left alone.
  if (d.count == 0) std::memcpy(od->ObjectQMgrName, qmgr, 48);
}

// The handle becomes -1 only after a close that did not fail; otherwise the caller keeps it and
// can try again.
void closeObject(int32_t hconn, int32_t* hobj, int32_t options, int32_t* compCode,
                 int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::close)).i32(*hobj).i32(options);
  FrameReader* r = nullptr;
  if (callQmgr(hconn, w, r, compCode, reason) && *compCode != XKCC_FAILED) *hobj = -1;
}

// The p filled by checkPutOptions serves both the request and the reply, so the record length is
// computed from the same fields both times.
void putMessage(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                void* buffer, int32_t* compCode, int32_t* reason) {
  PutRecords p;
  int32_t bad = mdLength(md) == 0 ? XKRC_MD_ERROR : checkPutOptions(pmo, p);
  if (!bad) bad = checkBuffer(bufferLength, buffer);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  FrameWriter w;
  w.u32(uint32_t(Verb::put)).i32(hobj);
  writePut(w, fullDescriptor(md), pmo, p, bufferLength, buffer);
  FrameReader* r = nullptr;
  if (callQmgr(hconn, w, r, compCode, reason)) readPutReply(*r, md, pmo, p, compCode, reason);
}

// Joins an open's descriptor and a put in one request. The reply has the form of a put's, so
// destination counts reach od by way of pmo, after readPutReply has filled them.
void putOneMessage(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                   void* buffer, int32_t* compCode, int32_t* reason) {
  Descriptor d;
  PutRecords p;
  int32_t bad = checkDescriptor(od, d);
  if (!bad) bad = mdLength(md) == 0 ? XKRC_MD_ERROR : checkPutOptions(pmo, p);
  if (!bad) bad = checkBuffer(bufferLength, buffer);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  FrameWriter w;
  w.u32(uint32_t(Verb::put1));
  writeDescriptor(w, od, d);
  writePut(w, fullDescriptor(md), pmo, p, bufferLength, buffer);
  FrameReader* r = nullptr;
  if (!callQmgr(hconn, w, r, compCode, reason)) return;
  if (!readPutReply(*r, md, pmo, p, compCode, reason)) return;
  // A version-1 descriptor has no count fields, and writing them would run past its end.
  if (od->Version >= XKOD_VERSION_2) {
    od->KnownDestCount = pmo->knownDestCount;
    od->UnknownDestCount = pmo->unknownDestCount;
    od->InvalidDestCount = pmo->invalidDestCount;
  }
  // The replies of the destinations came into the put options' array, which may be shorter.
  if (d.responses && p.responses)
    std::memcpy(d.responses, p.responses, size_t(std::min(d.count, p.count)) * sizeof(XKRR));
}

}  // namespace xkqm

extern "C" {

// Connects with options 0, as XKCONNX does when given no connect options.
void XKCONN(char* qmgrName, int32_t* hconn, int32_t* compCode, int32_t* reason) {
  connectQmgr(qmgrName, 1, 0, hconn, compCode, reason);
}

// A second exported name with the same behaviour as XKCONN.
void zrtXKCONN(char* qmgrName, int32_t* hconn, int32_t* compCode, int32_t* reason) {
  connectQmgr(qmgrName, 1, 0, hconn, compCode, reason);
}

// A null cno is valid and means options 0. A bad one is refused before any connection is tried,
// leaving *hconn unchanged.
void XKCONNX(char* qmgrName, XKCNO* cno, int32_t* hconn, int32_t* compCode,
             int32_t* reason) {
  if (cno && (std::memcmp(cno->eyeCatcher, XKCNO_STRUC_ID, 4) != 0 ||
              cno->version < XKCNO_VERSION_0 || cno->version > XKCNO_VERSION_2))
    return setResult(compCode, reason, XKCC_FAILED, XKRC_CNO_ERROR);
  connectQmgr(qmgrName, 1, cno ? cno->options : 0, hconn, compCode, reason);
}

void XKDISC(int32_t* hconn, int32_t* compCode, int32_t* reason) {
  // Saved first because disconnectQmgr gets the handle by address and may change it, while the
  // cluster handles are looked up by the old value.
  const int32_t ended = *hconn;
  disconnectQmgr(hconn, compCode, reason);
  // After a failed disconnect the connection may still be in use, so its cluster handles are kept.
  if (*compCode != XKCC_FAILED) forgetClusterHandles(ended);
}

void XKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* compCode,
            int32_t* reason) {
  std::string qmgr;
  // Must run before openObject, which can overwrite the names in od; the decision has to be made
  // on the names the caller passed.
  const bool cluster = clusterCandidate(hconn, od, options, qmgr);
  openObject(hconn, od, options, hobj, compCode, reason);
  // Receives the outcome of the ordinary open in hobj, compCode and reason, and can replace it.
  if (cluster) openClusterQueue(hconn, qmgr, od, options, hobj, compCode, reason);
}

void XKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* compCode,
             int32_t* reason) {
  // Tested first, so that a cluster handle is not sent to the daemon as one of its own.
  if (isClusterHandle(*hobj)) return closeClusterQueue(hconn, hobj, options, compCode, reason);
  closeObject(hconn, hobj, options, compCode, reason);
}

void XKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
           void* buffer, int32_t* compCode, int32_t* reason) {
  if (isClusterHandle(hobj))
    return putClusterQueue(hconn, hobj, md, pmo, bufferLength, buffer, compCode, reason);
  putMessage(hconn, hobj, md, pmo, bufferLength, buffer, compCode, reason);
}

void XKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
            void* buffer, int32_t* compCode, int32_t* reason) {
  // True means the cluster path has dealt with the put, codes included; false leaves the message
  // to the ordinary path.
  if (put1ClusterQueue(hconn, od, md, pmo, bufferLength, buffer, compCode, reason)) return;
  putOneMessage(hconn, od, md, pmo, bufferLength, buffer, compCode, reason);
}

void XKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t bufferLength,
           void* buffer, int32_t* dataLength, int32_t* compCode, int32_t* reason) {
  // A cluster handle cannot be read from. The reason passed is the one proposed, and
  // clusterHandleRefusal gives the final one.
  if (isClusterHandle(hobj))
    return setResult(compCode, reason, XKCC_FAILED,
                     clusterHandleRefusal(hconn, hobj, XKRC_NOT_OPEN_FOR_INPUT));
  if (mdLength(md) == 0) return setResult(compCode, reason, XKCC_FAILED, XKRC_MD_ERROR);
  // Indexed by version; slot 0 is a filler because versions start at 1. The range check below has
  // to come before the lookup.
  static const int32_t kGmoLength[] = {0, XKGMO_LENGTH_1, XKGMO_LENGTH_2, XKGMO_LENGTH_3};
  if (!gmo || std::memcmp(gmo->eyeCatcher, XKGMO_STRUC_ID, 4) != 0 ||
      gmo->version < XKGMO_VERSION_1 || gmo->version > XKGMO_VERSION_3)
    return setResult(compCode, reason, XKCC_FAILED, XKRC_GMO_ERROR);
  int32_t bad = checkBuffer(bufferLength, buffer);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  size_t gmoLength = size_t(kGmoLength[gmo->version]);
  XKGMO full = XKGMO_DEFAULT;
  // Set before the caller's bytes are laid over it: a record long enough to hold matchOptions
  // overrides this, a shorter one matches on both identifiers.
  full.matchOptions = XKMO_MATCH_MSG_ID | XKMO_MATCH_CORREL_ID;
  std::memcpy(&full, gmo, gmoLength);
  FrameWriter w;
  w.u32(uint32_t(Verb::get)).i32(hobj);
  XKMD fullMd = fullDescriptor(md);
  w.raw(&fullMd, sizeof fullMd).raw(&full, sizeof full).i32(bufferLength);
  FrameReader* r = nullptr;
  if (!callQmgr(hconn, w, r, compCode, reason)) return;
  XKMD outMd;
  XKGMO outGmo;
  r->raw(&outMd, sizeof outMd);
  r->raw(&outGmo, sizeof outGmo);
  // Kept apart from the size of the data: if the reply says 500 and carries 100 bytes, *dataLength
  // becomes 500 and returnedLength 100.
  int32_t length = r->i32();
  // The data are copied once, from the reply straight into the caller's buffer.
  const FrameReader::Span data = r->blobSpan();
  if (!replyWhole(*r, compCode, reason)) return;
  // An unlock delivers no message, so the descriptor, options and buffer stay as they were, as
  // they do after a failure.
  if (*compCode == XKCC_FAILED || (full.options & XKGMO_UNLOCK)) return;
  copyBack(md, outMd);
  int32_t version = gmo->version;
  // The whole record came back, but the caller's has room only for its own version, so that number
  // is restored and gmoLength limits the copy.
  outGmo.version = version;
  if (version >= XKGMO_VERSION_3) outGmo.returnedLength = int32_t(data.size);
  std::memcpy(gmo, &outGmo, gmoLength);
  // Data larger than the buffer are not copied at all, so nothing is written past bufferLength.
  if (data.size != 0 && data.size <= size_t(bufferLength)) std::memcpy(buffer, data.data, data.size);
  if (dataLength) *dataLength = length;
}

void XKINQ(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
           int32_t intAttrCount, int32_t* intAttrs, int32_t charAttrLength,
           char* charAttrs, int32_t* compCode, int32_t* reason) {
  // For a cluster handle the refusal takes the place of the count checks.
  int32_t bad = isClusterHandle(hobj) ? clusterHandleRefusal(hconn, hobj, XKRC_NOT_OPEN_FOR_INQUIRE)
                                      : checkAttributeCounts(selectorCount, intAttrCount,
                                                             charAttrLength);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  ByteWriter sel;
  // Selectors are packed as 4-byte words into one blob, so three of them take 12 bytes.
  for (int32_t i = 0; i < selectorCount; ++i) sel.i32(selectors[i]);
  FrameWriter w;
  w.u32(uint32_t(Verb::inq)).i32(hobj).blob(sel.bytes()).i32(intAttrCount).i32(charAttrLength);
  FrameReader* r = nullptr;
  if (!callQmgr(hconn, w, r, compCode, reason)) return;
  std::vector<uint8_t> ints = r->blob();
  std::vector<uint8_t> chars = r->blob();
  if (!replyWhole(*r, compCode, reason) || *compCode == XKCC_FAILED) return;
  // Stops at the shorter side: three values for an intAttrCount of 2 store two, and one value
  // leaves the second element unchanged.
  for (size_t i = 0; i < ints.size() / 4 && int32_t(i) < intAttrCount; ++i)
    intAttrs[i] = int32_t(xk::load_le32(ints.data() + 4 * i));
  // The same limit for characters. No terminator is added, and bytes past n keep their old
  // contents.
  size_t n = chars.size() < size_t(charAttrLength) ? chars.size() : size_t(charAttrLength);
  if (n) std::memcpy(charAttrs, chars.data(), n);
}

void XKSET(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
           int32_t intAttrCount, int32_t* intAttrs, int32_t charAttrLength,
           char* charAttrs, int32_t* compCode, int32_t* reason) {
  // The checks guard the loops and the size_t cast of charAttrLength below.
  int32_t bad = isClusterHandle(hobj) ? clusterHandleRefusal(hconn, hobj, XKRC_NOT_OPEN_FOR_SET)
                                      : checkAttributeCounts(selectorCount, intAttrCount,
                                                             charAttrLength);
  if (bad) return setResult(compCode, reason, XKCC_FAILED, bad);
  ByteWriter sel, ints;
  for (int32_t i = 0; i < selectorCount; ++i) sel.i32(selectors[i]);
  for (int32_t i = 0; i < intAttrCount; ++i) ints.i32(intAttrs[i]);
  FrameWriter w;
  w.u32(uint32_t(Verb::set)).i32(hobj).blob(sel.bytes()).blob(ints.bytes());
  w.blob(charAttrs, size_t(charAttrLength));
  FrameReader* r = nullptr;
  // The reply has no fields to unpack; callQmgr sets the codes and the caller's arrays are only
  // read.
  callQmgr(hconn, w, r, compCode, reason);
}

// Sends the verb alone, since the connection identifies the unit of work; the codes from callQmgr
// are the whole answer.
void XKCMIT(int32_t hconn, int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::cmit));
  FrameReader* r = nullptr;
  callQmgr(hconn, w, r, compCode, reason);
}

// Framed like XKCMIT, with only the verb telling backout from commit.
void XKBACK(int32_t hconn, int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::back));
  FrameReader* r = nullptr;
  callQmgr(hconn, w, r, compCode, reason);
}

// This queue manager coordinates no global units of work: a known handle gets 2/2012, as the
// client's call does.
void XKBEGIN(int32_t hconn, void*, int32_t* compCode, int32_t* reason) {
  setResult(compCode, reason, XKCC_FAILED,
            ownsConnection(hconn) ? XKRC_ENVIRONMENT_ERROR : XKRC_HCONN_ERROR);
}

}  // extern "C"
