// Reading the items of a bag in the command-server cases: one integer or one string (without
// its trailing blanks) under a selector, the codes of the call in *rc.
#ifndef XK_TESTS_PLATFORM_CMDSERVER_BAG_ITEMS_H
#define XK_TESTS_PLATFORM_CMDSERVER_BAG_ITEMS_H

#include <algorithm>
#include <string>
#include <vector>

#include "qmgr_fixture.h"
#include "xkbag.h"

namespace qmtest {

inline int32_t bagInteger(XKHBAG bag, int32_t selector, Rc* rc) {
  int32_t v = -99;
  xkInquireInteger(bag, selector, XKIND_NONE, &v, &rc->cc, &rc->reason);
  return v;
}

inline std::string bagText(XKHBAG bag, int32_t selector, Rc* rc) {
  std::vector<char> buffer(20000);
  int32_t length = 0;
  xkInquireString(bag, selector, XKIND_NONE, int32_t(buffer.size()), buffer.data(), &length,
                  nullptr, &rc->cc, &rc->reason);
  std::string s(buffer.data(), size_t(std::clamp<int32_t>(length, 0, int32_t(buffer.size()))));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace qmtest

#endif
