#include "build_info.h"

namespace xk {

const char kBuildDate[] = __DATE__;  // "Mmm dd yyyy", the day blank-padded
const char kProductId[] = "TLVXKC000010";
const char kProductLevel[] = "0100";

}  // namespace xk
