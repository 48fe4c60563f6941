/*
 * Builds the message a form post becomes and decides whether it is put, whether a reply is got,
 * and on which queue. Initialize must run before the getters are used: it fills the descriptor
 * from the settings, then the data, the names and the two flags. Settings come through findPart,
 * which applies the rules for form keys, while appendFormData copies the body itself. The data
 * stays in a Cache this object owns and deletes.
 */
#include "form_request.h"

#include <strings.h>

#include <cstring>

#include "cache.h"
#include "configuration_set.h"
#include "method_trace.h"
#include "url_coding.h"
#include "web_interface.h"

namespace {

// Copied without its NUL, so it must fill the 24-byte correlation identifier exactly.
constexpr char kNewSession[] = "VDX!NEW_SESSION_CORRELID";
static_assert(sizeof kNewSession - 1 == XK_CORREL_ID_LENGTH);

// The value of a setting, or null when no source has a valid one.
const char* setting(const char* key) {
  WebInterface* wi = WebInterface::Instance();
  ConfigurationSet* settings = wi ? wi->getConfigurationSet() : nullptr;
  const NameValuePair* part = settings ? settings->findPart(key) : nullptr;
  return part ? part->getValue() : nullptr;
}

bool isSet(const char* key) {
  WebInterface* wi = WebInterface::Instance();
  ConfigurationSet* settings = wi ? wi->getConfigurationSet() : nullptr;
  return settings && settings->findPart(key);
}

// Copies at most width characters of text into a field of width + 1 bytes, NUL-padded.
void copyName(char* field, size_t width, const char* text) {
  memset(field, 0, width + 1);
  if (text) strncpy(field, text, width);
}

void identifierFrom(const char* hex, uint8_t* out) {
  // The zeroed extra byte ends the text even when all 48 digits are present; a null hex leaves it
  // empty.
  char text[2 * XK_CORREL_ID_LENGTH + 1] = {};
  if (hex) strncpy(text, hex, 2 * XK_CORREL_ID_LENGTH);
  URLDecoder().hexStringToPXKBYTE24(text, out);
}

}  // namespace

formRequest::formRequest(WebInterface& wi) : wi_(&wi), data_(new Cache) {
  MethodTrace trace("formRequest::formRequest(WebInterface&)");
}

formRequest::formRequest() { MethodTrace trace("formRequest::formRequest"); }

// Copies the routing only. The copy has no Cache, so no two objects delete the same one, and its
// messageData is null.
formRequest::formRequest(const formRequest& other)
    : putNeeded_(other.putNeeded_), getNeeded_(other.getNeeded_), wi_(other.wi_) {
  MethodTrace trace("formRequest::formRequest(copy)");
  memcpy(queueName_, other.queueName_, sizeof queueName_);
  memcpy(queueManagerName_, other.queueManagerName_, sizeof queueManagerName_);
}

formRequest& formRequest::operator=(const formRequest& other) {
  MethodTrace trace("formRequest::operator=");
  memcpy(queueName_, other.queueName_, sizeof queueName_);
  memcpy(queueManagerName_, other.queueManagerName_, sizeof queueManagerName_);
  putNeeded_ = other.putNeeded_;
  getNeeded_ = other.getNeeded_;
  wi_ = other.wi_;
  return *this;
}

formRequest::~formRequest() {
  MethodTrace trace("formRequest::~formRequest");
  delete data_;
}

bool formRequest::operator==(const formRequest& other) const {
  return putNeeded_ == other.putNeeded_ && getNeeded_ == other.getNeeded_ &&
         strncmp(queueName_, other.queueName_, XK_Q_NAME_LENGTH) == 0 &&
         strncmp(queueManagerName_, other.queueManagerName_, XK_Q_MGR_NAME_LENGTH) == 0;
}

const char* formRequest::messageData() const {
  return data_ ? static_cast<const char*>(data_->getBufferStart()) : nullptr;
}

unsigned long formRequest::messageLength() const {
  return data_ ? static_cast<unsigned long>(data_->getDataLength()) : 0;
}

