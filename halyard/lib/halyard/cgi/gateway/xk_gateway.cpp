/*
 * Carries one web request to a queue manager and its answer back. Post connects, puts the message
 * formRequest built, gets the reply into a buffer lent to formResponse, and disconnects. compCode
 * and reason run through these steps: a further step is taken only while compCode is not kFailed,
 * and the last part turns the failure they still hold into a timed-out page or an error text.
 */
#include "xk_gateway.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration_set.h"
#include "method_trace.h"
#include "page_text.h"
#include "web_interface.h"
#include "xki.h"
#include "xkrc.h"

namespace {

constexpr int32_t kFailed = 2;  // completion code of a call that failed
// Size of the first try only; a longer reply is got again with a buffer made for its length.
constexpr int32_t kFirstReplyBuffer = 16384;
constexpr int32_t kQueue = 1;                    // object type
constexpr int32_t kPutNoSyncpoint = 0x4;
constexpr int32_t kGetWaitNoSyncpointConvert = 0x4005;
constexpr int32_t kOpenInputSharedFailIfQuiescing = 0x2002;

void traceCall(const char* call, int32_t compCode, int32_t reason) {
  char text[120];
  snprintf(text, sizeof text, "%s ended with Comp Code %d and reason code %d", call,
           int(compCode), int(reason));
  wznxtr_text(text);
}

// The message data as the trace shows it: the value of AUTH_PASS is left out.
void traceData(const char* data, long length) {
  std::string shown(data ? data : "", data && length > 0 ? size_t(length) : 0);
  // The name stays and the value goes, up to the next "&" or the end: "U=a&AUTH_PASS=xy&B=1" is
  // shown as "U=a&AUTH_PASS=&B=1".
  for (size_t at = shown.find("AUTH_PASS="); at != std::string::npos;
       at = shown.find("AUTH_PASS=", at + 1)) {
    size_t value = at + strlen("AUTH_PASS=");
    size_t end = shown.find('&', value);
    shown.erase(value, end == std::string::npos ? std::string::npos : end - value);
  }
  wznxtr_text(shown.c_str());
}

// Picks the second text of an error answer; reasons without a text of their own share the last
// number.
uint32_t reasonMessage(int32_t reason) {
  switch (reason) {
    case XKRC_NOT_AUTHORIZED: return 0x40001026;
    case XKRC_Q_FULL: return 0x40001027;
    case XKRC_Q_MGR_NAME_ERROR: return 0x40001028;
    case XKRC_Q_MGR_NOT_AVAILABLE: return 0x40001029;
    case XKRC_UNKNOWN_OBJECT_NAME: return 0x40001030;
    case XKRC_Q_MGR_QUIESCING: return 0x40001031;
    case XKRC_Q_MGR_STOPPING: return 0x40001032;
    default: return 0x40001034;
  }
}

// A fixed-width name field of 48 characters, NUL-padded, without a terminator when full.
void setObjectName(char (&field)[XK_Q_NAME_LENGTH], const char* name) {
  memset(field, 0, sizeof field);
  if (name) memcpy(field, name, strnlen(name, sizeof field));
}

}  // namespace

XK_Gateway::XK_Gateway(WebInterface& wi) : request_(wi), response_(wi), wi_(&wi) {
  MethodTrace trace("XK_Gateway::XK_Gateway(WebInterface&)");
}

XK_Gateway::XK_Gateway() { MethodTrace trace("XK_Gateway::XK_Gateway"); }

XK_Gateway::~XK_Gateway() { MethodTrace trace("XK_Gateway::~XK_Gateway"); }

bool XK_Gateway::operator==(const XK_Gateway& other) const {
  return request_ == other.request_ && response_ == other.response_ && wi_ == other.wi_;
}

