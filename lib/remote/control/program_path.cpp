// Where the channel program and the channel initiator are found.
#include "program_path.h"

#include <cstring>

#include "process_query.h"
#include "subpool_handles.h"

namespace xk::control {

// Asks the common services for the program directory, cuts it at the first blank to drop padding,
// and joins the name to it; a failed query or an empty directory gives the bare name.
std::string programPath(const char* program) {
  constexpr uint16_t kDirectorySize = 128;
  char directory[kDirectorySize + 1] = {};
  uint16_t length = kDirectorySize;
  if (xcsQueryValueForSubpool(xcsIC_SYSTEM_SUBPOOL, xcsQV_BIN_DIR, directory, &length) != 0)
    directory[0] = '\0';
  directory[kDirectorySize] = '\0';
  directory[std::strcspn(directory, " ")] = '\0';
  return directory[0] != '\0' ? std::string(directory) + "/" + program : std::string(program);
}

}  // namespace xk::control
