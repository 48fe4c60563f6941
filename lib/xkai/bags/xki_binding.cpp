// The queuing calls through the process's global symbol look-up.
#include "xki_binding.h"

#include <dlfcn.h>

namespace xk::bag {
namespace {

template <typename F>
F lookUp(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

const XkiCalls& xkiCalls() {
  static const XkiCalls calls{lookUp<decltype(&XKOPEN)>("XKOPEN"),
                              lookUp<decltype(&XKCLOSE)>("XKCLOSE"),
                              lookUp<decltype(&XKGET)>("XKGET"),
                              lookUp<decltype(&XKPUT)>("XKPUT"),
                              lookUp<decltype(&XKINQ)>("XKINQ")};
  return calls;
}

}  // namespace xk::bag
