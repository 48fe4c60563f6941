/* Platform stand-in of the queue manager: fixed-width names, the queue manager's directory and
 * socket, and its stanzas in the machine-wide ini file. */
#ifndef XK_PLATFORM_QMGR_NAMES_H
#define XK_PLATFORM_QMGR_NAMES_H

#include <cstddef>
#include <string>

namespace xkqm {

// A fixed-width field without its trailing blanks (and anything from a first NUL).
std::string trimmed(const char* field, size_t width);
// Copies text into a fixed-width field, blank padded and cut at the width.
void padded(char* field, size_t width, const std::string& text);
std::string padded(const std::string& text, size_t width);

// Queue-manager and object names: 1 to 48 of A-Z a-z 0-9 . _ % /  (no '/' for a queue manager).
bool validObjectName(const std::string& name);
bool validQmgrName(const std::string& name);

// The directory name under "<data root>/qmgrs": the name with each '.' written as '!', so that
// no name can be "." or "..".
std::string directoryOf(const std::string& qmgrName);
std::string qmgrPath(const std::string& qmgrName);     // <data root>/qmgrs/<directory>
std::string socketPath(const std::string& qmgrName);   // <qmgr path>/qmgr.sock
std::string uylIniPath();
// The stand-in's programs lie side by side: the directory of this process's program, with a
// slash at its end (empty when it cannot be read).
std::string programDirectory();

struct QmgrStanza {
  std::string prefix;
  std::string directory;
};

// The "Name" of the "DefaultQueueManager" stanza; false when there is none.
bool readDefaultQmgr(std::string& name);
// The "DefaultPrefix" of "AllQueueManagers"; false when there is none.
bool readDefaultPrefix(std::string& prefix);
// The "QueueManager" stanza whose Name is the given one; false when there is none.
bool readQmgrStanza(const std::string& name, QmgrStanza& out);

// The name a connect means: blank is the default queue manager. False when there is none.
bool resolveQmgrName(const std::string& asked, std::string& name);

}  // namespace xkqm

#endif
