// An independent reader of keyed record files for tests: it parses the raw bytes, never the
// code under test, and says what is wrong with a file.
#ifndef XK_TESTS_CLIENT_KEYED_FILE_CHECKER_H
#define XK_TESTS_CLIENT_KEYED_FILE_CHECKER_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace xktest {

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t Word(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
         uint32_t(f[at + 3]) << 24;
}

struct CheckedSlot {
  uint32_t previous, next;
  std::string key, data;
};

struct CheckResult {
  std::string problem;                      // empty when the file is accepted
  std::map<uint32_t, CheckedSlot> inUse;    // by offset
  std::map<std::string, std::string> records;  // key -> data, in chain order when strict
};

// Loose check (any state a killed writer may leave): slots walk to an end mark inside the
// file, links of in-use slots name in-use slots, and following the links from any slot moves
// strictly by key and ends. Strict check (a settled file): besides, keys are unique and all
// in-use slots form one chain with links in both directions.
inline CheckResult CheckKeyedFile(const std::vector<uint8_t>& f, size_t keyLength, bool strict) {
  CheckResult r;
  if (f.size() < 8 || std::memcmp(f.data(), "VDXR", 4) != 0) {
    r.problem = "no magic";
    return r;
  }
  size_t at = 4;
  for (;;) {
    if (at + 4 > f.size()) {
      r.problem = "no end mark";
      return r;
    }
    uint32_t slotLength = Word(f, at);
    if (slotLength == 0) break;
    if (slotLength < 20 || at + slotLength > f.size()) {
      r.problem = "slot length at " + std::to_string(at);
      return r;
    }
    uint32_t dataLength = Word(f, at + 4);
    if (dataLength > slotLength - 20) {
      r.problem = "data length at " + std::to_string(at);
      return r;
    }
    if (dataLength != 0) {
      if (dataLength < keyLength) {
        r.problem = "short record at " + std::to_string(at);
        return r;
      }
      const char* d = reinterpret_cast<const char*>(f.data() + at + 20);
      r.inUse[uint32_t(at)] = {Word(f, at + 12), Word(f, at + 16), std::string(d, keyLength),
                               std::string(d, dataLength)};
    }
    at += slotLength;
  }
  // Every link first, so that the walks below only ever step onto in-use slots.
  for (const auto& [offset, s] : r.inUse)
    for (uint32_t link : {s.previous, s.next})
      if (link != 0 && r.inUse.count(link) == 0) {
        r.problem = "link to a slot not in use from " + std::to_string(offset);
        return r;
      }
  for (const auto& [offset, s] : r.inUse) {
    for (int dir = 0; dir < 2; ++dir) {
      uint32_t cur = offset;
      for (size_t steps = 0;; ++steps) {
        const CheckedSlot& c = r.inUse.at(cur);
        uint32_t link = dir == 0 ? c.next : c.previous;
        if (link == 0) break;
        const CheckedSlot& n = r.inUse.at(link);
        if (dir == 0 ? !(c.key < n.key) : !(n.key < c.key)) {
          r.problem = "chain out of order at " + std::to_string(cur);
          return r;
        }
        if (steps > r.inUse.size()) {
          r.problem = "loop";
          return r;
        }
        cur = link;
      }
    }
  }
  if (!strict) {
    for (const auto& [offset, s] : r.inUse) r.records[s.key] = s.data;
    return r;
  }
  uint32_t head = 0;
  size_t heads = 0;
  for (const auto& [offset, s] : r.inUse)
    if (s.previous == 0) head = offset, ++heads;
  if (!r.inUse.empty() && heads != 1) {
    r.problem = "chain heads: " + std::to_string(heads);
    return r;
  }
  uint32_t previous = 0;
  for (uint32_t cur = head; cur != 0 && !r.inUse.empty(); cur = r.inUse.at(cur).next) {
    const CheckedSlot& c = r.inUse.at(cur);
    if (c.previous != previous) {
      r.problem = "previous link at " + std::to_string(cur);
      return r;
    }
    if (!r.records.emplace(c.key, c.data).second) {
      r.problem = "duplicate key";
      return r;
    }
    previous = cur;
  }
  if (r.records.size() != r.inUse.size()) r.problem = "slots outside the chain";
  return r;
}

}  // namespace xktest

#endif