void XK_Gateway::Post() {
  MethodTrace trace("XK_Gateway::Post");
  WebInterface& wi = *wi_;
  ConfigurationSet* settings = wi.getConfigurationSet();
  // Runs before the connection, as the queue manager's name is filled in here.
  request_.Initialize();

  int32_t hconn = 0, hobj = 0, compCode = 0, reason = 0;
  XKCONN(request_.QueueManagerName(), &hconn, &compCode, &reason);
  traceCall("XKCONN", compCode, reason);
  if (compCode != kFailed) {
    // A StatusMessage form skips the put, and compCode then still holds the result of XKCONN.
    if (request_.PutNeeded()) {
      XKOD putTarget = XKOD_DEFAULT;
      putTarget.ObjectType = kQueue;
      setObjectName(putTarget.ObjectName, request_.QueueName());
      XKPMO putOptions = XKPMO_DEFAULT;
      // Put outside a unit of work, as nothing in Post commits one.
      putOptions.options = kPutNoSyncpoint;
      wznxtr_text("Entering XKPUT1");
      XKPUT1(hconn, &putTarget, request_.messageDescriptor(), &putOptions,
             static_cast<int32_t>(request_.messageLength()),
             const_cast<char*>(request_.messageData()), &compCode, &reason);
      traceData(request_.messageData(), static_cast<long>(request_.messageLength()));
      traceCall("XKPUT1", compCode, reason);
    }
    // Without a get there is no reply to show, so the browser receives a catalogue text.
    if (compCode != kFailed && !request_.GetNeeded()) {
      wi.write_header("content-type", "text/plain");
      wzn::writeText(wi, wzn::catalogueText(0x40001001));
    } else if (compCode != kFailed) {
      response_.PrepareForGet(request_);
      XKOD replyQueue = XKOD_DEFAULT;
      // The reply is read from the reply queue, not from the queue of the put; a missing setting
      // leaves the name all NUL.
      const NameValuePair* reply = settings ? settings->findPart("XKIGwReplyQueue") : nullptr;
      setObjectName(replyQueue.ObjectName, reply ? reply->getValue() : nullptr);
      XKGMO getOptions = XKGMO_DEFAULT;
      getOptions.options = kGetWaitNoSyncpointConvert;
      const NameValuePair* wait = settings ? settings->findPart("XKIGwWaitInterval") : nullptr;
      // Without the setting the interval is -1; a text that does not start with a number gives 0.
      getOptions.waitInterval = wait && wait->getValue() ? int32_t(atol(wait->getValue())) : -1;
      XKOPEN(hconn, &replyQueue, kOpenInputSharedFailIfQuiescing, &hobj, &compCode, &reason);
      traceCall("XKOPEN", compCode, reason);
      if (compCode != kFailed) {
        int32_t bufferLength = kFirstReplyBuffer, dataLength = 0;
        char* buffer = static_cast<char*>(malloc(bufferLength));
        XKGET(hconn, hobj, response_.messageDescriptor(), &getOptions, bufferLength, buffer,
              &dataLength, &compCode, &reason);
        // dataLength can be larger than the buffer when the message did not fit, so the trace
        // stops at the buffer's end.
        traceData(buffer, std::min(dataLength, bufferLength));
        traceCall("XKGET", compCode, reason);
        // A reply of 20000 bytes does not fit 16384, so it is got again with 20001. The bound
        // below INT32_MAX keeps dataLength + 1 from overflowing.
        if (reason == XKRC_TRUNCATED_MSG_FAILED && dataLength >= 0 && dataLength < INT32_MAX) {
          free(buffer);
          bufferLength = dataLength + 1;
          buffer = static_cast<char*>(malloc(bufferLength));
          XKGET(hconn, hobj, response_.messageDescriptor(), &getOptions, bufferLength, buffer,
                &dataLength, &compCode, &reason);
          traceData(buffer, std::min(dataLength, bufferLength));
          traceCall("XKGET", compCode, reason);
        }
        response_.setMessageBuffer(buffer);
        // Held between 0 and the buffer length before the cast, as a negative length would become
        // a huge unsigned one.
        response_.setMessageSize(static_cast<unsigned long>(std::max(0, std::min(dataLength, bufferLength))));
        response_.setMessageBufferSize(static_cast<unsigned long>(bufferLength));
        if (compCode != kFailed) response_.sendResponse();
        // The close has codes of its own, because the tests after XKDISC need those of the get.
        int32_t closeCode = 0, closeReason = 0;
        XKCLOSE(hconn, &hobj, 0, &closeCode, &closeReason);
        traceCall("XKCLOSE", closeCode, closeReason);
        // Cleared before the free, so response_ keeps no pointer to released memory.
        response_.setMessageBuffer(nullptr);
        free(buffer);
      }
    }
    int32_t discCode = 0, discReason = 0;
    // Reached after each successful connection, whatever failed later; its codes are kept apart
    // for the same reason as those of the close.
    XKDISC(&hconn, &discCode, &discReason);
    traceCall("XKDISC", discCode, discReason);
  }
  // A wait that ends without a message has its own page. A failed connect, put or open, or another
  // failure of the get, gives two texts: the general one, then the one for the reason.
  if (compCode == kFailed && reason == XKRC_NO_MSG_AVAILABLE) {
    response_.sendGetTimedOutError();
  } else if (compCode == kFailed) {
    wi.write_header("content-type", "text/plain");
    wzn::writeText(wi, wzn::catalogueText(0x40001002, compCode, reason, wi.InterfaceType()));
    wi.write_text("\n", 0);
    wzn::writeText(wi, wzn::catalogueText(reasonMessage(reason), compCode, reason, wi.InterfaceType()));
  }
}
