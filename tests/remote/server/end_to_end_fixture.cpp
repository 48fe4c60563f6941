/*
 * Wraps the client calls so that a test gets each completion code and reason as one comparable
 * value, and counts what the listener process holds. A Client connects in its constructor and
 * keeps the handle for its later calls; open yields the object handle that put, get and close
 * take. Failures are returned, not thrown, so a test checks connected before it relies on the
 * rest.
 */
#include "end_to_end_fixture.h"

#include <dirent.h>

#include <cstring>

namespace e2e {

std::string blank(const std::string& s, size_t width) {
  std::string b(width, ' ');
  b.replace(0, std::min(s.size(), width), s.substr(0, width));
  return b;
}

namespace {
// Skips the dot entries; a directory that cannot be opened, as after the process has ended, counts
// as 0.
int entriesIn(const std::string& directory) {
  int n = 0;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
}  // namespace

int EndToEnd::listenerThreads() const {
  return entriesIn("/proc/" + std::to_string(listener_) + "/task");
}

int EndToEnd::listenerDescriptors() const {
  return entriesIn("/proc/" + std::to_string(listener_) + "/fd");
}

Client::Client(const std::string& qmgr) {
  std::string name = blank(qmgr, 48);
  XKCONN(name.data(), &hconn, &connected.cc, &connected.reason);
}

Client::~Client() {
  // Both -1 and 0 count as no connection, so a connect that left the initial value is not followed
  // by a disconnect.
  if (hconn != -1 && hconn != 0) disconnect();
}

int32_t Client::open(const std::string& queue, int32_t options, Rc* rc) {
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, blank(queue, 48).data(), 48);
  int32_t hobj = -1;
  Rc r;
  XKOPEN(hconn, &od, options, &hobj, &r.cc, &r.reason);
  if (rc) *rc = r;
  return hobj;
}

Rc Client::put(int32_t hobj, const std::string& text, int32_t options) {
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = options;
  Rc r;
  XKPUT(hconn, hobj, &md, &pmo, int32_t(text.size()), const_cast<char*>(text.data()), &r.cc,
        &r.reason);
  return r;
}

Rc Client::get(int32_t hobj, std::string& text, int32_t options, int32_t wait,
               int32_t bufferLength, int32_t* dataLength, XKGMO* gmoOut) {
  XKMD md = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = options;
  gmo.waitInterval = wait;
  std::string buffer(size_t(bufferLength), '\0');
  int32_t length = 0;
  Rc r;
  XKGET(hconn, hobj, &md, &gmo, bufferLength, buffer.data(), &length, &r.cc, &r.reason);
  // The reported length can exceed the buffer: a 20-byte message read into 6 bytes gives six
  // characters of text, while dataLength still receives 20.
  text = buffer.substr(0, size_t(std::max(0, std::min(length, bufferLength))));
  if (dataLength) *dataLength = length;
  if (gmoOut) *gmoOut = gmo;
  return r;
}

// Taken by reference because the call may change the handle; after a successful close the caller
// sees -1.
Rc Client::close(int32_t& hobj) {
  Rc r;
  XKCLOSE(hconn, &hobj, XKCO_NONE, &r.cc, &r.reason);
  return r;
}

Rc Client::disconnect() {
  Rc r;
  XKDISC(&hconn, &r.cc, &r.reason);
  return r;
}

}  // namespace e2e