void formRequest::Initialize() {
  MethodTrace trace("formRequest::Initialize");
  descriptor_ = XKMD_DEFAULT;
  // A session identifier makes this message the answer to an earlier one:
  // formResponse::sendResponse wrote the back-end's message identifier into the page, and it
  // returns here as the correlation identifier.
  if (isSet("XKIGwSessionId")) {
    descriptor_.messageType = XKMT_REPLY;
    identifierFrom(setting("XKIGwSessionId"), descriptor_.correlationId);
  } else {
    descriptor_.messageType = XKMT_REQUEST;
    memcpy(descriptor_.correlationId, kNewSession, XK_CORREL_ID_LENGTH);
  }
  memcpy(descriptor_.format, "XKSTR   ", XK_FORMAT_LENGTH);
  if (const char* format = setting("XKIGwDataFormat")) {
    // The field is blank-padded and has no terminator, so a short name must be followed by blanks
    // and a long one is cut.
    memset(descriptor_.format, ' ', XK_FORMAT_LENGTH);
    memcpy(descriptor_.format, format, strnlen(format, XK_FORMAT_LENGTH));
  }
  const char* context = setting("XKIGwContext");
  // Only "None", in upper or lower case, holds the context back; another value or no value sends
  // it.
  bool sendContext = !(context && strlen(context) == 4 && strcasecmp(context, "None") == 0);
  if (data_) {
    if (sendContext && wi_) {
      wi_->CacheContext(data_, "All");
      // appendFormData drops the "&" of the first segment it keeps, so the separator after the
      // context is written here.
      data_->write("&", 1);
    }
    appendFormData();
  }
  if (const char* reply = setting("XKIGwReplyQueue")) {
    memset(descriptor_.replyToQueueName, 0, XK_Q_NAME_LENGTH);
    memcpy(descriptor_.replyToQueueName, reply, strnlen(reply, XK_Q_NAME_LENGTH));
  }
  copyName(queueManagerName_, XK_Q_MGR_NAME_LENGTH, setting("XKIGwQueueManager"));
  copyName(queueName_, XK_Q_NAME_LENGTH, setting("XKIGwQueue"));
  const char* formType = setting("XKIGwFormType");
  if (formType && strcmp(formType, "StatusMessage") == 0) {
    putNeeded_ = 0;
    // Only a correlation identifier of 48 hexadecimal digits is asked for: a get by an empty
    // one would take any reply on the queue.
    const char* correlId = setting("XKIGwCorrelId");
    // PrepareForGet later copies this message identifier into the reply's correlation identifier,
    // which selects the reply being waited for.
    if (correlId) identifierFrom(correlId, descriptor_.messageId);
    getNeeded_ = correlId && isSet("wznretry") ? 1 : 0;
  }
}

// The body, terminating NUL included, without the segments of the gateway's own fields.
void formRequest::appendFormData() {
  const char* body = wi_ ? wi_->getInputBuffer() : nullptr;
  unsigned long length = wi_ ? wi_->getInputBufferLength() : 0;
  if (!body) return;
  bool appended = false;
  for (unsigned long start = 0; start < length;) {
    // Each segment after the first starts with its own "&", so the search begins one byte on.
    // "a=1&XKIGwQueue=Q&b=2" splits into "a=1", "&XKIGwQueue=Q" and "&b=2", and "a=1&b=2" is kept.
    const void* next = memchr(body + start + 1, '&', length - start - 1);
    unsigned long end = next ? static_cast<unsigned long>(static_cast<const char*>(next) - body) : length;
    const char* segment = body + start;
    unsigned long size = end - start;
    unsigned long nameAt = segment[0] == '&' ? 1 : 0;
    bool gatewayField = size >= nameAt + 4 && memcmp(segment + nameAt, "XKIG", 4) == 0;
    if (!gatewayField) {
      // When a gateway field comes first, the first kept segment would start with "&"; with this,
      // "XKIGwQueue=Q&b=2" gives "b=2".
      unsigned long skip = !appended && segment[0] == '&' ? 1 : 0;
      data_->write(segment + skip, static_cast<long>(size - skip));
      appended = true;
    }
    start = end;
  }
}
