// Public to the gateway's front ends: the web-server interface every kernel class talks through,
// and the per-thread table that finds the interface of the calling thread.
#ifndef WZN_CGI_WEB_INTERFACE_H
#define WZN_CGI_WEB_INTERFACE_H

class Cache;
class ConfigurationSet;

// One object pointer for each thread. Each thread keeps its own slot, so two threads never
// share one; the slot index that getThreadId reports is only traced.
class ThreadObjectSet {
 public:
  static ThreadObjectSet* Instance();
  virtual ~ThreadObjectSet() = default;

  void add(void* object);
  void* query();
  void remove();
  long getThreadId();

 private:
  ThreadObjectSet() = default;
};

// The slot index of a thread identifier: its signed 32-bit value modulo 100000.
long normalisedThreadId(unsigned long posixThreadId);

class WebInterface {
 public:
  WebInterface();
  // Puts back the interface the thread had before this one, so a nested interface ending
  // never leaves the slot pointing at a destroyed object.
  virtual ~WebInterface();
  WebInterface(const WebInterface&) = delete;
  WebInterface& operator=(const WebInterface&) = delete;

  virtual char* InterfaceType() = 0;
  virtual long write_header(const char* name, const char* value) = 0;
  virtual long write_text(const char* text, long length) = 0;
  virtual long write_text(const int number) = 0;
  virtual long CacheContext(Cache* cache, const char* which) = 0;
  virtual long LogError(char* text) = 0;
  virtual const char* getInputBuffer();
  virtual unsigned long getInputBufferLength() const;
  virtual ConfigurationSet* getConfigurationSet() const;

  static WebInterface* Instance();

 protected:
  char* inputBuffer_ = nullptr;
  unsigned long inputLength_ = 0;
  ConfigurationSet* configurationSet_ = nullptr;
  int headerWritten_ = 0;
  int textWritten_ = 0;

 private:
  void* previous_;
};

#endif
