/*
 * Runs one request frame from a connection against the queue manager and builds the reply.
 * dispatch reads the verb, refuses it if it needs a connection the session lacks, and sends gets
 * and puts to helpers that first try the call with the manager's mutex shared. The other verbs run
 * in one switch with that mutex held exclusively. Fields are decoded in wire order, and a request
 * that does not decode ends in a false return, so no reply is sent. Results go to a second writer,
 * because the completion code and reason must precede them and are known only after the call.
 */
#include "dispatch.h"

#include <poll.h>

#include <chrono>
#include <shared_mutex>
#include <cstring>

#include "byte_codec.h"
#include "names.h"

namespace xkqm {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting get looks whether its caller is still there.
constexpr auto kPeerCheck = std::chrono::milliseconds(200);

// The zero timeout makes poll return at once, so this can be called with the manager's mutex held.
// POLLHUP and POLLERR are reported without being asked for; POLLRDHUP has to be requested.
bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Names travel as fixed fields of 48 bytes, so this consumes 48 bytes however short the name is,
// which keeps the next read in place.
std::string name48(FrameReader& r) {
  char n[48];
  r.raw(n, sizeof n);
  return trimmed(n, sizeof n);
}

// Shared by open, openVia and put1. It does not report failure itself: the reader remembers it,
// and the caller must test r.failed() before using the result.
OpenRequest readObject(FrameReader& r) {
  OpenRequest o;
  o.type = r.i32();
  o.name = name48(r);
  o.qmgr = name48(r);
  o.dynamicName = name48(r);
  char alt[XK_USER_ID_LENGTH];
  r.raw(alt, sizeof alt);
  o.alternateUser = trimmed(alt, sizeof alt);
  int32_t count = r.i32();
  std::vector<uint8_t> recs = r.blob();
  // The count and the blob's size must agree exactly, since the loop below indexes by count: a
  // count of 2 needs 2 * XKOR_LENGTH bytes, no more and no less. The sign is tested first because
  // a negative count would become a huge size_t. Invalidating the reader turns a mismatch into a
  // malformed request for the caller.
  if (count < 0 || recs.size() != size_t(count) * XKOR_LENGTH) {
    r.invalidate();
    return o;
  }
  for (int32_t i = 0; i < count; ++i) {
    const char* rec = reinterpret_cast<const char*>(recs.data()) + i * XKOR_LENGTH;
    o.records.push_back({trimmed(rec, 48), trimmed(rec + 48, 48)});
  }
  o.wantResponses = r.i32() != 0;
  return o;
}

// The reads follow the wire order and must not be rearranged. The records stay as raw bytes here.
PutRequest readPut(FrameReader& r) {
  PutRequest p;
  p.options = r.i32();
  p.contextHandle = r.i32();
  p.recordFields = r.i32();
  p.recordCount = r.i32();
  p.records = r.blob();
  p.wantResponses = r.i32() != 0;
  return p;
}

// Each response becomes two 32-bit words, so three responses make a blob of 24 bytes. With no
// responses the blob is still written, empty, so that the reply keeps its layout.
void writeResponses(FrameWriter& w, const std::vector<XKRR>& rrs) {
  ByteWriter b;
  for (const XKRR& rr : rrs) b.i32(rr.completionCode).i32(rr.reason);
  w.blob(b.bytes());
}

// Written for failed puts too, so the caller can decode the same fields whatever the completion
// code. The names are padded back to the 48 bytes of their fixed fields.
void writePutReply(FrameWriter& w, const XKMD& md, const PutReply& rp) {
  w.raw(&md, sizeof md).i32(rp.known).i32(rp.unknown).i32(rp.invalid);
  w.raw(padded(rp.resolvedQ, 48).data(), 48).raw(padded(rp.resolvedQmgr, 48).data(), 48);
  w.blob(rp.records);
  writeResponses(w, rp.responses);
}

// The number of integers comes from the blob's size, divided by four and rounded down: 12 bytes
// give three values, 10 bytes give two and the last two bytes are ignored.
std::vector<int32_t> readInts(FrameReader& r) {
  std::vector<uint8_t> b = r.blob();
  std::vector<int32_t> v(b.size() / 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(xk::load_le32(b.data() + 4 * i));
  return v;
}

void writeInts(FrameWriter& w, const std::vector<int32_t>& v) {
  ByteWriter b;
  for (int32_t x : v) b.i32(x);
  w.blob(b.bytes());
}

// A get, waiting as its options ask. False when the caller went away while it waited.
bool waitingGet(QueueManager& qm, Session& s, FrameReader& r, FrameWriter& w, Result& res) {
  int32_t hobj = r.i32();
  XKMD md0;
  XKGMO gmo0;
  r.raw(&md0, sizeof md0);
  r.raw(&gmo0, sizeof gmo0);
  int32_t bufferLength = r.i32();
  // Nothing has touched the manager yet, so a malformed get can be dropped without undoing
  // anything.
  if (r.failed()) return false;
  // The get works on copies because it may change both structures. The untouched originals are
  // needed to start each further attempt afresh and to answer a failure.
  XKMD md = md0;
  XKGMO gmo = gmo0;
  GetReply rp;
  bool wait = gmo0.options & XKGMO_WAIT;
  // The interval matters only with the wait option; without it even an odd value is let through
  // unused.
  if (wait && gmo0.waitInterval < XKWI_UNLIMITED) {
    res = fail(XKRC_WAIT_INTERVAL_ERROR);
  } else {
    // An unlimited wait becomes the latest time the clock can hold, so the loop needs no separate
    // case for it. The deadline is fixed once, before the first attempt, and wakeups do not extend
    // it.
    auto deadline = gmo0.waitInterval == XKWI_UNLIMITED
                        ? Clock::time_point::max()
                        : Clock::now() + std::chrono::milliseconds(gmo0.waitInterval);
    {
      // The first attempt shares the mutex with other gets and puts. The inner scope releases it
      // before the exclusive lock below is taken; a shared_mutex cannot be upgraded, and locking
      // it again here would deadlock.
      std::shared_lock alongside(qm.mutex);
      res = qm.get(s.connection, hobj, md, gmo, bufferLength, rp, Access::queue);
    }
    // The slower path is for a get that the shared attempt could not settle, or for a waiting get
    // that found no message. Any other result stands.
    if (res.reason == kNeedsWhole || (wait && res.reason == XKRC_NO_MSG_AVAILABLE)) {
      std::unique_lock lock(qm.mutex);
      for (;;) {
        // The get is tried again before any waiting, since a message may have arrived between the
        // two locks. Everything the previous attempt may have filled in is reset first.
        md = md0;
        gmo = gmo0;
        rp = GetReply{};
        res = qm.get(s.connection, hobj, md, gmo, bufferLength, rp);
        if (res.reason != XKRC_NO_MSG_AVAILABLE || !wait || Clock::now() >= deadline) break;
        // Each wait is cut to kPeerCheck so that a vanished caller is noticed. With an interval of
        // 500 ms and no message, the loop wakes at about 200, 400 and 500 ms, then makes a last
        // attempt and stops.
        auto until = std::min(deadline, Clock::now() + kPeerCheck);
        qm.changed.wait_until(lock, until);
        // The wait gave up the mutex, so the handle or the queue may have changed meanwhile. A
        // failure here replaces the no-message result and ends the wait.
        Result check = qm.waitCheck(s.connection, hobj, gmo0.options);
        if (check.failed()) {
          res = check;
          break;
        }
        if (peerGone(s.connection.fd)) return false;
      }
    }
  }
  // A failed get hands back the descriptor and options as the caller sent them, without traces of
  // the attempts.
  if (res.failed()) {
    md = md0;
    gmo = gmo0;
  }
  w.raw(&md, sizeof md).raw(&gmo, sizeof gmo).i32(rp.dataLength).blob(rp.data);
  return true;
}

// A put or put1. A put to a queue runs alongside those to other queues when it can.
bool putCall(QueueManager& qm, Connection& c, Verb verb, FrameReader& r, FrameWriter& w,
             Result& res) {
  int32_t hobj = 0;
  OpenRequest o;
  // A put names an open handle, while a put1 carries the whole object description in its place;
  // the fields after that are the same for both.
  if (verb == Verb::put) hobj = r.i32();
  else o = readObject(r);
  XKMD md0;
  r.raw(&md0, sizeof md0);
  PutRequest p = readPut(r);
  std::vector<uint8_t> data = r.blob();
  if (r.failed()) return false;
  p.alternateUser = o.alternateUser;
  XKMD md = md0;
  PutReply rp;
  if (verb == Verb::put) {
    std::shared_lock alongside(qm.mutex);
    res = qm.put(c, hobj, md, p, data, rp, Access::queue);
  }
  // A put1 goes straight to the exclusive lock. A put comes here only if the shared attempt
  // answered kNeedsWhole, and then starts again from the original descriptor and an empty reply.
  if (verb == Verb::put1 || res.reason == kNeedsWhole) {
    md = md0;
    rp = PutReply{};
    std::lock_guard lock(qm.mutex);
    res = verb == Verb::put ? qm.put(c, hobj, md, p, data, rp) : qm.put1(c, o, md, p, data, rp);
  }
  writePutReply(w, md, rp);
  return true;
}

}  // namespace

// Returns true once a reply is built, even if the call itself failed; the failure then travels in
// the completion code and reason. False leaves the caller to end the connection.
bool dispatch(QueueManager& qm, Session& s, const uint8_t* request, size_t length,
              FrameWriter& reply) {
  FrameReader r(request, length);
  Verb verb = Verb(r.u32());
  Connection& c = s.connection;
  FrameWriter w;   // the fields after completion code and reason
  Result res;
  // The verbs excepted here work on the queue manager rather than on a connection's handles, or,
  // like conn, come before there is one.
  bool needsConnection = verb != Verb::conn && verb != Verb::define &&
                         verb != Verb::deleteObject && verb != Verb::fault &&
                         verb != Verb::quiesce && verb != Verb::stop && verb != Verb::ping &&
                         verb != Verb::listObjects;
  // This reply has only the completion code and reason, with no fields of the verb after them, and
  // the session goes on.
  if (needsConnection && !s.connected) {
    reply.i32(XKCC_FAILED).i32(XKRC_HCONN_ERROR);
    return true;
  }
  if (verb == Verb::get) {
    if (!waitingGet(qm, s, r, w, res)) return false;
  } else if (verb == Verb::put || verb == Verb::put1) {
    if (!putCall(qm, c, verb, r, w, res)) return false;
  } else {
    // Held until the verb is done, so these verbs run one at a time and never beside a get or put.
    std::lock_guard lock(qm.mutex);
    switch (verb) {
      case Verb::conn: {
        std::string name = name48(r);
        r.i32();  // mode
        r.i32();  // options
        std::string program = r.text();
        if (r.failed()) return false;
        if (qm.faulted("CONN", qm.name(), res)) break;
        if (s.connected) res = warn(XKRC_ALREADY_CONNECTED);
        else if (!name.empty() && name != qm.name()) res = fail(XKRC_Q_MGR_NAME_ERROR);
        else res = qm.connect(c, program, s.uid);
        // A connect that ends in a warning counts as connected too. The flag opens the verbs
        // refused above.
        if (!res.failed() && !s.connected) s.connected = true;
        break;
      }
      case Verb::disc:
        // A fault set for DISC skips the rest, so the session stays connected.
        if (qm.faulted("DISC", qm.name(), res)) break;
        qm.endConnection(c);
        s.connected = false;
        break;
      case Verb::open:
      case Verb::openVia: {
        OpenRequest o = readObject(r);
        o.options = r.i32();
        if (verb == Verb::openVia) {
          o.transmissionQueue = name48(r);
          r.raw(o.channelId.data(), o.channelId.size());
          // An openVia without a transmission queue is treated as malformed: it ends the
          // connection instead of returning a reason.
          if (o.transmissionQueue.empty()) r.invalidate();
        }
        if (r.failed()) return false;
        OpenReply rp;
        res = qm.open(c, o, rp);
        // These fields are sent after a failed open as well, then with whatever the reply object
        // holds.
        w.i32(rp.hobj).raw(padded(rp.name, 48).data(), 48).raw(padded(rp.qmgr, 48).data(), 48);
        w.i32(rp.known).i32(rp.unknown).i32(rp.invalid);
        writeResponses(w, rp.responses);
        break;
      }
      case Verb::close: {
        int32_t hobj = r.i32();
        int32_t options = r.i32();
        if (r.failed()) return false;
        res = qm.close(c, hobj, options);
        break;
      }
      case Verb::inq: {
        int32_t hobj = r.i32();
        std::vector<int32_t> selectors = readInts(r);
        int32_t intCount = r.i32();
        int32_t charLength = r.i32();
        if (r.failed()) return false;
        std::vector<int32_t> ints;
        std::string chars;
        res = qm.inquire(c, hobj, selectors, intCount, charLength, ints, chars);
        writeInts(w, ints);
        w.blob(chars.data(), chars.size());
        break;
      }
      case Verb::set: {
        int32_t hobj = r.i32();
        std::vector<int32_t> selectors = readInts(r);
        std::vector<int32_t> ints = readInts(r);
        std::string chars = r.text();
        if (r.failed()) return false;
        res = qm.set(c, hobj, selectors, ints, chars);
        break;
      }
      case Verb::cmit:
        res = qm.commit(c);
        break;
      case Verb::back:
        res = qm.backout(c);
        break;
      case Verb::adopt: {
        int32_t options = r.i32();
        Identity who{};
        r.raw(who.userId, sizeof who.userId);
        r.raw(who.applName, sizeof who.applName);
        who.applType = r.i32();
        r.raw(who.token, sizeof who.token);
        if (r.failed()) return false;
        res = qm.adopt(c, options, who);
        break;
      }
      case Verb::alter:
        break;
      case Verb::spCreate: {
        std::string name = name48(r);
        int32_t size = r.i32();
        r.i32();  // options
        if (r.failed()) return false;
        res = qm.padCreate(c, name, size);
        break;
      }
      case Verb::spOpen: {
        std::string name = name48(r);
        if (r.failed()) return false;
        // The reply carries -1 if the open does not set a handle.
        int32_t handle = -1;
        res = qm.padOpen(c, name, handle);
        w.i32(handle);
        break;
      }
      case Verb::spQuery: {
        int32_t handle = r.i32();
        r.i32();  // options
        int32_t bufferLength = r.i32();
        if (r.failed()) return false;
        std::vector<uint8_t> out;
        int32_t length = 0;
        res = qm.padQuery(c, handle, bufferLength, out, length);
        w.i32(length).blob(out);
        break;
      }
      case Verb::spUpdate: {
        int32_t handle = r.i32();
        int32_t options = r.i32();
        std::vector<uint8_t> buffer = r.blob();
        if (r.failed()) return false;
        res = qm.padUpdate(c, handle, options, buffer);
        break;
      }
      case Verb::spClose: {
        int32_t handle = r.i32();
        if (r.failed()) return false;
        res = qm.padClose(c, handle);
        break;
      }
      case Verb::spDelete: {
        std::string name = name48(r);
        if (r.failed()) return false;
        res = qm.padDelete(c, name);
        break;
      }
      case Verb::prepare:
        res = qm.prepare(c);
        break;
      case Verb::resolve: {
        // The unit is named by the identifier in the request, so it need not belong to this
        // connection.
        UnitId id;
        r.raw(id.data(), id.size());
        int32_t action = r.i32();
        if (r.failed()) return false;
        res = qm.resolve(id, action);
        break;
      }
      case Verb::define: {
        int32_t count = r.i32();
        std::vector<std::string> words;
        // Stops at the first failed read, so a count larger than the request can hold does not
        // keep the loop running. A negative count reads no words.
        for (int32_t i = 0; i < count && !r.failed(); ++i) words.push_back(r.text());
        bool replace = r.i32() != 0;
        if (r.failed()) return false;
        res = qm.define(words, replace);
        break;
      }
      case Verb::deleteObject: {
        int32_t type = r.i32();
        std::string name = name48(r);
        if (r.failed()) return false;
        res = qm.deleteObject(type, name);
        break;
      }
      case Verb::fault: {
        std::string call = name48(r);
        std::string queue = name48(r);
        int32_t reason = r.i32();
        int32_t count = r.i32();
        if (r.failed()) return false;
        qm.setFault(call, queue, reason, count);
        break;
      }
      case Verb::quiesce:
        qm.quiesce();
        break;
      case Verb::stop:
        qm.stop();
        // Only marks the session; the reply is still built and returned, and acting on the mark is
        // left to the session's owner.
        s.stopRequested = true;
        break;
      case Verb::ping:
        // What value 4 of the queue manager's subpool tells: non-zero once it quiesces or stops.
        w.u32(qm.quiescing() || qm.stopping() ? 1 : 0);
        break;
      case Verb::listObjects: {
        int32_t type = r.i32();
        std::string pattern = r.text();
        if (r.failed()) return false;
        qm.listObjects(type, pattern, w);
        break;
      }
      default:
        return false;
    }
  }
  // A fault of reason 2009 drops the connection, as a broken one would be: the caller's
  // library sees the peer go and its unit of work is backed out.
  if (res.reason == XKRC_CONNECTION_BROKEN) return false;
  reply.i32(res.cc).i32(res.reason);
  // The finished frame begins with four bytes of its own that must not land inside the reply. A
  // ping, for example, has one word in w, so 8 bytes are finished and the last 4 are copied.
  const std::vector<uint8_t>& rest = w.finish();
  reply.raw(rest.data() + 4, rest.size() - 4);
  return true;
}

}  // namespace xkqm
