/*
 * Holds the body and the configuration set of a web-server interface and frees both. bodyOnce runs
 * the derived class's readBody a single time. That method calls refuseAbove, then allocateBody,
 * then keepBody, which needs the buffer to exist.
 */
#include "front_interface.h"

#include <cstdlib>

#include "cache.h"
#include "configuration_set.h"
#include "request_front.h"
#include "url_coding.h"
#include "wznxcs.h"

FrontInterface::~FrontInterface() {
  delete configurationSet_;
  configurationSet_ = nullptr;
  free(inputBuffer_);
  inputBuffer_ = nullptr;
  inputLength_ = 0;
}

const char* FrontInterface::bodyOnce() {
  if (!bodyRead_) {
    // Set before the read, so a refused or failed read is not tried again on a later call.
    bodyRead_ = true;
    readBody();
  }
  return inputBuffer_;
}

bool FrontInterface::refuseAbove(long announced) {
  if (announced <= wzn::kMaxBodyLength) return false;
  wznxtr_text("The announced body is above the limit: it is not read");
  refusedLength_ = announced;
  return true;
}

char* FrontInterface::allocateBody(long length) {
  inputBuffer_ = static_cast<char*>(calloc(size_t(length) + 1, 1));
  return inputBuffer_;
}

void FrontInterface::keepBody(unsigned long bytesRead) {
  inputBuffer_[bytesRead] = '\0';
  inputLength_ = bytesRead + 1;
}

void FrontInterface::cacheValue(Cache& cache, const char* name, const char* value, bool passAuth) {
  bool password = wzn::isPasswordName(name);
  char* encoded = url_encode(password && !passAuth ? "" : value);
  if (!encoded) return;
  cache << encoded;
  if (!password) wznxtr_text(encoded);
  free(encoded);
}
