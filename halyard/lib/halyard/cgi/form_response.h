// Public to the gateway's front ends and back-ends: the reply half of the gateway, which gets
// the back-end's reply and writes it, or the timed-out page, to the web server.
#ifndef WZN_CGI_FORM_RESPONSE_H
#define WZN_CGI_FORM_RESPONSE_H

#include "xkc.h"

class WebInterface;
class formRequest;

class formResponse {
 public:
  explicit formResponse(WebInterface& wi);
  formResponse();
  formResponse(const formResponse& other);
  formResponse& operator=(const formResponse& other);
  virtual ~formResponse() = default;
  bool operator==(const formResponse& other) const;
  bool operator!=(const formResponse& other) const { return !(*this == other); }

  void PrepareForGet(formRequest& request);
  // Header lines of any length pass whole; data without a line that ends the headers is all
  // headers; nothing is read beyond the message size.
  void sendResponse();
  void sendGetTimedOutError();
  void sendError() {}
  long Process() { return 0; }

  char* QueueName() { return queueName_; }
  char* QueueManagerName() { return queueManagerName_; }
  XKMD* messageDescriptor() { return &descriptor_; }
  void setMessageBuffer(char* buffer) { buffer_ = buffer; }
  void setMessageBufferSize(unsigned long size) { bufferSize_ = size; }
  void setMessageSize(unsigned long size) { size_ = size; }

 private:
  void copyNames(const formResponse& other);

  char queueName_[XK_Q_NAME_LENGTH + 1] = {};
  char replyQueueName_[XK_Q_NAME_LENGTH + 1] = {};
  char queueManagerName_[XK_Q_MGR_NAME_LENGTH + 1] = {};
  XKMD descriptor_ = XKMD_DEFAULT;
  char* buffer_ = nullptr;
  unsigned long bufferSize_ = 0;
  unsigned long size_ = 0;
  WebInterface* wi_ = nullptr;
};

#endif
