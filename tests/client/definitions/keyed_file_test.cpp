// Keyed record file: layout, search, slot reuse, result codes, and the file shared by
// processes, killed writers and damaged files.
#include "keyed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <map>
#include <tuple>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/definitions/keyed_file_checker.h"
#include "client/definitions/keyed_file_kill_points.h"
#include "xk_config.h"

namespace {

constexpr uint32_t kKey = 8;
// All tests of the fixture share this one path, so two of them must not run at the same time on
// the same data root.
const std::string kPath = XK_DATA_ROOT "/keyed.dat";

// Pads with blanks or cuts to exactly kKey bytes: "A" becomes "A" and seven blanks. Every key
// handed to the library must have this full width, since the calls take only a pointer to it.
std::string Key(const std::string& name) { return (name + std::string(kKey, ' ')).substr(0, kKey); }
// The payload counts the bytes behind the key, so Record("A", 5) is 8 + 5 = 13 bytes long.
std::string Record(const std::string& name, size_t payload, char fill = 'x') {
  return Key(name) + std::string(payload, fill);
}

// Gives each test a path with no file and one handle, h_, that the helpers share. The helpers go
// through the library, except Check, which parses the bytes on disk and so can contradict what the
// library reports.
class KeyedFile : public ::testing::Test {
 protected:
  void SetUp() override { unlink(kPath.c_str()); }
  void TearDown() override {
    if (h_ != nullptr) rflClose(h_);
  }
  // Can be called again in mid-test to reopen in another mode or to drop the handle's current
  // record. h_ is cleared before the new open, so that a failed open does not leave a closed
  // handle for TearDown to close again.
  rflHandle* Open(uint32_t mode = rflMODE_UPDATE) {
    if (h_ != nullptr) rflClose(h_);
    h_ = nullptr;
    EXPECT_EQ(rflOpen(kPath.c_str(), kKey, mode, &h_), 0u);
    return h_;
  }
  uint32_t Write(const std::string& r) { return rflWrite(h_, r.data(), uint32_t(r.size())); }
  // The length goes in as the buffer size and comes back as the record's full length, which can
  // exceed the buffer when the answer is rflTRUNCATED. The smaller of the two therefore limits
  // what is copied to out.
  uint32_t Read(const std::string& key, std::string& out, uint32_t option,
                uint32_t size = 4096) {
    std::string buf(size, '\0');
    uint32_t length = size;
    uint32_t rc = rflReadK(h_, Key(key).data(), buf.data(), &length, option);
    out = buf.substr(0, std::min(length, size));
    return rc;
  }
  // Follows the key order by feeding each returned key back in as the next search key. Any nonzero
  // code ends the walk, so an error shows up as a list that is too short, and callers must compare
  // the whole list.
  std::vector<std::string> KeysInOrder() {
    std::vector<std::string> keys;
    std::string cur(kKey, '\0'), rec;
    for (;;) {
      std::string buf(4096, '\0');
      uint32_t length = uint32_t(buf.size());
      if (rflReadK(h_, cur.data(), buf.data(), &length, rflREAD_NEXT) != 0) break;
      cur = buf.substr(0, kKey);
      keys.push_back(cur);
    }
    return keys;
  }
  // The strict form demands one complete chain and suits a file whose last change was completed.
  // Pass false for a file left by a killed writer, where links may be half changed.
  xktest::CheckResult Check(bool strict = true) {
    return xktest::CheckKeyedFile(xktest::ReadWholeFile(kPath), kKey, strict);
  }
  rflHandle* h_ = nullptr;
};

TEST_F(KeyedFile, NewFileIsMagicAndEndMarkAndFirstWriteAppendsAtFour) {
  Open();
  auto bytes = xktest::ReadWholeFile(kPath);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'V', 'D', 'X', 'R', 0, 0, 0, 0}));
  struct stat st;
  ASSERT_EQ(stat(kPath.c_str(), &st), 0);
  // The mode must be exactly 0660. A umask of 022 applied to the creation would leave 0640 and
  // fail here.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  std::string out;
  EXPECT_EQ(Read("A", out, rflREAD_EQUAL), uint32_t(rflNOT_FOUND));
  ASSERT_EQ(Write(Record("A", 5)), 0u);
  bytes = xktest::ReadWholeFile(kPath);
  // Magic 4, slot header 20, data 13 and end mark 4 make 41 bytes. The slot starts at 4 and is 33
  // long, which puts the end mark at 37.
  ASSERT_EQ(bytes.size(), 4u + 20 + 13 + 4);
  EXPECT_EQ(xktest::Word(bytes, 4), 33u);   // slot length
  EXPECT_EQ(xktest::Word(bytes, 8), 13u);   // data length
  EXPECT_EQ(xktest::Word(bytes, 37), 0u);   // end mark behind the record
}

