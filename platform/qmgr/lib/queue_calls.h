/* Platform stand-in of the queue manager, libxkm: the queuing calls as the daemon answers
 * them, without the cluster path, and the checks they share with it. */
#ifndef XK_PLATFORM_QMGR_QUEUE_CALLS_H
#define XK_PLATFORM_QMGR_QUEUE_CALLS_H

#include <cstdint>

#include "xkm.h"

namespace xkqm {

// The length of the caller's descriptor by its version; 0 for a bad one.
int32_t mdLength(const XKMD* md);
// The caller's descriptor as a whole version-2 record: fields past its version at defaults.
XKMD fullDescriptor(const XKMD* md);
// 0, or the reason a put of these records is refused with.
int32_t checkPut(XKMD* md, XKPMO* pmo, int32_t bufferLength, void* buffer);

// An open of a queue at another queue manager through a named transmission queue, whose
// messages carry the correlation identifier given.
struct Via {
  const char* transmissionQueue;
  const char* correlId;  // 24 bytes
};

void openObject(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* compCode,
                int32_t* reason, const Via* via = nullptr);
void closeObject(int32_t hconn, int32_t* hobj, int32_t options, int32_t* compCode,
                 int32_t* reason);
void putMessage(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                void* buffer, int32_t* compCode, int32_t* reason);
void putOneMessage(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength,
                   void* buffer, int32_t* compCode, int32_t* reason);

}  // namespace xkqm

#endif
