// Internal to the control room: where the programs that control starts are found.
#ifndef XK_REMOTE_PROGRAM_PATH_H
#define XK_REMOTE_PROGRAM_PATH_H

#include <string>

namespace xk::control {

// The program directory of the common services joined with the name, or the name alone when
// no directory is set.
std::string programPath(const char* program);

}  // namespace xk::control

#endif
