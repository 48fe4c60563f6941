// A test-only reader of trace files, following the reading rule of the formatter: records
// start on 4-byte boundaries and are recognised by the hook id in the top 12 bits of their
// first word; any other word is skipped 4 bytes at a time.
#ifndef XK_TESTS_CS_TRACE_READER_H
#define XK_TESTS_CS_TRACE_READER_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xktest {

struct TraceRecord {
  uint32_t hook = 0;
  uint32_t typeWord = 0;
  std::vector<uint8_t> bytes;  // the whole record without its padding
  uint8_t type() const { return uint8_t(typeWord >> 24); }
  uint32_t word(size_t i) const {
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    return w;
  }
  std::string data() const {  // what follows the 16-byte header of a data record
    return bytes.size() > 16 ? std::string(bytes.begin() + 16, bytes.end()) : std::string();
  }
};

struct TraceFile {
  std::vector<TraceRecord> records;
  size_t skippedWords = 0;
  bool truncatedTail = false;  // the last record ran past the end of the file
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline TraceFile parseTrace(const std::vector<uint8_t>& b) {
  TraceFile f;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    uint32_t first;
    std::memcpy(&first, b.data() + pos, 4);
    uint32_t id = first >> 20;
    if (id != 0x30D && id != 0x30E) {
      ++f.skippedWords;
      pos += 4;
      continue;
    }
    // The low 16 bits count the bytes after the first two words.
    size_t length = (first & 0xFFFF) + 8;
    if (pos + length > b.size()) {
      f.truncatedTail = true;
      break;
    }
    TraceRecord r;
    r.hook = first;
    std::memcpy(&r.typeWord, b.data() + pos + 4, 4);
    r.bytes.assign(b.begin() + long(pos), b.begin() + long(pos + length));
    f.records.push_back(r);
    pos += (length + 3) & ~size_t(3);
  }
  return f;
}

inline TraceFile readTrace(const std::string& path) { return parseTrace(readBytes(path)); }

}  // namespace xktest

#endif
