// Messages on job-control connections: whole reads and writes, and the socket path.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "job_control.h"
#include "trace.h"

namespace {

// Reads exactly n bytes; -1 at end of file or on a failed read.
int readn(int s, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  // A stream read may return less than was asked for. With n = 8 and a first read of 5 bytes, the
  // next one asks for 3 at offset 5.
  for (size_t done = 0; done < n;) {
    ssize_t r = read(s, p + done, n - done);
    if (r > 0) {
      done += size_t(r);
    } else if (r == 0) {
      return -1;
    } else if (errno != EINTR) {
      xtr_parms("readn : read() failed errno = %d", errno);
      return -1;
    }
  }
  return 0;
}

// Sends exactly n bytes, going on after a partial send, and returns 0 or the errno of the failure.
int writen(int s, const void* buffer, size_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  for (size_t done = 0; done < n;) {
    // With MSG_NOSIGNAL a peer that has closed yields EPIPE here; otherwise SIGPIPE would by
    // default end the whole channel process.
    ssize_t w = send(s, p + done, n - done, MSG_NOSIGNAL);
    if (w >= 0) {
      done += size_t(w);
    } else if (errno != EINTR) {
      // Saved first, because the trace call may change errno.
      int error = errno;
      xtr_parms("writen : write() failed errno = %d", error);
      return error;
    }
  }
  return 0;
}

}  // namespace

XCS_BEGIN_C

char GlobalPipeName[cccPIPE_NAME_SIZE] = "";

// The buffer must hold cccPIPE_NAME_SIZE bytes. The fixed part takes 14 characters, so even a
// 20-character number fits in the 50.
void GetPipeName(pid_t pid, char* path) {
  snprintf(path, cccPIPE_NAME_SIZE, "/tmp/Telvaran.%ld", long(pid));
}

int cccProcessConnect(pid_t pid, int* socketOut) {
  xk::FunctionTrace trace(xk::fn::cccProcessConnect);
  *socketOut = -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  GetPipeName(pid, address.sun_path);
  xtr_parms("PipeName = %s", address.sun_path);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    int error = errno;
    xtr_parms("socket() failed errno = %d\n", error);
    return int(trace.exit(uint32_t(error)));
  }
  int r;
  do {
    r = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int error = errno;
    xtr_parms("connect() failed errno = %d\n", error);
    close(s);
    return int(trace.exit(uint32_t(error)));
  }
  *socketOut = s;
  return int(trace.exit(0));
}

int cccProcessDisconnect(int s) {
  xk::FunctionTrace trace(xk::fn::cccProcessDisconnect);
  // A negative socket counts as already closed and gives 0.
  return int(trace.exit(s >= 0 && close(s) != 0 ? uint32_t(errno) : 0));
}

int cccProcessSend(int s, void* message, uint32_t length, uint32_t* sent) {
  xk::FunctionTrace trace(xk::fn::cccProcessSend);
  // The length is written over the first two bytes of the caller's message, so the buffer must be
  // writable and start with that field, and the length must fit in 16 bits.
  uint16_t field = uint16_t(length);
  memcpy(message, &field, sizeof field);
  int rc = writen(s, message, length);
  if (sent != nullptr) *sent = rc == 0 ? length : 0;
  return int(trace.exit(uint32_t(rc)));
}

int cccProcessReceive(int s, void* message, uint32_t maximum, uint32_t* received) {
  xk::FunctionTrace trace(xk::fn::cccProcessReceive);
  auto* bytes = static_cast<uint8_t*>(message);
  *received = 0;
  // The 8-byte head that all messages share is read first, as it holds the length that tells how
  // much follows. A maximum below 8 fails before anything is read.
  if (maximum < cccJOB_REPLY_LENGTH || readn(s, bytes, cccJOB_REPLY_LENGTH) != 0) {
    xtr_parms("readn() failed rc = %d\n", -1);
    return int(trace.exit(uint32_t(-1)));
  }
  uint16_t length;
  memcpy(&length, bytes, sizeof length);
  *received = cccJOB_REPLY_LENGTH;
  if (length == cccJOB_REPLY_LENGTH) return int(trace.exit(0));
  // The rest of such a message stays unread, so the stream no longer stands at the start of a
  // message; the monitor leaves its loop and closes the connection.
  if (length < cccJOB_REPLY_LENGTH || length > maximum) return int(trace.exit(1));
  // For a length field of 12, this reads the 4 bytes behind the head.
  if (readn(s, bytes + cccJOB_REPLY_LENGTH, length - cccJOB_REPLY_LENGTH) != 0) {
    xtr_parms("readn() failed rc = %d\n", -1);
    return int(trace.exit(uint32_t(-1)));
  }
  *received = length;
  return int(trace.exit(0));
}

XCS_END_C
