// The back-end application's half of a gateway exchange, on whichever build of the queuing
// interface the program links: the next request of an open queue, and the reply to it, put to
// the request's reply queue with the request's message identifier as correlation identifier.
#ifndef WZN_TESTS_POST_BACKEND_EXCHANGE_H
#define WZN_TESTS_POST_BACKEND_EXCHANGE_H

#include <cstring>
#include <string>
#include <vector>

#include "xkc.h"
#include "xki.h"
#include "xko.h"

namespace wznbackend {

inline void getRequest(int32_t hconn, int32_t hobj, int32_t wait, XKMD* request,
                       std::vector<char>& buffer, int32_t* cc, int32_t* rc) {
  *request = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = XKGMO_WAIT | XKGMO_NO_SYNCPOINT;
  gmo.waitInterval = wait;
  int32_t length = 0;
  XKGET(hconn, hobj, request, &gmo, int32_t(buffer.size()), buffer.data(), &length, cc, rc);
}

// type 1 goes on with the conversation under the session identifier given (24 bytes).
inline void putReply(int32_t hconn, const XKMD& request, int32_t type, const uint8_t* session,
                     const std::string& data, int32_t* cc, int32_t* rc) {
  XKMD reply = XKMD_DEFAULT;
  reply.messageType = type;
  std::memcpy(reply.format, "XKSTR   ", sizeof reply.format);
  std::memcpy(reply.correlationId, request.messageId, sizeof reply.correlationId);
  if (session) std::memcpy(reply.messageId, session, sizeof reply.messageId);
  XKOD target = XKOD_DEFAULT;
  std::memcpy(target.ObjectName, request.replyToQueueName, sizeof target.ObjectName);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT;
  XKPUT1(hconn, &target, &reply, &pmo, int32_t(data.size()), const_cast<char*>(data.data()), cc,
         rc);
}

}  // namespace wznbackend

#endif
