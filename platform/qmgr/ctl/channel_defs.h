// xkqm channel: the queue manager's channel definition file, changed through the channel
// code's own definition calls as the queue manager's administration tools change it.
#ifndef XK_PLATFORM_QMGR_CHANNEL_DEFS_H
#define XK_PLATFORM_QMGR_CHANNEL_DEFS_H

#include <string>
#include <vector>

namespace xkqm {

// words: define|alter|delete, the channel name, then FIELD=VALUE settings named as the
// fields of the channel definition (ChannelType=1 TransmissionQueueName=XMITQ ...), and
// MsgExit, SendExit, ReceiveExit with their ...Data, each making its exit list one item long.
// False with the error when the change was refused.
bool changeChannel(const std::string& qmgr, const std::vector<std::string>& words,
                   std::string& error);

}  // namespace xkqm

#endif
