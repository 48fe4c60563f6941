// Internal header of the gateway's services layer: the return codes it gives.
#ifndef WZN_PJT_CODES_H
#define WZN_PJT_CODES_H

#include "wznxcs.h"

namespace pjt {

constexpr pjtRC kOk = 0;
constexpr pjtRC kNoStorage = 0x20006037;
constexpr pjtRC kNotStarted = 0x20806058;  // also: the trace file could not be opened
constexpr pjtRC kBadOption = 0x20806081;
constexpr pjtRC kTimeError = 0x20806082;
constexpr pjtRC kBadBufferLength = 0x20806127;
constexpr pjtRC kBadControl = 0x20806128;
constexpr pjtRC kCatalogueMissing = 0x20806130;
constexpr pjtRC kDefaultTextSubstituted = 0x10806132;
constexpr pjtRC kTextTruncated = 0x10806133;
constexpr pjtRC kNoCcsidTable = 0x40806106;
constexpr pjtRC kUnknownCcsid = 0x40006107;

// Conversion results, as the queuing interface's reason codes.
constexpr pjtRC kNoTableStorage = 2071;
constexpr pjtRC kUnknownSource = 2111;
constexpr pjtRC kUnknownTarget = 2115;
constexpr pjtRC kTableUnusable = 2119;
constexpr pjtRC kOutputTooSmall = 2120;

// A double-byte character cut short.
constexpr pjtRC kPcInputCut = -12;
constexpr pjtRC kPcOutputCut = -13;
constexpr pjtRC kHostOutputCut = -14;
constexpr pjtRC kHostInputCut = -15;

}  // namespace pjt

#endif
