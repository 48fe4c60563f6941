/* Internal header of the client request engine: what one call needs of the connection's
 * session. The engine builds and reads segments; the channel carries them (exits, the
 * conversation, the status-entry counters) and records failures in the connection's error
 * block. */
#ifndef XK_CLIENT_REQUEST_CALL_CHANNEL_H
#define XK_CLIENT_REQUEST_CALL_CHANNEL_H

#include <cstdint>

#include "cs_types.h"

struct RSES;

namespace xk::call {

class CallChannel {
 public:
  virtual ~CallChannel() = default;

  // The session, as the structure size operations take it.
  virtual RSES* session() = 0;
  virtual uint32_t transmissionSize() const = 0;
  virtual uint8_t protocolLevel() const = 0;
  virtual uint16_t ccsid() const = 0;
  // MaxMsgLength of the channel definition in use.
  virtual uint32_t maxMessageLength() const = 0;
  // From CONN at protocol level 3: the server takes structures above version 1.
  virtual void allowVersion2Structures() = 0;

  // A buffer for the request segments; 0 or a failure.
  virtual xecReturnCode allocSendBuffer(uint32_t length, uint8_t** buffer) = 0;
  virtual void freeSendBuffer(uint8_t* buffer) = 0;
  // Runs the send exits on the segment and sends it.
  virtual xecReturnCode send(uint8_t* segment, uint32_t length) = 0;
  // Receives one segment and runs the receive exits on it; *segment is released with
  // releaseReceived. A failure is already recorded in the error block.
  virtual xecReturnCode receive(uint8_t** segment, uint32_t* length) = 0;
  virtual void releaseReceived(uint8_t* segment) = 0;
  // Sends the first 28 bytes of a received heartbeat back (length field and control flags
  // already set), keeping the received segment as it is.
  virtual xecReturnCode echoHeartbeat(uint8_t* segment) = 0;
  // Session state word: 0 while the client waits for a reply, 1 otherwise.
  virtual void setWaiting(bool waiting) = 0;
  // Records the protocol error of a reply segment that does not belong to the call.
  virtual xecReturnCode protocolError(uint8_t segmentType) = 0;
};

}  // namespace xk::call

#endif
