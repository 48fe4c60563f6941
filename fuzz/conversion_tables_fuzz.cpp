// Fuzzes the readers of the CCSID table and of conversion table files: any bytes read as a
// "ccsid.tbl", and any bytes checked as each kind of table and then looked up in every way
// the check admits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ccsid_table.h"
#include "conversion_tables.h"

namespace {

void lookUpAll(const uint8_t* data, size_t size, xk::TableKind kind) {
  if (!xk::tableFits(data, size, kind)) return;
  xk::TableView t{data, size};
  for (uint32_t c = 0; c < 0x10000; c += 0x0101) {
    switch (kind) {
      case xk::TableKind::single: (void)t.data[c & 0xFF]; break;
      case xk::TableKind::oneToTwo: (void)xk::lookOneToTwo(t, uint8_t(c)); break;
      case xk::TableKind::twoToOne: (void)xk::lookTwoToOne(t, uint16_t(c)); break;
      case xk::TableKind::twoToTwo: (void)xk::lookTwoToTwo(t, uint16_t(c)); break;
      case xk::TableKind::twoToFourNative: (void)xk::lookTwoToFour(t, uint16_t(c), false); break;
      case xk::TableKind::twoToFourUnicode: (void)xk::lookTwoToFour(t, uint16_t(c), true); break;
      case xk::TableKind::fourToTwo: (void)xk::lookFourToTwo(t, c << 16 | c); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xk::CcsidTable t = xk::readCcsidTable(std::string(reinterpret_cast<const char*>(data), size), "ISO8859-1");
  for (const xk::CcsidNode& n : t.nodes) {
    (void)t.lead(n.index);
    (void)t.euc(n.index);
  }
  for (uint32_t k = 0; k <= uint32_t(xk::TableKind::fourToTwo); ++k) lookUpAll(data, size, xk::TableKind(k));
  uint8_t* spread = nullptr;
  size_t spread_size = 0;
  if (xk::spreadEucTable(data, size, &spread, &spread_size)) {
    lookUpAll(spread, spread_size, xk::TableKind::fourToTwo);
    free(spread);
  }
  return 0;
}