// Threads of one process that open a file that is not there yet for update all at once: one
// of them makes it, each gets it open, and no temporary file is left beside it.
TEST_F(KeyedFile, ThreadsCreatingTheFileAtOnceAllOpenIt) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0}, opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      ++ready;
      // Spins until all sixteen threads have started, so that their opens overlap instead of
      // running one after the other.
      while (ready < kThreads) {
      }
      rflHandle* h = nullptr;
      if (rflOpen(kPath.c_str(), kKey, rflMODE_UPDATE, &h) == 0) {
        ++opened;
        rflClose(h);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads, opened.load());
  EXPECT_EQ("", Check().problem);
  const std::string dir = XK_DATA_ROOT;
  int leftovers = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) leftovers += std::string(e->d_name).ends_with(".new");
    closedir(d);
  }
  EXPECT_EQ(0, leftovers);
}

TEST_F(KeyedFile, OpenFailures) {
  rflHandle* h = nullptr;
  // Without rflMODE_UPDATE a missing file is an error and must not be created, which the access
  // call confirms.
  EXPECT_EQ(rflOpen(kPath.c_str(), kKey, 0, &h), uint32_t(rflNO_FILE));
  EXPECT_NE(access(kPath.c_str(), F_OK), 0);
  // The longest key accepted is 350 bytes, so 351 is refused and 350 opens.
  EXPECT_EQ(rflOpen(kPath.c_str(), 351, rflMODE_UPDATE, &h), uint32_t(rflKEY_TOO_LONG));
  ASSERT_EQ(rflOpen(kPath.c_str(), 350, rflMODE_UPDATE, &h), 0u);
  rflClose(h);
  // SetUp removes only kPath, so this side file outlives the test. A later run writes the same
  // eight bytes over it and finds the same content.
  int fd = open((kPath + ".bad").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(write(fd, "XXXX\0\0\0\0", 8), 8);
  close(fd);
  EXPECT_EQ(rflOpen((kPath + ".bad").c_str(), kKey, rflMODE_UPDATE, &h), uint32_t(rflBAD_MAGIC));
  // h still held the address of the handle closed above, so this shows that a failed open resets
  // the caller's pointer to null.
  EXPECT_EQ(h, nullptr);
  fd = open((kPath + ".short").c_str(), O_CREAT | O_WRONLY, 0600);
  // Two bytes that match the start of the magic are still too few to judge it, so the answer is
  // end of file and not a bad magic.
  ASSERT_EQ(write(fd, "VD", 2), 2);
  close(fd);
  EXPECT_EQ(rflOpen((kPath + ".short").c_str(), kKey, 0, &h), uint32_t(rflEND_OF_FILE));
  EXPECT_EQ(rflClose(nullptr), uint32_t(rflNULL_HANDLE));
}

TEST_F(KeyedFile, DuplicateKeyIsRefusedAndChangesNothing) {
  Open();
  ASSERT_EQ(Write(Record("A", 5)), 0u);
  auto before = xktest::ReadWholeFile(kPath);
  // The refused record is longer and has another fill, so even a partial write would show in the
  // byte comparison.
  EXPECT_EQ(Write(Record("A", 9, 'y')), uint32_t(rflDUPLICATE));
  EXPECT_EQ(xktest::ReadWholeFile(kPath), before);
}

TEST_F(KeyedFile, DescendingWritesReadBackAscendingFromZeroKey) {
  Open();
  // Each new key is smaller than all before it, so each write has to link its record in at the
  // front of the chain while its slot goes to the end of the file.
  for (char c = 'J'; c >= 'A'; --c) ASSERT_EQ(Write(Record(std::string(1, c), 3)), 0u);
  std::vector<std::string> expected;
  for (char c = 'A'; c <= 'J'; ++c) expected.push_back(Key(std::string(1, c)));
  EXPECT_EQ(KeysInOrder(), expected);
  EXPECT_EQ(Check().problem, "");
}

TEST_F(KeyedFile, FreedSlotIsReusedFirstFitAndLargerRecordIsAppended) {
  Open();
  // A holds 48 data bytes in a slot of 68 at offset 4, and B follows at 72. C needs 20 + 38 = 58
  // and fits A's freed slot, so the size stays the same. D needs 20 + 68 = 88, does not fit, and
  // makes the file exactly that much longer.
  ASSERT_EQ(Write(Record("A", 40)), 0u);
  ASSERT_EQ(Write(Record("B", 40)), 0u);
  std::string out;
  // A delete acts on the record read last through the handle, so it needs this read first; without
  // one it answers rflNO_CURRENT.
  ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
  ASSERT_EQ(rflDelete(h_, Key("A").data(), kKey), 0u);
  size_t size = xktest::ReadWholeFile(kPath).size();
  ASSERT_EQ(Write(Record("C", 30)), 0u);  // fits the freed slot at offset 4
  EXPECT_EQ(xktest::ReadWholeFile(kPath).size(), size);
  EXPECT_EQ(Check().inUse.count(4), 1u);
  EXPECT_EQ(Check().inUse.at(4).key, Key("C"));
  ASSERT_EQ(Read("C", out, rflREAD_EQUAL), 0u);
  ASSERT_EQ(rflDelete(h_, Key("C").data(), kKey), 0u);
  ASSERT_EQ(Write(Record("D", 60)), 0u);  // too large for it
  EXPECT_EQ(xktest::ReadWholeFile(kPath).size(), size + 20 + 68);
}

TEST_F(KeyedFile, LongerUpdateMovesRecordAndChainStaysWhole) {
  Open();
  for (const char* k : {"A", "B", "C"}) ASSERT_EQ(Write(Record(k, 10)), 0u);
  std::string out;
  ASSERT_EQ(Read("B", out, rflREAD_EQUAL), 0u);
  std::string longer = Record("B", 100, 'z');
  // The record grows from 18 to 108 data bytes and outgrows its slot of 38. It has to move, and
  // both neighbours' links must follow it.
  ASSERT_EQ(rflUpdate(h_, longer.data(), uint32_t(longer.size())), 0u);
  EXPECT_EQ(KeysInOrder(), (std::vector<std::string>{Key("A"), Key("B"), Key("C")}));
  ASSERT_EQ(Read("B", out, rflREAD_EQUAL), 0u);
  EXPECT_EQ(out, longer);
  auto check = Check();
  EXPECT_EQ(check.problem, "");
  // Three slots in use, not four, means the slot B moved out of was freed.
  EXPECT_EQ(check.inUse.size(), 3u);
  // The shorter record goes back into the same slot.
  std::string shorter = Record("B", 2, 'q');
  ASSERT_EQ(rflUpdate(h_, shorter.data(), uint32_t(shorter.size())), 0u);
  ASSERT_EQ(Read("B", out, rflREAD_EQUAL), 0u);
  EXPECT_EQ(out, shorter);
}

// One refused change. bufferKey is the key placed in the buffer, while length is what the call is
// told, which can be less than the buffer holds. The same expected code applies to update and
// delete.
struct ChangeCase {
  const char* name;
  bool readFirst;
  const char* bufferKey;
  uint32_t length;
  uint32_t mode;
  uint32_t expected;
};

TEST_F(KeyedFile, UpdateAndDeleteChecks) {
  const ChangeCase cases[] = {
      {"no read", false, "A", 12, rflMODE_UPDATE, rflNO_CURRENT},
      {"other key", true, "B", 12, rflMODE_UPDATE, rflKEY_CHANGED},
      {"short length", true, "A", 3, rflMODE_UPDATE, rflSHORT_LENGTH},
      {"read only", true, "A", 12, 0, rflREAD_ONLY},
  };
  Open();
  ASSERT_EQ(Write(Record("A", 4)), 0u);
  ASSERT_EQ(Write(Record("B", 4)), 0u);
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle for each case carries over no current record from the case before, which the
    // "no read" case depends on.
    Open(c.mode);
    std::string out;
    if (c.readFirst) {
      ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
    }
    std::string buf = Record(c.bufferKey, 4);
    EXPECT_EQ(rflUpdate(h_, buf.data(), c.length), c.expected);
    // Reads the record again so that the delete starts from the same state as the update, whatever
    // the refused update did to the current record.
    if (c.readFirst) {
      ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
    }
    EXPECT_EQ(rflDelete(h_, buf.data(), c.length), c.expected);
  }
  // The null handle is reported ahead of the length 0, which would otherwise be too short for a
  // key.
  EXPECT_EQ(rflUpdate(nullptr, "", 0), uint32_t(rflNULL_HANDLE));
  EXPECT_EQ(rflWrite(nullptr, "", 0), uint32_t(rflNULL_HANDLE));
  Open(0);
  EXPECT_EQ(Write("x"), uint32_t(rflREAD_ONLY));  // read only wins over the short length
  Open();
  EXPECT_EQ(Write("x"), uint32_t(rflSHORT_LENGTH));
}

