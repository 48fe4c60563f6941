// Internal header of the gateway's services layer: the conversion tables, loaded on first use
// into a process-wide cache of numbered slots.
#ifndef WZN_PJT_TABLE_CACHE_H
#define WZN_PJT_TABLE_CACHE_H

#include <cstddef>
#include <cstdint>

namespace pjt {

// Slot numbers of a conversion id: 0 no table, 999 the same code page on both sides, else the
// cache slot + 1. At most kMaxSlots tables are loaded, so a slot number never reaches 999.
constexpr int32_t kNoTable = 0;
constexpr int32_t kSameCodePage = 999;
constexpr int32_t kMaxSlots = 998;
constexpr size_t kSingleTableSize = 256;
constexpr size_t kDoubleTableMax = 131072;
constexpr size_t kDoubleRow = 512;

// Opens the conversion between two CCSIDs' parts (four hexadecimal digits each): the single-byte
// slot number × 1000 + the double-byte one, or -1 with errno 12 (no storage, or no free slot) or
// 22 (a table missing or unusable). dir ends in "/".
int32_t xxxOpenConv(const char* dir, const char* fromSingle, const char* toSingle, const char* fromDouble,
                    const char* toDouble);

// The loaded tables of a conversion id; null for a part that uses none (0 or 999).
struct ConversionTables {
  const uint8_t* single = nullptr;
  const uint8_t* pairs = nullptr;  // double-byte: a row index, then rows of 256 output pairs
};
ConversionTables tablesOf(int32_t conversionId);

// A double-byte table is usable when it is longer than its index and every row that the index
// names lies inside it.
bool usableDoubleByteTable(const uint8_t* table, size_t size);

// Frees every table and the slots.
void releaseTables();

}  // namespace pjt

#endif
