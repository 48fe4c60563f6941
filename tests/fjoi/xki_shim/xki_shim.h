// A counting shim in front of the queuing interface: the class library's calls reach it first
// (it is loaded ahead of the library that really serves them), are counted and recorded, and
// go on to the queuing interface named at build time: the queue-manager stand-in's own
// (libxkm) or the client's (libxkic).
#ifndef XK_TESTS_FJOI_XKI_SHIM_H
#define XK_TESTS_FJOI_XKI_SHIM_H

#include <cstdint>
#include <string>

namespace xkishim {

enum Call { CONN, CONNX, DISC, OPEN, CLOSE, GET, PUT, PUT1, INQ, SET, CMIT, BACK, BEGIN, kCalls };

// Whether the calls go on to the client's queuing interface (else to the stand-in's own).
bool throughClient();

// Calls since the last reset, of one kind or of all kinds.
long count(Call call);
long total();
void reset();

// The calling thread's calls are neither counted nor recorded while one of these lives.
class Uncounted {
 public:
  Uncounted();
  ~Uncounted();
};

// What the last call of each kind carried in.
struct Seen {
  int32_t odVersion = 0;        // OPEN
  int32_t recsPresent = 0;      // OPEN
  int32_t openOptions = 0;      // OPEN
  std::string objectName;       // OPEN, as sent (48 bytes)
  int32_t mdVersion = 0;        // PUT, GET
  int32_t pmoVersion = 0;       // PUT
  int32_t pmoRecsPresent = 0;   // PUT
  int32_t pmoRecordFields = 0;  // PUT
  int32_t contextHandle = 0;    // PUT
  int32_t gmoVersion = 0;       // GET
  int32_t bufferLength = 0;     // GET
  int32_t selector = 0;         // INQ, SET
};
Seen last();

// The next XKINQ of this integer selector that succeeds answers value instead: values the
// stand-in cannot hold (a negative name count).
void answerNextInquiry(int32_t selector, int32_t value);

}  // namespace xkishim

#endif
