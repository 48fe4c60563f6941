/*
 * Defines the null handles, each built from the one it contains, so a null cell handle carries the
 * same null block and set.
 */
#include "storage_handles.h"

namespace {
constexpr HSHMEMS kNullSet = {0, 0, -1, {{0, 0, 0, 0xFFFFFFFFu}}};
constexpr HSHMEMB kNullBlock = {0, -1, kNullSet};
constexpr HQC kNullCell = {0, 0, kNullBlock};
}  // namespace

extern "C" {
const HSHMEMS NULL_HSHMEMS = kNullSet;
const HSHMEMB NULL_HSHMEMB = kNullBlock;
const HQCB NULL_HQCB = kNullBlock;
const HQC NULL_HQC = kNullCell;
const HMTX NULL_HMTX = kNullCell;
const HEV NULL_HEV = kNullCell;
const uint32_t NULL_IDHDL = 0;
}
