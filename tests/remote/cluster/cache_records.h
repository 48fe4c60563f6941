// Record images of the cluster cache, as the repository process supplies them.
#ifndef XK_TESTS_REMOTE_CACHE_RECORDS_H
#define XK_TESTS_REMOTE_CACHE_RECORDS_H

#include <cstring>
#include <string>
#include <vector>

#include "cache_layout.h"

namespace xktest {

// Blank-pads to n and cuts longer text without a terminator: "Q1" in a 48-byte field is followed
// by 46 blanks.
inline void fill(char* field, size_t n, const std::string& s) {
  std::memset(field, ' ', n);
  std::memcpy(field, s.data(), s.size() < n ? s.size() : n);
}

// Starts from all zeros, so link and status words are 0 in the image. The queue manager name is
// derived from the identifier: "QMA" gives "QMA_QM".
inline xk::cache::ClqRecord clq(const std::string& name, const std::string& uuid,
                                uint32_t seq = 1, uint32_t flags = 0, uint32_t type = 1) {
  xk::cache::ClqRecord r{};
  std::memcpy(r.eye, "WQR ", 4);
  r.version = 1;
  r.lengthWord = xk::cache::kClqLengthWord;
  r.flags = flags;
  fill(r.name, 48, name);
  fill(r.uuid, 48, uuid);
  r.queueType = type;
  fill(r.qmgrName, 48, uuid + "_QM");
  r.seq = seq;
  return r;
}

// A cluster-queue-manager record with exits bytes of exit lists behind the fixed part.
inline std::vector<uint8_t> clqmgr(const std::string& name, const std::string& uuid,
                                   const std::string& channel, uint32_t flags = 0,
                                   uint32_t exits = 0) {
  // A byte vector, since the record's length varies with exits. The length word written below must
  // equal the bytes appended here, or a reader of the image would run past its end.
  std::vector<uint8_t> b(xk::cache::kClqmgrFixedLength + exits, 0);
  auto* r = reinterpret_cast<xk::cache::ClqmgrRecord*>(b.data());
  std::memcpy(r->eye, "WDR ", 4);
  r->version = 1;
  r->lengthWord = xk::cache::kClqmgrLengthWord;
  r->flags = flags;
  fill(r->uuid, 48, uuid);
  fill(r->qmgrName, 48, name);
  r->seq = 1;
  fill(reinterpret_cast<char*>(r->channel), 20, channel);
  fill(reinterpret_cast<char*>(b.data()) + xk::cache::kConnameAt, 264, "host(" + name + ")");
  std::memcpy(b.data() + xk::cache::kExitListsLengthAt, &exits, 4);
  // Fills with repeating letters, so 12 bytes read a to l.
  for (uint32_t i = 0; i < exits; ++i) b[xk::cache::kClqmgrFixedLength + i] = uint8_t('a' + i % 26);
  return b;
}

// An empty name gives a field of blanks, not zeros.
inline xk::cache::ClusterRecord cluster(const std::string& name, uint32_t seq = 1) {
  xk::cache::ClusterRecord c{};
  fill(c.cluster, 48, name);
  c.seq = seq;
  return c;
}

// The cluster name sits in the record itself, so no separate cluster record goes with a
// subscription.
inline xk::cache::ClsubRecord clsub(const std::string& name, const std::string& uuid,
                                    const std::string& clusterName, uint32_t flags = 0) {
  xk::cache::ClsubRecord r{};
  std::memcpy(r.eye, "RFSB", 4);
  r.version = 1;
  r.length = sizeof(r);
  r.flags = flags;
  fill(r.name, 48, name);
  fill(r.uuid, 48, uuid);
  fill(r.cluster, 48, clusterName);
  r.seq = 1;
  return r;
}

// Makes a query key that matches a field written by fill(). Unlike fill() it does not cut, so s
// must be no longer than n: 21 characters with n = 20 come back as 21.
inline std::string blank(const std::string& s, size_t n = 48) {
  std::string b(n, ' ');
  b.replace(0, s.size(), s);
  return b;
}

}  // namespace xktest

#endif
