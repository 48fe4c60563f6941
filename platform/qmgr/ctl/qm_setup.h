/* Platform stand-in of the queue manager: creating and deleting a queue manager's files (its
 * directory tree, qm.ini and its stanzas in uyl.ini). */
#ifndef XK_PLATFORM_QMGR_QM_SETUP_H
#define XK_PLATFORM_QMGR_QM_SETUP_H

#include <string>

namespace xkqm {

// Makes "<data root>/qmgrs/<directory>" with its whole directory tree (and the machine's tree
// where it is missing), qm.ini and the uyl.ini
// stanzas ("DefaultQueueManager" too when there is none yet). False with a message in `error`.
bool createQmgrFiles(const std::string& name, std::string& error);
// Removes the stanzas and the directory tree.
bool deleteQmgrFiles(const std::string& name, std::string& error);
// True while a daemon holds the queue manager's lock; pid gets its process id.
bool qmgrRunning(const std::string& name, long* pid);

}  // namespace xkqm

#endif