TEST_F(KeyedFile, ShortBufferGetsFirstPartAndFullLength) {
  Open();
  std::string r = Record("A", 50, 'k');
  ASSERT_EQ(Write(r), 0u);
  // The record is 58 bytes long, so 20 bytes take the 8 of the key and the first 12 of the
  // payload.
  std::string buf(20, '\0');
  uint32_t length = 20;
  EXPECT_EQ(rflReadK(h_, Key("A").data(), buf.data(), &length, rflREAD_EQUAL),
            uint32_t(rflTRUNCATED));
  EXPECT_EQ(length, r.size());
  EXPECT_EQ(buf, r.substr(0, 20));
  // The truncated read still makes the record current.
  EXPECT_EQ(rflDelete(h_, Key("A").data(), kKey), 0u);
}

TEST_F(KeyedFile, SequentialReaderSkipsFreeSlotsAndStopsAtEndMark) {
  Open();
  // Written in this order, C lies at 4, A at 34 and B at 64. Deleting A leaves a free slot between
  // the two that remain, and file order differs from key order.
  for (const char* k : {"C", "A", "B"}) ASSERT_EQ(Write(Record(k, 2)), 0u);
  std::string out;
  ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
  ASSERT_EQ(rflDelete(h_, Key("A").data(), kKey), 0u);
  Open(0);
  std::vector<std::string> seen;
  for (;;) {
    std::string buf(64, '\0');
    uint32_t length = 64;
    uint32_t rc = rflReadn(h_, buf.data(), &length);
    // Only rflNOT_FOUND counts as the end of the file. Any other code fails the assert below, so
    // an error cannot pass for a short but complete scan.
    if (rc == rflNOT_FOUND) break;
    ASSERT_EQ(rc, 0u);
    seen.push_back(buf.substr(0, kKey));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{Key("C"), Key("B")}));  // file order
}

