// Public to the gateway's front ends: the growable buffer the request message is collected in.
#ifndef WZN_CGI_CACHE_H
#define WZN_CGI_CACHE_H

class Cache {
 public:
  Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  virtual ~Cache();

  virtual long write(const char* data, long length);
  virtual void* getBufferStart();
  virtual long getDataLength();
  virtual void flush();
  virtual long AllocateBlock();
  // Grows by 268435456 / capacity while that step is at least 4096 bytes, then by half the
  // capacity; 0 when the new size would overflow or cannot be allocated (the buffer stays).
  virtual long ReAllocateBlock();

  Cache& operator<<(const char* text);
  Cache& operator<<(long number);

 private:
  char* buffer_ = nullptr;
  long capacity_ = 0;
  long length_ = 0;
};

#endif
