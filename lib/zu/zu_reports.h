/* Private to lib/zu: first-failure reports of failed system calls, and setting a directory's
 * mode (and group) through a descriptor opened without following links. */
#ifndef XK_ZU_REPORTS_H
#define XK_ZU_REPORTS_H

#include <sys/types.h>

#include "cs_types.h"
#include "function_ids.h"

// Reports errno's failure of `call` under the function; returns `rc`.
xecReturnCode zutReportOSError(xk::XkFunction function, const char* call,
                               xecReturnCode rc = 0x7019);

// Sets the mode of an existing directory; with adminGroup, also gives it the administrators'
// group when that group exists. -1 with errno on failure.
int zutSetDirectoryMode(const char* path, mode_t mode, bool adminGroup);

#endif