// Random writes, updates, deletes and reads against a map; the file stays one sound chain.
TEST_F(KeyedFile, RandomOperationsMatchAMap) {
  Open();
  std::map<std::string, std::string> model;
  // The fixed seed repeats the same sequence on every run, so a failing step can be reached again.
  // Forty names over 3000 steps make hits and misses, and therefore slot reuse, frequent.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    std::string name = "k" + std::to_string(rng() % 40);
    std::string key = Key(name);
    std::string out;
    switch (rng() % 4) {
      case 0: {
        std::string r = Record(name, rng() % 120, char('a' + rng() % 26));
        EXPECT_EQ(Write(r), model.count(key) ? uint32_t(rflDUPLICATE) : 0u);
        // emplace leaves an existing entry alone, just as the file must when it answers
        // rflDUPLICATE.
        model.emplace(key, r);
        break;
      }
      case 1: {
        uint32_t rc = Read(name, out, rflREAD_EQUAL);
        if (!model.count(key)) {
          EXPECT_EQ(rc, uint32_t(rflNOT_FOUND));
          break;
        }
        // The new payload has 0 to 119 bytes regardless of the old one, so updates both stay in
        // their slot and move.
        std::string r = Record(name, rng() % 120, char('a' + rng() % 26));
        ASSERT_EQ(rflUpdate(h_, r.data(), uint32_t(r.size())), 0u);
        model[key] = r;
        break;
      }
      case 2: {
        uint32_t rc = Read(name, out, rflREAD_EQUAL);
        if (!model.count(key)) {
          EXPECT_EQ(rc, uint32_t(rflNOT_FOUND));
          break;
        }
        ASSERT_EQ(rflDelete(h_, key.data(), kKey), 0u);
        model.erase(key);
        break;
      }
      default: {
        uint32_t rc = Read(name, out, rflREAD_NEXT);
        // rflREAD_NEXT looks for the first key strictly above the given one, whether or not that
        // key exists, which is what upper_bound returns.
        auto next = model.upper_bound(key);
        if (next == model.end()) {
          EXPECT_EQ(rc, uint32_t(rflNOT_FOUND));
        } else {
          EXPECT_EQ(rc, 0u);
          EXPECT_EQ(out, next->second);
        }
      }
    }
    // Parsing the whole file at each step would be slow, so it is checked every 250 steps and once
    // more after the loop.
    if (step % 250 == 0) {
      auto check = Check();
      ASSERT_EQ(check.problem, "") << "step " << step;
      ASSERT_EQ(check.records, model);
    }
  }
  auto check = Check();
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.records, model);
}

