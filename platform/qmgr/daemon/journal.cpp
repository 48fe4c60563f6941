/*
 * Keeps the queue manager's changes as checksummed records in one file that only grows between
 * rewrites. Appending frames a record, writes it and syncs it before reporting success. Replay
 * walks the records from the start and stops at the first that is not whole, while rewrite swaps
 * in a new file through a temporary one, so a crash leaves either the old journal or the new.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "byte_codec.h"

namespace xkqm {

namespace {

constexpr uint32_t kMagic = 0x524A4B58;  // "XKJR" read least significant byte first
constexpr size_t kHeader = 12;

// FNV-1a: enough to tell a torn or overwritten record from a whole one.
uint32_t checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The length and checksum cover the type word as well as the payload. A payload of 10 bytes gives
// a length of 14 and a record of 12 + 14 = 26 bytes.
std::vector<uint8_t> framed(RecordType type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> r(kHeader + 4 + payload.size());
  xk::store_le32(r.data() + kHeader, uint32_t(type));
  std::copy(payload.begin(), payload.end(), r.begin() + kHeader + 4);
  size_t n = r.size() - kHeader;
  xk::store_le32(r.data(), kMagic);
  xk::store_le32(r.data() + 4, uint32_t(n));
  xk::store_le32(r.data() + 8, checksum(r.data() + kHeader, n));
  return r;
}

// Carries on after a short write or an interrupting signal. A write of zero bytes counts as
// failure, since retrying it could loop forever.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// The mode given to open is reduced by the umask, so fchmod sets it exactly. O_NOFOLLOW makes the
// open fail if the path itself is a symbolic link.
int openFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd >= 0) ::fchmod(fd, 0640);
  return fd;
}

void syncDirectoryOf(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::open(const std::string& path) {
  path_ = path;
  fd_ = openFile(path, O_WRONLY | O_APPEND | O_CREAT);
  return fd_ >= 0;
}

bool Journal::append(RecordType type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> r = framed(type, payload);
  return fd_ >= 0 && writeAll(fd_, r.data(), r.size()) && ::fdatasync(fd_) == 0;
}

bool Journal::rewrite(const std::vector<std::vector<uint8_t>>& records) {
  std::string tmp = path_ + ".tmp";
  ::unlink(tmp.c_str());
  int fd = openFile(tmp, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& rec : records) {
    // A record too short to hold its type word is left out without failing the rewrite.
    if (rec.size() < 4) continue;
    std::vector<uint8_t> payload(rec.begin() + 4, rec.end());
    std::vector<uint8_t> r = framed(RecordType(xk::load_le32(rec.data())), payload);
    ok = ok && writeAll(fd, r.data(), r.size());
  }
  // The contents must be on disk before the rename; otherwise a crash could leave the journal's
  // name on an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename is itself a change to the directory and needs its own sync to survive a crash.
  syncDirectoryOf(path_);
  if (fd_ >= 0) ::close(fd_);
  // The old descriptor still refers to the replaced file, so appends through it would be lost.
  fd_ = openFile(path_, O_WRONLY | O_APPEND);
  return fd_ >= 0;
}

bool Journal::replay(const std::string& path,
                     const std::function<void(RecordType, const uint8_t*, size_t)>& apply) {
  int fd = openFile(path, O_RDONLY);
  // A journal that does not exist yet is a valid empty one; any other open failure is an error.
  if (fd < 0) return errno == ENOENT;
  std::vector<uint8_t> all;
  uint8_t buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    all.insert(all.end(), buf, buf + k);
  }
  ::close(fd);
  size_t at = 0;
  while (all.size() - at >= kHeader + 4) {
    const uint8_t* h = all.data() + at;
    uint32_t n = xk::load_le32(h + 4);
    // The length is checked against the bytes left before the checksum reads that far. The minimum
    // of 4 keeps n - 4 below from wrapping.
    if (xk::load_le32(h) != kMagic || n < 4 || n > all.size() - at - kHeader ||
        checksum(h + kHeader, n) != xk::load_le32(h + 8))
      break;
    // The pointer leads into a local buffer, so apply must copy what it wants to keep.
    apply(RecordType(xk::load_le32(h + kHeader)), h + kHeader + 4, n - 4);
    at += kHeader + n;
  }
  return true;
}

}  // namespace xkqm
