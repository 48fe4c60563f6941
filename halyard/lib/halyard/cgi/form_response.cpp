/*
 * Selects the back-end's reply and passes it to the web server as headers and a page.
 * PrepareForGet sets up the descriptor from the request; the caller then gets the message into
 * that descriptor, hands over the buffer and both sizes, and calls sendResponse. The buffer stays
 * the caller's and must outlive that call. When no reply came, sendGetTimedOutError writes a
 * status page instead.
 */
#include "form_response.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "configuration_set.h"
#include "form_request.h"
#include "html_page.h"
#include "method_trace.h"
#include "web_interface.h"

formResponse::formResponse(WebInterface& wi) : wi_(&wi) {
  MethodTrace trace("formResponse::formResponse(WebInterface&)");
}

formResponse::formResponse() { MethodTrace trace("formResponse::formResponse"); }

formResponse::formResponse(const formResponse& other) : wi_(other.wi_) {
  MethodTrace trace("formResponse::formResponse(copy)");
  copyNames(other);
}

formResponse& formResponse::operator=(const formResponse& other) {
  MethodTrace trace("formResponse::operator=");
  copyNames(other);
  wi_ = other.wi_;
  return *this;
}

// The buffer is borrowed, so its pointer is left out and a copy does not refer to another object's
// message.
void formResponse::copyNames(const formResponse& other) {
  memcpy(queueName_, other.queueName_, sizeof queueName_);
  memcpy(replyQueueName_, other.replyQueueName_, sizeof replyQueueName_);
  memcpy(queueManagerName_, other.queueManagerName_, sizeof queueManagerName_);
}

bool formResponse::operator==(const formResponse& other) const {
  return strncmp(queueName_, other.queueName_, XK_Q_NAME_LENGTH) == 0 &&
         strncmp(replyQueueName_, other.replyQueueName_, XK_Q_NAME_LENGTH) == 0 &&
         strncmp(queueManagerName_, other.queueManagerName_, XK_Q_MGR_NAME_LENGTH) == 0;
}

void formResponse::PrepareForGet(formRequest& request) {
  MethodTrace trace("formResponse::PrepareForGet");
  descriptor_ = XKMD_DEFAULT;
  memset(descriptor_.messageId, 0, XK_MSG_ID_LENGTH);
  // The reply is matched by its correlation identifier, which is the request's message identifier,
  // so this runs after the put.
  memcpy(descriptor_.correlationId, request.messageId(), XK_CORREL_ID_LENGTH);
  memcpy(queueManagerName_, request.QueueManagerName(), sizeof queueManagerName_);
  memcpy(queueName_, request.QueueName(), sizeof queueName_);
  memset(replyQueueName_, 0, sizeof replyQueueName_);
  memcpy(replyQueueName_, request.messageDescriptor()->replyToQueueName,
         strnlen(request.messageDescriptor()->replyToQueueName, XK_Q_NAME_LENGTH));
}

void formResponse::sendResponse() {
  MethodTrace trace("formResponse::SendResponse");
  const char* data = buffer_ ? buffer_ : "";
  // A message longer than its buffer is read to the buffer's end: 20000 bytes in 16384 gives
  // 16384. A buffer size of 0 means none was set.
  unsigned long size = buffer_ ? std::min(size_, bufferSize_ ? bufferSize_ : size_) : 0;
  unsigned long at = 0;
  bool headersDone = false;
  while (at < size && !headersDone) {
    const void* lf = memchr(data + at, '\n', size - at);
    unsigned long end = lf ? static_cast<unsigned long>(static_cast<const char*>(lf) - data) : size;
    std::string line(data + at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      wi_->write_header(line.substr(0, colon).c_str(), line.substr(colon + 1).c_str());
    // A line of fewer than two characters, such as an empty one or a lone CR, ends the headers if
    // a line feed follows it. Other lines without ":" are dropped.
    headersDone = lf && line.size() < 2;
    at = lf ? end + 1 : size;
  }
  if (!headersDone || at >= size) return;
  std::string_view page(data + at, size - at);
  // Only a reply that is itself a request expects another turn and needs the session field. The
  // tag is matched in capitals, and the first form alone gets the field.
  size_t form = descriptor_.messageType == XKMT_REQUEST ? page.find("<FORM") : std::string_view::npos;
  size_t close = form != std::string_view::npos ? page.find('>', form) : std::string_view::npos;
  if (close == std::string_view::npos) {
    wi_->write_text(page.data(), static_cast<long>(page.size()));
    return;
  }
  // Room for two hexadecimal digits per byte and a NUL; formRequest::Initialize turns the digits
  // back into bytes on the next turn.
  char session[2 * XK_MSG_ID_LENGTH + 1];
  btox(session, descriptor_.messageId, XK_MSG_ID_LENGTH);
  wi_->write_text(page.data(), static_cast<long>(close + 1));
  WrtHiddenVal("XKIGwSessionId", session, wi_);
  if (close + 1 < page.size())
    wi_->write_text(page.data() + close + 1, static_cast<long>(page.size() - close - 1));
  wi_->write_text("\n", 0);
}

void formResponse::sendGetTimedOutError() {
  MethodTrace trace("formResponse:sendGetTimedOutError", "formResponse::sendGetTimedOutError");
  ConfigurationSet* settings = wi_ ? wi_->getConfigurationSet() : nullptr;
  const NameValuePair* named = settings ? settings->findPart("XKIGwWaitHTML") : nullptr;
  const char* file = named && named->getValue() ? named->getValue() : "timedout.htm";
  StatusPage page(const_cast<char*>(file), &descriptor_, replyQueueName_, queueManagerName_);
  // The page must know before it is written whether the file name came from the form, or from an
  // ini file or the default.
  page.setNamedByForm(settings && settings->isFormField(named));
  page.writeToStdout();
}
