/*
 * Turns a failed system call's error number into a first-failure report, with error text and call
 * name as its first comment.
 */
#include "system_call_report.h"

#include <stdio.h>
#include <string.h>

#include "return_codes.h"

namespace xk {

XMSA emptyInserts() {
  XMSA inserts{};
  memcpy(inserts.eyecatcher, "XMSA", sizeof inserts.eyecatcher);
  return inserts;
}

xecReturnCode reportSystemCallFailure(XkFunction function, uint32_t probe, const char* call,
                                      int error, uint32_t arith1, xcsDumpList* dumpList) {
  char errorText[128];
  // This strerror_r returns the text, which may lie outside errorText, so only the returned
  // pointer is used.
  const char* text = strerror_r(error, errorText, sizeof errorText);
  // Longest result: 50 + 20 characters plus 9 fixed, 80 bytes with the NUL.
  char comment[96];
  // XCS_SYSTEM_CALL_COMMENT without the zero flags, which mean nothing for %s.
  snprintf(comment, sizeof comment, "'%.50s' from %.20s.", text, call);
  XMSA inserts = emptyInserts();
  inserts.arith1 = arith1;
  inserts.comment1 = comment;
  return xcsPVDR(function, probe, xecF_E_UNEXPECTED_SYSTEM_RC, inserts, dumpList, 0);
}

}  // namespace xk
