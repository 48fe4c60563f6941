// Internal header of the gateway's services layer: start and end of code-set conversion.
// These names stay inside libwznkern_r; the common services library has its own of the same
// names.
#ifndef WZN_PJT_CONVERSION_H
#define WZN_PJT_CONVERSION_H

#include <string>

#include "wznxcs.h"

// Works out the system CCSID and reads the CCSID table; runs under the start's once-guard.
pjtRC xxxInitialize();
// Frees the CCSID table and every loaded conversion table; returns 0.
pjtRC xxxTerminate();

namespace pjt {

// The directory of the CCSID and conversion tables: WZN_XLAT_PATH with a "/", else "./".
std::string tableDirectory();

}  // namespace pjt

#endif
