/* Platform stand-in of the queue manager: conversion of message data between character sets,
 * for a get with the convert option and for vpiConvertData. */
#ifndef XK_PLATFORM_QMGR_TEXT_CONVERT_H
#define XK_PLATFORM_QMGR_TEXT_CONVERT_H

#include <cstdint>
#include <vector>

#include "xkc.h"

namespace xkqm {

// Converts the data that md describes to the target character set (0: the queue manager's,
// qmgrCcsid) and encoding. Text formats ("XKSTR   ", and the message inside "XKXMIT  " when its
// own format is text) and trigger messages ("XKTRIG  ") are converted and md is updated to describe the result. Returns the
// reason: 0 converted or nothing to do; 2110 a format that cannot be converted; 2111 or 2115 an
// unknown source or target character set; 2119 data that does not convert. On any reason but 0
// the data and md are left as they were.
int32_t convertMessage(XKMD& md, int32_t targetCcsid, int32_t targetEncoding, int32_t qmgrCcsid,
                       std::vector<uint8_t>& data);

}  // namespace xkqm

#endif