// Waits for a child and says whether it ended with status 0.
bool ChildSucceeded(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(KeyedFile, AnotherProcessSeesASyncedChange) {
  Open();
  ASSERT_EQ(Write(Record("A", 4, '1')), 0u);
  rflHandle* reader = nullptr;
  ASSERT_EQ(rflOpen(kPath.c_str(), kKey, 0, &reader), 0u);
  std::string buf(64, '\0');
  uint32_t length = 64;
  // Reads A before the change, so that the second read would expose a handle that kept answering
  // with the old content.
  ASSERT_EQ(rflReadK(reader, Key("A").data(), buf.data(), &length, rflREAD_EQUAL), 0u);
  pid_t pid = fork();
  // The child opens a handle of its own and reports through its exit status, since a failed
  // expectation in it would not reach the parent. _exit keeps it from running the parent's exit
  // handlers.
  if (pid == 0) {
    rflHandle* w = nullptr;
    std::string r = Record("A", 4, '2'), b(64, '\0');
    uint32_t n = 64;
    bool ok = rflOpen(kPath.c_str(), kKey, rflMODE_UPDATE, &w) == 0 &&
              rflReadK(w, Key("A").data(), b.data(), &n, rflREAD_EQUAL) == 0 &&
              rflUpdate(w, r.data(), uint32_t(r.size())) == 0 &&
              rflWrite(w, Record("B", 1).data(), kKey + 1) == 0;
    _exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(ChildSucceeded(pid));
  length = 64;
  ASSERT_EQ(rflReadK(reader, Key("A").data(), buf.data(), &length, rflREAD_EQUAL), 0u);
  EXPECT_EQ(buf.substr(0, length), Record("A", 4, '2'));
  length = 64;
  EXPECT_EQ(rflReadK(reader, Key("A").data(), buf.data(), &length, rflREAD_NEXT), 0u);
  EXPECT_EQ(buf.substr(0, kKey), Key("B"));
  rflClose(reader);
}

// A writer that runs a fixed mix of writes (appended and into freed slots), in-place and
// moving updates and deletes is killed just before each of its file writes in turn. Every
// such file must pass the checker, and the next writer must settle it either without or with
// the change in flight; every change before that one must be there.
std::map<std::string, std::string> Applied(const std::vector<std::string>& changes, size_t n) {
  std::map<std::string, std::string> records;
  for (size_t i = 0; i < n; ++i) {
    // A note is one operation letter followed by the whole record. For 'd' only the key in it
    // counts, while 'w' and 'u' both set the record.
    std::string r = changes[i].substr(1);
    if (changes[i][0] == 'd')
      records.erase(r.substr(0, kKey));
    else
      records[r.substr(0, kKey)] = r;
  }
  return records;
}

// Runs in the child. The fixed seed makes every run issue the same file writes, so raising the
// kill number by one moves the stop exactly one write further. Any nonzero exit reaches the parent
// as KillPoint::failed.
void RunChangeMix(int notes) {
  rflHandle* w = nullptr;
  if (rflOpen(kPath.c_str(), kKey, rflMODE_UPDATE, &w) != 0) _exit(1);
  std::mt19937 rng{7};
  for (uint32_t i = 0; i < 45; ++i) {
    std::string name = "k" + std::to_string(rng() % 8);
    std::string r = Record(name, rng() % 120, char('a' + i % 26)), b(512, '\0');
    uint32_t n = 512;
    bool exists = rflReadK(w, Key(name).data(), b.data(), &n, rflREAD_EQUAL) == 0;
    // A name not in the file is written. An existing one is deleted when i is a multiple of three
    // and updated otherwise, and eight names over 45 steps bring each of them back often.
    char op = !exists ? 'w' : i % 3 == 0 ? 'd' : 'u';
    // Told before the change starts: the last note names the change in flight.
    std::string note = op + r + "\n";
    // A plain write is not trapped, so notes do not count as kill points. The parent reads the
    // pipe only after the child has ended, so all notes must fit in its buffer: 45 notes of at
    // most 1 + 8 + 119 + 1 = 129 bytes make 5805, well below the usual 64 KiB on Linux.
    if (write(notes, note.data(), note.size()) != ssize_t(note.size())) _exit(5);
    uint32_t rc = op == 'w'   ? rflWrite(w, r.data(), uint32_t(r.size()))
                  : op == 'd' ? rflDelete(w, Key(name).data(), kKey)
                              : rflUpdate(w, r.data(), uint32_t(r.size()));
    if (rc != 0) _exit(2);
  }
  rflClose(w);
}

// Reads until end of file, so the caller must first close its own write end or the read never
// returns. A last piece without a newline is left out.
std::vector<std::string> ReadNotes(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  std::vector<std::string> notes;
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
    notes.push_back(all.substr(at, end - at));
  return notes;
}

TEST_F(KeyedFile, WriterKilledAtEveryFileWriteLeavesAReadableFile) {
  xktest::KillPoint result = xktest::KillPoint::killed;
  unsigned killPoints = 0;
  // Goes on until a child gets through the whole mix before write n. That last, complete run goes
  // through the same checks as the killed ones.
  for (unsigned n = 1; result == xktest::KillPoint::killed; ++n) {
    SCOPED_TRACE(n);
    if (h_ != nullptr) rflClose(h_);
    h_ = nullptr;
    unlink(kPath.c_str());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    result = xktest::RunKilledAtWrite(n, [&] {
      close(fds[0]);
      RunChangeMix(fds[1]);
    });
    close(fds[1]);
    std::vector<std::string> notes = ReadNotes(fds[0]);
    close(fds[0]);
    ASSERT_NE(result, xktest::KillPoint::failed);
    if (result == xktest::KillPoint::killed) ++killPoints;
    if (access(kPath.c_str(), F_OK) != 0) {  // killed while creating it
      EXPECT_TRUE(notes.empty());
      continue;
    }
    // This must come before the write below, because that write settles the file and would hide
    // the state the killed writer left.
    auto loose = Check(false);
    ASSERT_EQ(loose.problem, "");
    Open();  // the next change settles the file
    ASSERT_EQ(Write(Record("zz", 1)), 0u);
    auto settled = Check();
    ASSERT_EQ(settled.problem, "");
    settled.records.erase(Key("zz"));
    // After a kill the last note names a change that may or may not have taken effect. With five
    // notes, the records must match the first four changes or all five; a run that finished must
    // match all of them.
    size_t done = result == xktest::KillPoint::killed && !notes.empty() ? notes.size() - 1
                                                                        : notes.size();
    if (settled.records != Applied(notes, done)) {
      EXPECT_EQ(settled.records, Applied(notes, notes.size()));
    }
  }
  // Guards against a trap that no longer fires: the loop would then end after one run and the test
  // would pass without a single kill.
  EXPECT_GT(killPoints, 100u) << killPoints;
}

TEST_F(KeyedFile, TwoProcessesWritingAtOnceLoseNothing) {
  Open();
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    if (pids[p] == 0) {
      rflHandle* w = nullptr;
      if (rflOpen(kPath.c_str(), kKey, rflMODE_UPDATE, &w) != 0) _exit(1);
      for (int i = 0; i < 150; ++i) {
        // The letter differs per process, as in "a7" and "b7", so the two never write the same key
        // and no write may answer rflDUPLICATE.
        std::string name = std::string(1, char('a' + p)) + std::to_string(i);
        std::string r = Record(name, size_t(i % 50)), b(256, '\0');
        if (rflWrite(w, r.data(), uint32_t(r.size())) != 0) _exit(2);
        uint32_t n = 256;
        if (i % 2 == 0) continue;
        if (rflReadK(w, Key(name).data(), b.data(), &n, rflREAD_EQUAL) != 0) _exit(3);
        // Grows a payload of at most 49 bytes to 120, which can force a move and free a slot that
        // the other process may take at the same time.
        std::string longer = Record(name, 120, 'L');
        if (rflUpdate(w, longer.data(), uint32_t(longer.size())) != 0) _exit(4);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) EXPECT_TRUE(ChildSucceeded(pid));
  auto check = Check();
  ASSERT_EQ(check.problem, "");
  // Two processes with 150 keys each. Only the odd numbers were updated, so only those are checked
  // for the longer content.
  EXPECT_EQ(check.records.size(), 300u);
  for (int p = 0; p < 2; ++p)
    for (int i = 1; i < 150; i += 2)
      EXPECT_EQ(check.records[Key(std::string(1, char('a' + p)) + std::to_string(i))],
                Record(std::string(1, char('a' + p)) + std::to_string(i), 120, 'L'));
}

// Damaged files: every operation answers with an error or the right record, never a loop or
// a read past the end. Three records A, B, C, each a 20-byte header and 10 data bytes: slots
// at 4, 34 and 64, the end mark at 94.
struct Damage {
  const char* name;
  size_t offset;  // of the word to overwrite; SIZE_MAX truncates the file to `value` bytes
  // Written as a little-endian word at offset, or taken as the new file length when offset is
  // SIZE_MAX.
  uint32_t value;
};

// Builds a sound file through the library, damages it behind the library's back and opens it
// again.
class DamagedKeyedFile : public KeyedFile {
 protected:
  void Damaged(const Damage& d) {
    unlink(kPath.c_str());
    Open();
    for (const char* k : {"A", "B", "C"}) ASSERT_EQ(Write(Record(k, 2)), 0u);
    if (d.offset == SIZE_MAX) {
      ASSERT_EQ(truncate(kPath.c_str(), off_t(d.value)), 0);
    } else {
      int fd = open(kPath.c_str(), O_WRONLY);
      uint8_t w[4] = {uint8_t(d.value), uint8_t(d.value >> 8), uint8_t(d.value >> 16),
                      uint8_t(d.value >> 24)};
      ASSERT_EQ(pwrite(fd, w, 4, off_t(d.offset)), 4);
      close(fd);
    }
    // Open expects success, so damage inside the slots must not stop the file from opening; it has
    // to come out in the reads and changes that follow.
    Open();
  }
};

// Damage that no interrupted change of ours leaves: every read answers with the damage code
// or the end-of-file code, never "not found", and a change refuses and writes nothing.
TEST_F(DamagedKeyedFile, DamageGivesErrorsAndChangesNothing) {
  // Within a slot, +4 is the data length, +12 the previous link, +16 the next link and +20 the
  // key. A length of 40 cuts B's header (34 to 53), 60 cuts B's data (54 to 63) and 92 takes the
  // last two bytes of C. The word 0x20202042 is stored as 42 20 20 20, and the rest of C's key is
  // blank already.
  const Damage damages[] = {
      {"slot length beyond the file", 34, 100000},
      {"slot length below a header", 34, 7},
      {"data length above slot", 34 + 4, 500},
      {"data shorter than key", 34 + 4, 3},
      {"truncated in a header", SIZE_MAX, 40},
      {"truncated in data", SIZE_MAX, 60},
      {"truncated before end mark", SIZE_MAX, 92},
      {"next link loops back", 34 + 16, 4},
      {"next link names itself", 34 + 16, 34},
      {"previous link loops on itself", 64 + 12, 64},
      {"link beyond the file", 4 + 16, 4000},
      {"a key held twice", 64 + 20, 0x20202042},  // C's key becomes "B   "
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Damaged(d);
    std::vector<uint8_t> before = xktest::ReadWholeFile(kPath);
    // D is not in the file, and nothing follows C, so a sound file would answer "not found" for
    // them. Here even those reads must report the damage.
    for (const char* k : {"A", "C", "A", "B", "D"}) {
      std::string out;
      for (uint32_t option : {uint32_t(rflREAD_EQUAL), uint32_t(rflREAD_NEXT)}) {
        uint32_t rc = Read(k, out, option);
        EXPECT_TRUE(rc == rflDAMAGED || rc == rflEND_OF_FILE) << k << " " << rc;
      }
    }
    uint32_t rc = Write(Record("D", 2));
    EXPECT_TRUE(rc == rflDAMAGED || rc == rflEND_OF_FILE) << rc;
    EXPECT_EQ(xktest::ReadWholeFile(kPath), before);
  }
}

// A file written by an independent writer that leaves the reserved words 0 (as every file
// written before the change word was) reads and takes changes.
TEST_F(KeyedFile, FileWithZeroReservedWordsIsReadAndChanged) {
  std::vector<uint8_t> f = {'V', 'D', 'X', 'R'};
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  // B at 4 and A at 34, chained A <-> B; 10 data bytes each.
  for (auto [key, previous, next] : {std::tuple{"B", 34u, 0u}, std::tuple{"A", 0u, 4u}}) {
    // The header words in file order: slot length 30 (20 + 10), data length, the reserved word,
    // then the previous and next links. B comes first in the file, but A heads the chain with
    // previous 0.
    word(30), word(10), word(0), word(previous), word(next);
    std::string r = Record(key, 2);
    f.insert(f.end(), r.begin(), r.end());
  }
  word(0);
  {
    int fd = open(kPath.c_str(), O_CREAT | O_WRONLY, 0660);
    ASSERT_EQ(write(fd, f.data(), f.size()), ssize_t(f.size()));
    close(fd);
  }
  Open();
  EXPECT_EQ(KeysInOrder(), (std::vector<std::string>{Key("A"), Key("B")}));
  ASSERT_EQ(Write(Record("C", 2)), 0u);
  EXPECT_EQ(KeysInOrder(), (std::vector<std::string>{Key("A"), Key("B"), Key("C")}));
  EXPECT_EQ(Check().problem, "");
}

// A writer stopped in mid-change (here a process holding the lock with the change marked)
// holds up readers and writers only a bounded time, and they say why.
TEST_F(KeyedFile, WriterStoppedInMidChangeGivesTimeOutNotAHang) {
  Open();
  ASSERT_EQ(Write(Record("A", 2)), 0u);
  std::string out;
  ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Opens the file anew instead of using the inherited h_. An F_OFD lock belongs to the open
    // file description, which a fork shares, so a lock taken through h_ would not stand in the
    // parent's way.
    int fd = open(kPath.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    // Start and length stay 0 from the initializer, which locks the whole file; F_OFD_SETLK also
    // requires l_pid to be 0.
    fl.l_whence = SEEK_SET;
    uint8_t word[4];
    // Offset 12 is the reserved word of the first slot, 8 bytes into the slot that starts at 4.
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0 || pread(fd, word, 4, 12) != 4) _exit(1);
    word[0] |= 1;  // the change word: a change in progress
    if (pwrite(fd, word, 4, 12) != 4 || write(ready[1], "r", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  // Waits until the child holds the lock and has set the mark; otherwise the calls below could
  // succeed before it got there.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  xk::keyed::setLockWait(200);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  EXPECT_EQ(Read("A", out, rflREAD_EQUAL), uint32_t(rflLOCK_TIMEOUT));
  EXPECT_EQ(Write(Record("B", 2)), uint32_t(rflLOCK_TIMEOUT));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // The wait is not tied to a handle, so it is raised again before the calls that follow and for
  // later tests in the same process.
  xk::keyed::setLockWait(10000);
  // Compares whole seconds only, a coarse bound that still separates two short waits from a hang.
  EXPECT_LT(t1.tv_sec - t0.tv_sec, 5);
  kill(pid, SIGKILL);
  // The kernel drops the child's lock when its descriptor is closed at its death, so reaping it
  // first ensures the read below does not meet the lock.
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The dead writer's mark is settled by the next change; the record stays.
  ASSERT_EQ(Read("A", out, rflREAD_EQUAL), 0u);
  ASSERT_EQ(Write(Record("B", 2)), 0u);
  EXPECT_EQ(KeysInOrder(), (std::vector<std::string>{Key("A"), Key("B")}));
}

}  // namespace
