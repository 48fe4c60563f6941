/*
 * Turns the text of a CCSID table file into a map of nodes keyed by CCSID and looks nodes up in
 * it. Each usable line gives one node, whose two code pages are kept both as numbers and as
 * four-digit hexadecimal text. Lookups hand out pointers into the map, so a node must not be used
 * after its table is destroyed.
 */
#include "pjt_ccsid_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pjt {
namespace {

constexpr int kFields = 6;
constexpr long kMaxCodePage = 0xFFFF;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A field's decimal value as atol reads it: an optional sign and the leading digits.
long decimal(const std::string& field) {
  size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  long v = 0;
  // Where long has 64 bits, 99999999999 stops growing at 9999999999 and is then clamped to
  // INT32_MAX, so long digit strings cannot overflow.
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    if (v < 1000000000L) v = v * 10 + (field[i] - '0');
  if (v > INT32_MAX) v = INT32_MAX;
  return negative ? -v : v;
}

}  // namespace

void CcsidTable::parse(const char* text, size_t length) {
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    const std::string line(text + at, end - at);
    // Steps over the newline; after a last line without one, at ends up past length and the loop
    // stops.
    at = end + 1;
    if (!line.empty() && line[0] == '#') continue;
    long v[kFields] = {};
    int fields = 0;
    for (size_t i = 0; i < line.size() && fields < kFields;) {
      while (i < line.size() && isBlank(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      if (i > start) v[fields++] = decimal(line.substr(start, i - start));
    }
    if (fields == 0) continue;
    // The double-byte code page comes before the single-byte one in the file. The limit also keeps
    // each "%04x" below within four digits plus the NUL.
    if (v[1] < 0 || v[1] > kMaxCodePage || v[2] < 0 || v[2] > kMaxCodePage) continue;
    CcsidNode node;
    node.ccsid = int32_t(v[0]);
    node.doublePart = uint32_t(v[1]);
    node.singlePart = uint32_t(v[2]);
    node.cls = int32_t(v[3]);
    node.encoding = int32_t(v[4]);
    node.doubleByteScheme = int32_t(v[5]);
    snprintf(node.singleHex, sizeof node.singleHex, "%04x", unsigned(node.singlePart));
    snprintf(node.doubleHex, sizeof node.doubleHex, "%04x", unsigned(node.doublePart));
    nodes_[node.ccsid] = node;
  }
}

const CcsidNode* CcsidTable::find(int32_t ccsid) const {
  auto it = nodes_.find(ccsid);
  return it == nodes_.end() ? nullptr : &it->second;
}

}  // namespace pjt
