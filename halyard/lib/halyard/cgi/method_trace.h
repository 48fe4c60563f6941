// Internal header of the gateway kernel: the entry and exit records every kernel method writes.
#ifndef WZN_CGI_METHOD_TRACE_H
#define WZN_CGI_METHOD_TRACE_H

#include "wznxcs.h"

// Writes the entry record on construction and the exit record, with the code set last, when
// the method's scope ends, so every return path is traced once.
class MethodTrace {
 public:
  explicit MethodTrace(const char* name, const char* exitName = nullptr)
      : name_(name), exitName_(exitName ? exitName : name) {
    wznxtr_entry(name_);
  }
  ~MethodTrace() { wznxtr_exit(exitName_, rc_); }
  MethodTrace(const MethodTrace&) = delete;
  MethodTrace& operator=(const MethodTrace&) = delete;

  void text(const char* t) const { wznxtr_text(t ? t : "(null)"); }
  // Keeps rc as the exit record's code and hands it back, for `return trace.result(x);`.
  template <typename T>
  T result(T rc) {
    rc_ = static_cast<pjtRC>(rc);
    return rc;
  }

 private:
  const char* name_;
  const char* exitName_;
  pjtRC rc_ = 0;
};

#endif
