// Public to the gateway's front ends and back-ends: the request half of the gateway, which
// decides where a request goes and builds the request message (descriptor and data).
#ifndef WZN_CGI_FORM_REQUEST_H
#define WZN_CGI_FORM_REQUEST_H

#include "xkc.h"

class Cache;
class WebInterface;

class formRequest {
 public:
  explicit formRequest(WebInterface& wi);
  formRequest();
  formRequest(const formRequest& other);
  formRequest& operator=(const formRequest& other);
  virtual ~formRequest();
  bool operator==(const formRequest& other) const;
  bool operator!=(const formRequest& other) const { return !(*this == other); }

  void Initialize();
  long PutNeeded() const { return putNeeded_; }
  long GetNeeded() const { return getNeeded_; }
  char* QueueName() { return queueName_; }
  char* QueueManagerName() { return queueManagerName_; }
  const void* messageId() const { return descriptor_.messageId; }
  const char* messageData() const;
  unsigned long messageLength() const;
  XKMD* messageDescriptor() { return &descriptor_; }
  long Process() { return 0; }

 private:
  void appendFormData();

  char queueName_[XK_Q_NAME_LENGTH + 1] = {};
  char queueManagerName_[XK_Q_MGR_NAME_LENGTH + 1] = {};
  int putNeeded_ = 1;
  int getNeeded_ = 1;
  XKMD descriptor_ = XKMD_DEFAULT;
  WebInterface* wi_ = nullptr;
  Cache* data_ = nullptr;
};

#endif
