#include "name_tables.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "return_codes.h"

namespace {

const xtrComponentInfo* component_info(uint32_t component) {
  return component >= 1 && component <= XTR_MAX_COMPONENT ? &xtrComponents[component] : nullptr;
}

char* row_of(const xtrComponentInfo& c, uint16_t function) {
  return const_cast<char*>(c.rows + static_cast<size_t>(function) * c.width);
}

}  // namespace

char* xtrFormatRC(char* buffer, uint32_t code) {
  // The first row with the code names it; the end row stops the walk.
  size_t i = 0;
  while (i < XTR_RETLIST_ROWS - 1 && xtrRetList[i].code != code) ++i;
  const xtrRetListRow& row = xtrRetList[i];
  if (row.code == code)
    std::snprintf(buffer, XTR_RC_NAME_SIZE, "%s", row.name);
  else
    std::snprintf(buffer, XTR_RC_NAME_SIZE, "%s(%" PRIX32 ")", row.name, code);
  return buffer;
}

char* xtr_rname(uint32_t code, char* buffer) {
  return xtrFormatRC(buffer, code);
}

xecReturnCode xtrGetFunction(uint32_t component, uint16_t function, char** name) {
  const xtrComponentInfo* c = component_info(component);
  if (c == nullptr || c->largest < 0 || function > c->largest) return xecT_E_INVALID_FUNCTION;
  *name = row_of(*c, function);
  return 0;
}

char* xtr_fname(uint16_t component, uint16_t function, char* buffer) {
  // Function numbers come from identifiers that may be damaged (a trace file, a stack), so the
  // number is checked against the table's rows.
  const xtrComponentInfo* c = component_info(component);
  if (c != nullptr && c->showsFunctions && function < c->rowCount) return row_of(*c, function);
  std::snprintf(buffer, XTR_UNKNOWN_NAME_SIZE, "Unknown(%d,%d)", component, function);
  return buffer;
}

char* xtr_cname(uint16_t component, char* buffer) {
  const xtrComponentInfo* c = component_info(component);
  if (c != nullptr && c->name != nullptr)
    std::snprintf(buffer, XTR_UNKNOWN_NAME_SIZE, "%s", c->name);
  else
    std::snprintf(buffer, XTR_UNKNOWN_NAME_SIZE, "Unknown(%d)", component);
  return buffer;
}
