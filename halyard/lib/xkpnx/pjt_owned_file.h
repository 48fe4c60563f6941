// Internal header of the gateway's services layer: the trace and report files, whose names are
// predictable and may lie in a directory that every user writes (such as /tmp).
#ifndef WZN_PJT_OWNED_FILE_H
#define WZN_PJT_OWNED_FILE_H

#include <cstddef>
#include <string>

namespace pjt {

// Opens path for appending, creating it with mode 0600; never through a symbolic link, and only
// a regular file that the process's user owns. -1 (errno set) otherwise.
int openOwnedForAppend(const std::string& path);

// One write of the whole text (one record of a trace or report file); errors are ignored.
void appendRecord(int fd, const char* text, size_t length);
inline void appendRecord(int fd, const std::string& text) { appendRecord(fd, text.data(), text.size()); }

}  // namespace pjt

#endif
