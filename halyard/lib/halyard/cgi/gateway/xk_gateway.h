// Public to the gateway's front ends: one web request turned into one exchange with a back-end
// application over queues, through the client queuing interface.
#ifndef WZN_CGI_XK_GATEWAY_H
#define WZN_CGI_XK_GATEWAY_H

#include "form_request.h"
#include "form_response.h"

class WebInterface;

class XK_Gateway {
 public:
  explicit XK_Gateway(WebInterface& wi);
  XK_Gateway();
  XK_Gateway(const XK_Gateway& other) = default;
  XK_Gateway& operator=(const XK_Gateway& other) = default;
  virtual ~XK_Gateway();
  bool operator==(const XK_Gateway& other) const;
  bool operator!=(const XK_Gateway& other) const { return !(*this == other); }

  void Post();
  formRequest get_the_formRequest() const { return request_; }
  formResponse get_the_formResponse() const { return response_; }
  void set_the_formRequest(const formRequest request) { request_ = request; }
  void set_the_formResponse(const formResponse response) { response_ = response; }

 private:
  formRequest request_;
  formResponse response_;
  WebInterface* wi_ = nullptr;
};

#endif
