/* Internal header of the common services: the CCSID table as read from "ccsid.tbl".
 *
 * A search tree of CCSIDs, the lead-byte ranges of mixed PC sets (P table) and the code-set
 * widths of EUC sets (E table). Reading is separate from the file so that any bytes can be
 * fed to it. */
#ifndef XK_CS_CCSID_TABLE_H
#define XK_CS_CCSID_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace xk {

struct CcsidNode {
  int32_t ccsid;
  int32_t base;        // code page of the tables that UCS-2, UTF-8 and EUC conversions use
  int32_t sbcs;        // single-byte code page, 0 for a double-byte set
  int32_t dbcs;        // double-byte code page, 0 for a single-byte set
  int32_t encoding;
  int32_t cls;
  int32_t index;       // P-table entry (PC, ISO) or E-table entry (EUC)
  int32_t left = -1;   // nodes by position; -1 none
  int32_t right = -1;
};

struct LeadRanges {  // one P-table entry
  uint32_t count = 0;
  uint8_t low[3] = {};
  uint8_t high[3] = {};
};

struct EucWidths {  // one E-table entry: code sets 0 to 3
  uint32_t count = 0;
  uint8_t width[4] = {};
};

constexpr int32_t kMaxPIndex = 20;
constexpr int32_t kMaxEIndex = 10;

struct BadLine {
  uint32_t number;
  std::string text;
};

struct CcsidTable {
  std::vector<CcsidNode> nodes;   // nodes[0] is the root
  std::vector<LeadRanges> p;      // entries 0 .. highest P index; 0 is "every byte leads"
  std::vector<EucWidths> e;       // entries 1 .. highest E index, at e[index - 1]
  uint32_t defaultAscii = 0;
  uint32_t defaultEbcdic = 0;
  int32_t namedCcsid = -1;        // the first CCSID line whose name is the code set
  std::vector<BadLine> bad;       // lines that failed their rules, in order
  std::vector<std::string> notes; // trace texts of the read

  const CcsidNode* find(int32_t ccsid) const;
  // The E-table entry of an EUC set, null when the index names none.
  const EucWidths* euc(int32_t index) const;
  // The P-table entry of a PC or ISO set, null when the index names none.
  const LeadRanges* lead(int32_t index) const;
};

// Reads the whole text of a CCSID table; codeset is the process's code-set name.
CcsidTable readCcsidTable(const std::string& text, const std::string& codeset);

}  // namespace xk

#endif
