/* Internal header of the common services: conversion table files and the loaded-table list.
 *
 * A table file "<lib>/iconv/SSSSTTTT.tbl" (source and target code page in hexadecimal) is
 * read whole on first use and kept for the life of the process. Its layout depends on what
 * it converts between; each layout is checked before a table is first used that way, so a
 * short or damaged file is refused and no look-up can read outside it. */
#ifndef XK_CS_CONVERSION_TABLES_H
#define XK_CS_CONVERSION_TABLES_H

#include <cstddef>
#include <cstdint>

#include "cs_types.h"

struct xxxConversionState;

namespace xk {

// How a table is looked up (b1, b2, ... the bytes of the character).
enum class TableKind : uint32_t {
  single,          // T[b]
  oneToTwo,        // 2 bytes at T[b * 2]
  twoToOne,        // T[T[b1] * 256 + b2]
  twoToTwo,        // 2 bytes at T[T[b1] * 512 + b2 * 2]
  twoToFourNative, // 4 bytes at T[T[b1] * 1024 + 256 + b2 * 4]  (host or PC source)
  twoToFourUnicode,// 4 bytes at T[T[b1] * 1024 + 1024 + b2 * 4] (UCS-2 or UTF-8 source)
  fourToTwo        // three levels (EUC source)
};

// Reserved handles: equal code pages (no table), and a mixed source without a double-byte table.
constexpr uint32_t kSamePages = 3999;
constexpr uint32_t kMixedToSingle = 3998;

struct TableView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The handle of the table between two code pages, loading it when needed (takes the
// conversion lock itself): 0, xecX_E_CONV_NOT_SUP or xecS_E_NONE.
xecReturnCode getTable(xxxConversionState& state, uint32_t sourcePage, uint32_t targetPage,
                       int32_t sourceEncoding, TableKind kind, uint32_t& handle);

// The table of a handle; the caller holds the conversion lock shared.
TableView tableOf(uint32_t handle);

// Whether a table's bytes suit a kind (pure; the fuzz target feeds it any bytes).
bool tableFits(const uint8_t* data, size_t size, TableKind kind);

// The loaded form of a compactly stored EUC-source table; false when its pieces do not add up.
bool spreadEucTable(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize);

// Look-ups of a checked table.
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint16_t lookTwoToTwo(const TableView& t, uint16_t c) {
  return be16(t.data + size_t(t.data[c >> 8]) * 512 + size_t(c & 0xFF) * 2);
}
inline uint8_t lookTwoToOne(const TableView& t, uint16_t c) {
  return t.data[size_t(t.data[c >> 8]) * 256 + (c & 0xFF)];
}
inline uint16_t lookOneToTwo(const TableView& t, uint8_t b) { return be16(t.data + size_t(b) * 2); }
uint32_t lookTwoToFour(const TableView& t, uint16_t c, bool unicodeSource);
uint16_t lookFourToTwo(const TableView& t, uint32_t c);

}  // namespace xk

#endif
