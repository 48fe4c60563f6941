/*
 * Builds the open options implied by a one-step put: output is granted whatever was asked, and
 * each put flag found in a fixed table adds its matching open flag; other put flags are ignored.
 */
#include "open_options.h"

#include <utility>

namespace xkqm {

int32_t put1OpenOptions(int32_t putOptions) {
  static const std::pair<int32_t, int32_t> kImplied[] = {
      {XKPMO_PASS_IDENTITY_CONTEXT, XKOO_PASS_IDENTITY_CONTEXT},
      {XKPMO_PASS_ALL_CONTEXT, XKOO_PASS_ALL_CONTEXT},
      {XKPMO_SET_IDENTITY_CONTEXT, XKOO_SET_IDENTITY_CONTEXT},
      {XKPMO_SET_ALL_CONTEXT, XKOO_SET_ALL_CONTEXT},
      {XKPMO_ALTERNATE_USER_AUTHORITY, XKOO_ALTERNATE_USER_AUTHORITY},
      {XKPMO_FAIL_IF_QUIESCING, XKOO_FAIL_IF_QUIESCING},
  };
  int32_t options = XKOO_OUTPUT;
  for (const auto& [pmo, oo] : kImplied)
    if (putOptions & pmo) options |= oo;
  return options;
}

}  // namespace xkqm
