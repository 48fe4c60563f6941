/*
 * Keeps one object pointer for each thread and uses it to find the web interface the calling
 * thread is working for. A WebInterface enters itself in the slot when constructed and saves the
 * pointer it displaced, so nested interfaces form a chain that unwinds as they end. The pointer
 * lives in a thread_local variable, not in ThreadObjectSet.
 */
#include "web_interface.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "method_trace.h"

namespace {
thread_local void* threadSlot = nullptr;
}

ThreadObjectSet* ThreadObjectSet::Instance() {
  static ThreadObjectSet* const set = new ThreadObjectSet;  // never destroyed
  return set;
}

long normalisedThreadId(unsigned long posixThreadId) {
  // The remainder keeps the sign of the 32-bit value, so results run from -99999 to 99999:
  // 0xFFFFFFFF gives -1.
  return static_cast<long>(static_cast<int32_t>(posixThreadId)) % 100000;
}

long ThreadObjectSet::getThreadId() {
  MethodTrace trace("getThreadId");
  unsigned long id = static_cast<unsigned long>(pthread_self());
  long index = normalisedThreadId(id);
  char text[64];
  snprintf(text, sizeof text, " PosixThreadId=%16.16lx", id);
  trace.text(text);
  snprintf(text, sizeof text, " ThreadId=%8.8lx", id);
  trace.text(text);
  snprintf(text, sizeof text, " Normalised ThreadId=%8.8lx", static_cast<unsigned long>(index));
  trace.text(text);
  return index;
}

void ThreadObjectSet::add(void* object) {
  getThreadId();
  threadSlot = object;
}

void* ThreadObjectSet::query() {
  getThreadId();
  return threadSlot;
}

void ThreadObjectSet::remove() {
  getThreadId();
  threadSlot = nullptr;
}

WebInterface::WebInterface() : previous_(ThreadObjectSet::Instance()->query()) {
  ThreadObjectSet::Instance()->add(this);
}

WebInterface::~WebInterface() {
  // An interface that is no longer the one in the slot leaves the slot alone.
  if (ThreadObjectSet::Instance()->query() == this) ThreadObjectSet::Instance()->add(previous_);
}

const char* WebInterface::getInputBuffer() { return inputBuffer_; }
unsigned long WebInterface::getInputBufferLength() const { return inputLength_; }
ConfigurationSet* WebInterface::getConfigurationSet() const { return configurationSet_; }

WebInterface* WebInterface::Instance() {
  // The cast holds only while WebInterface pointers alone are put in the slot; the result is null
  // on a thread with no interface.
  return static_cast<WebInterface*>(ThreadObjectSet::Instance()->query());
}
