// Internal header of the gateway's services layer: the CCSID table, read once at start.
#ifndef WZN_PJT_CCSID_TABLE_H
#define WZN_PJT_CCSID_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>

namespace pjt {

enum CcsidClass : int32_t { kSingleByte = 1, kDoubleByte = 2, kMixed = 3 };
enum CcsidEncoding : int32_t { kHost = 1, kPc = 2, kPcIso = 3 };

struct CcsidNode {
  int32_t ccsid = 0;
  uint32_t singlePart = 0;  // code pages; 0 is none
  uint32_t doublePart = 0;
  int32_t encoding = 0;
  int32_t cls = 0;
  int32_t doubleByteScheme = 0;  // lead-byte ranges of PC mixed data
  char singleHex[5] = "0000";    // the parts as conversion table names know them
  char doubleHex[5] = "0000";
};

class CcsidTable {
 public:
  // Reads the lines of a table file: "#" starts a comment line; the first six blank-separated
  // fields are decimal numbers (missing ones count 0); a later line for a CCSID replaces the
  // earlier. Lines without fields, and lines whose code pages do not fit four hexadecimal
  // digits, are passed over.
  void parse(const char* text, size_t length);
  const CcsidNode* find(int32_t ccsid) const;
  size_t size() const { return nodes_.size(); }

 private:
  std::map<int32_t, CcsidNode> nodes_;
};

}  // namespace pjt

#endif
