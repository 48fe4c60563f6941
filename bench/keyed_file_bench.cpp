// The keyed record file at 10 000 channel-sized records: a read by key against a pread of
// the record's bytes, and a write of a new record against a pwrite and fdatasync of its bytes,
// on the same file system, interleaved round by round; medians of the rounds.
//   usage: keyed_file_bench [directory]   (default: the current directory)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "keyed_file.h"

namespace {

constexpr uint32_t kKeyLength = 20;
constexpr uint32_t kRecordLength = 1788;
constexpr int kRecords = 10000;
constexpr int kRounds = 7;
constexpr int kReadsPerRound = 20000;
constexpr int kWritesPerRound = 200;

// The key is "CHANNEL." and 12 digits, exactly kKeyLength bytes; the extra array byte is for
// snprintf's null, which stays out of the record. Record 27 has the key CHANNEL.000000000027 and
// is filled up with 'b', as 27 % 26 is 1.
std::string Record(int n) {
  char key[kKeyLength + 1];
  std::snprintf(key, sizeof key, "CHANNEL.%012d", n);
  std::string r(key, kKeyLength);
  r.resize(kRecordLength, char('a' + n % 26));
  return r;
}

using Clock = std::chrono::steady_clock;
double Micro(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string keyed = dir + "/keyed_bench.dat", plain = dir + "/keyed_bench.raw";
  // Files left by an earlier run would already hold these keys, so both are removed first.
  unlink(keyed.c_str());
  unlink(plain.c_str());
  rflHandle* h = nullptr;
  if (rflOpen(keyed.c_str(), kKeyLength, rflMODE_UPDATE, &h) != 0) {
    std::fprintf(stderr, "cannot create %s\n", keyed.c_str());
    return 1;
  }
  int fd = open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = i;
  // The fixed seed repeats the same fill order and the same choice of keys in each run.
  std::mt19937 rng(1);
  std::shuffle(order.begin(), order.end(), rng);
  for (int n : order) {
    std::string r = Record(n);
    // The plain file has no index: record n lies at n * 1788, so record 3 starts at 5364, whatever
    // the order of the writes.
    if (rflWrite(h, r.data(), kRecordLength) != 0 ||
        pwrite(fd, r.data(), r.size(), off_t(n) * kRecordLength) != ssize_t(r.size())) {
      std::fprintf(stderr, "cannot fill the files\n");
      return 1;
    }
  }
  // Flushes the fill now, so that its cost does not land in the first timed fdatasync.
  fdatasync(fd);

  std::vector<double> readRatio, writeRatio, readUs, preadUs, writeUs, syncUs;
  std::vector<char> buffer(4096);
  int next = kRecords;
  for (int round = 0; round < kRounds; ++round) {
    // The keys are drawn before the clock starts, and both read loops use the same list.
    std::vector<int> keys(kReadsPerRound);
    for (int& k : keys) k = int(rng() % kRecords);
    auto t0 = Clock::now();
    for (int k : keys) {
      // The length goes in as the buffer's capacity and is passed by address, so it is set anew
      // for each read.
      uint32_t length = uint32_t(buffer.size());
      if (rflReadK(h, Record(k).data(), buffer.data(), &length, rflREAD_EQUAL) != 0) return 2;
    }
    auto t1 = Clock::now();
    for (int k : keys) {
      (void)Record(k);  // the same key building as above
      if (pread(fd, buffer.data(), kRecordLength, off_t(k) * kRecordLength) != kRecordLength)
        return 3;
    }
    auto t2 = Clock::now();
    for (int i = 0; i < kWritesPerRound; ++i) {
      std::string r = Record(next++);
      if (rflWrite(h, r.data(), kRecordLength) != 0) return 4;
    }
    auto t3 = Clock::now();
    // The loop above has already moved next on by 200. In round 0 the keyed file gets records
    // 10000 to 10199 and this one 10200 to 10399; round 1 starts at 10200 and 10400. So each of
    // these writes extends the plain file and never overwrites a record.
    for (int i = 0; i < kWritesPerRound; ++i) {
      std::string r = Record(next + i);
      // The sync is inside the loop, so each record pays for its own.
      if (pwrite(fd, r.data(), r.size(), off_t(next + i) * kRecordLength) != ssize_t(r.size()) ||
          fdatasync(fd) != 0)
        return 5;
    }
    auto t4 = Clock::now();
    readUs.push_back(Micro(t0, t1) / kReadsPerRound);
    preadUs.push_back(Micro(t1, t2) / kReadsPerRound);
    writeUs.push_back(Micro(t2, t3) / kWritesPerRound);
    syncUs.push_back(Micro(t3, t4) / kWritesPerRound);
    // Ratios are taken within a round, where both sides ran close together. Their median need not
    // equal the ratio of the two printed medians.
    readRatio.push_back(readUs.back() / preadUs.back());
    writeRatio.push_back(writeUs.back() / syncUs.back());
  }
  rflClose(h);
  close(fd);
  unlink(keyed.c_str());
  unlink(plain.c_str());
  std::printf("keyed file, %d records of %u bytes, %d rounds (medians)\n", kRecords,
              kRecordLength, kRounds);
  std::printf("  read by key        %8.2f us   pread of the record         %8.2f us   ratio %.2f\n",
              Median(readUs), Median(preadUs), Median(readRatio));
  std::printf("  write new record   %8.2f us   pwrite + fdatasync of it    %8.2f us   ratio %.2f\n",
              Median(writeUs), Median(syncUs), Median(writeRatio));
  return 0;
}
