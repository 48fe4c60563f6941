/*
 * Exercises shared memory sets through their whole life: creation, connection, block allocation,
 * growth by further extents, and destruction. Some tests run in one process or its threads; others
 * start a child that connects by name and takes turns with the parent through an Exchange record
 * in shared memory. Helpers look up the set's control block and this process's connection record,
 * so that tests can check state the calls do not return. Sets are left before they are destroyed,
 * and that has to be done, because System V segments outlive their processes.
 */
#include "shared_memory.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "chunk_tree.h"
#include "connection.h"
#include "cs_control.h"
#include "cs/shared/subpool_fixture.h"
#include "ftok.h"
#include "return_codes.h"

namespace {

using xktest::eventually;
using xktest::exitedWith;
using xktest::spawn;
using xktest::waitFor;

// step says whose turn it is. block and lateExtent are plain fields: they are written before step
// becomes 2 and read after the other side has seen that 2, which orders the accesses.
struct Exchange {
  std::atomic<int> step;
  HSHMEMB block;
  int32_t lateExtent;
};

// Gives the control block at its address in this process, so the pointer is of use while the
// process stays connected. Null when there is no connection.
xstSetControlBlock* setOf(const HSHMEMS& set) {
  xk::ConnectedSets sets;
  xk::SetConnection* c = sets.byShmid(set.shmid);
  return c == nullptr ? nullptr : c->set;
}

// A null result is how the tests see that the process has detached from the set.
xk::ConnectionRecord* recordOf(const HSHMEMS& set) {
  xk::ConnectedSets sets;
  xk::SetConnection* c = sets.byShmid(set.shmid);
  return c == nullptr ? nullptr : c->record;
}

// In a child: connects to the test's subpool and to one of its sets, by name.
HSHMEMS connectInChild(const char* set, XIHQ** q) {
  CHILD_CHECK(ConnectToSubpoolSharedMem(xktest::kSubpool, XK_DATA_ROOT, 0, q) == 0);
  // Must start as the null handle: a name together with a handle that is filled in is refused as
  // xecS_E_AMBIGUOUS_NAME.
  HSHMEMS s = NULL_HSHMEMS;
  HSHMEMB control{};
  HMTX mutex{};
  CHILD_CHECK(xcsConnectSharedMem(xk::subpoolHandle(*q), set, 0, &s, &control, &mutex) == 0);
  CHILD_CHECK(xk::isNull(control));  // these sets have no control block
  return s;
}

using SharedSets = xktest::SharedSubpool;

TEST_F(SharedSets, AHandleIntoAnExtentAddedAfterTheConnectResolvesInTheOtherProcess) {
  auto* x = xktest::sharedRecord<Exchange>();
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "TESTSET", 0, 4096, 0, xstSET_MAY_GROW, &set, nullptr,
                                      nullptr));
  pid_t child = spawn([x] {
    XIHQ* q = nullptr;
    HSHMEMS s = connectInChild("TESTSET", &q);
    x->step = 1;
    while (x->step != 2) usleep(1000);
    // The child connected before this extent existed, so it is not attached yet. Turning the
    // handle into a pointer attaches it on demand, as the check after the conversion shows.
    CHILD_CHECK(xk::findAttached(*recordOf(s), x->lateExtent) == nullptr);
    void* data = nullptr;
    CHILD_CHECK(xcsHSHMEMBtoPTRFn(&x->block, &data) == 0);
    CHILD_CHECK(std::memcmp(data, "written by the creator", 23) == 0);
    CHILD_CHECK(xk::findAttached(*recordOf(s), x->lateExtent) != nullptr);
    std::memcpy(data, "answered", 9);
    CHILD_CHECK(xcsDisconnectSharedMem(s) == 0);
    CHILD_CHECK(xstAgentSharedMemTerm(q) == 0);
    return 0;
  });
  ASSERT_TRUE(eventually([x] { return x->step.load() == 1; }));
  xstSetControlBlock* scb = setOf(set);
  // Blocks of 1000 bytes are taken until a second extent appears. The last one did not fit the
  // first extent, so block ends up in the new one.
  HSHMEMB block{};
  while (scb->extents.count < 2) ASSERT_EQ(0u, xcsAllocateMemBlock(set, 1000, 0, &block, nullptr));
  EXPECT_EQ(scb->extents.shmid[1], block.shmid);
  EXPECT_EQ(0, access((xktest::kShmemDir + "/TESTSET.001").c_str(), F_OK));
  void* data = nullptr;
  ASSERT_EQ(0u, xcsHSHMEMBtoPTRFn(&block, &data));
  // 22 characters and the closing zero.
  std::memcpy(data, "written by the creator", 23);
  x->block = block;
  x->lateExtent = block.shmid;
  // Set last, since it lets the child read the two fields above.
  x->step = 2;
  EXPECT_TRUE(exitedWith(waitFor(child), 0));
  EXPECT_STREQ("answered", static_cast<char*>(data));
  // The child has left by now, so this process is the last one connected.
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
  munmap(x, sizeof *x);
}

// A process of another user may not make extents: it asks for one, and a process of the
// set's creator makes it.
TEST_F(SharedSets, AnotherUsersProcessGetsItsExtentFromTheCreator) {
  auto* x = xktest::sharedRecord<Exchange>();
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "GROW", 0, 2048, 0, xstSET_MAY_GROW, &set, nullptr,
                                      nullptr));
  pid_t child = spawn([x] {
    XIHQ* q = nullptr;
    HSHMEMS s = connectInChild("GROW", &q);
    CHILD_CHECK(seteuid(65534) == 0);  // the group stays, and with it access to the segments
    // Announced after the change of user, so that the parent starts looking for requests when the
    // child can no longer make extents itself.
    x->step = 1;
    HSHMEMB b{};
    // 3000 bytes do not fit a set made for 2048, so this needs an extent and returns once the
    // parent has made one.
    CHILD_CHECK(xcsAllocateMemBlock(s, 3000, 0, &b, nullptr) == 0);
    CHILD_CHECK(b.shmid != s.shmid);
    x->step = 2;
    CHILD_CHECK(xcsDisconnectSharedMem(s) == 0);
    return 0;
  });
  ASSERT_TRUE(eventually([x] { return x->step.load() == 1; }));
  xstSetControlBlock* scb = setOf(set);
  // The request may come at any moment after step 1, so the check for requests is repeated. It
  // returns 0 also when it finds nothing to do.
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(0u, xcsCheckExtendMemory(sp_));
    return scb->extents.count == 2;
  }));
  EXPECT_TRUE(exitedWith(waitFor(child), 0));
  // The child sets 2 after its allocation has returned a block outside the first segment.
  EXPECT_EQ(2, x->step.load());
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
  munmap(x, sizeof *x);
}

// A key file whose key another segment already uses is moved aside for a fresh one, and the
// moved file is removed afterwards.
TEST_F(SharedSets, AKeyInUseByAnotherSegmentLeadsToAnotherKeyFile) {
  std::string path = xktest::kShmemDir + "/PLANT.000";
  // The name that the first extent of a set called PLANT will use for its key file.
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0640));
  // IPC_EXCL makes sure that this segment is new and holds the key the set would otherwise get.
  int foreign = shmget(xcsFtok(path.c_str(), 'S'), 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  struct stat planted;
  ASSERT_EQ(0, stat(path.c_str(), &planted));
  HSHMEMS set{};
  EXPECT_EQ(0u, xcsCreateSharedMemSet(sp_, "PLANT", 0, 100, 0, 0, &set, nullptr, nullptr));
  struct stat used;
  ASSERT_EQ(0, stat(path.c_str(), &used));
  EXPECT_NE(planted.st_ino, used.st_ino);  // a new file, so a new key
  EXPECT_NE(0, access((path + ".0").c_str(), F_OK));
  EXPECT_EQ(0, access(path.c_str(), F_OK));
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
  struct shmid_ds ds;
  EXPECT_EQ(0, shmctl(foreign, IPC_STAT, &ds));  // never touched
  // The segment belongs to no set, so the test has to remove it.
  EXPECT_EQ(0, shmctl(foreign, IPC_RMID, nullptr));
}

TEST_F(SharedSets, ArgumentsAreCheckedBeforeAnythingIsMade) {
  // The third case asks for a control block of 200 bytes in a set of 100, and the last wants a set
  // without a mutex but gives no control size. Names of 11 characters and empty ones are refused,
  // while the 10 of TENCHARSOK below are accepted.
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t control;
    uint32_t options;
    xecReturnCode rc;
  } cases[] = {
      {"A", 1, 0, 0, xecS_E_MUST_BE_FINITE},
      {"A", 0, 0, 0, xecS_E_INVALID_SIZE},
      {"A", 100, 200, 0, xecS_E_CONTROL_SIZE_BAD},
      {"ELEVENCHARS", 100, 0, 0, xecS_E_INVALID_NAME},
      {"", 100, 0, 0, xecS_E_INVALID_NAME},
      {"A", 100, 0, xstSET_MUTEX_FREE, xecS_E_CONTROL_SIZE_BAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HSHMEMS set{};
    EXPECT_EQ(c.rc, xcsCreateSharedMemSet(sp_, c.name, 0, c.size, c.control, c.options, &set,
                                          nullptr, nullptr));
  }
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "TENCHARSOK", 0, 100, 0, 0, &set, nullptr, nullptr));
  HSHMEMS again{};
  EXPECT_EQ(xecS_E_SET_EXISTS,
            xcsCreateSharedMemSet(sp_, "TENCHARSOK", 0, 100, 0, 0, &again, nullptr, nullptr));
  HSHMEMS anon1{};
  HSHMEMS anon2{};
  // A null name, unlike an empty one, is allowed: the set gets a numbered name, counting up from
  // Anon001.
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, nullptr, 0, 100, 0, 0, &anon1, nullptr, nullptr));
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, nullptr, 0, 100, 0, 0, &anon2, nullptr, nullptr));
  EXPECT_STREQ("Anon001", setOf(anon1)->name);
  EXPECT_STREQ("Anon002", setOf(anon2)->name);
  HSHMEMS byName = NULL_HSHMEMS;
  HSHMEMB control{};
  HMTX mutex{};
  EXPECT_EQ(xecS_W_ALREADY_CONNECTED, xcsConnectSharedMem(sp_, "TENCHARSOK", 0, &byName, &control, &mutex));
  // set is already filled in, so name and handle both say which set is meant, and the call refuses
  // to choose.
  EXPECT_EQ(xecS_E_AMBIGUOUS_NAME, xcsConnectSharedMem(sp_, "TENCHARSOK", 0, &set, &control, &mutex));
  // byName means the same set as set, and the repeated connect needs no disconnect of its own.
  for (HSHMEMS s : {set, anon1, anon2}) {
    EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(s));
    EXPECT_EQ(0u, xcsDestroySharedMemSet(s, 0));
  }
}

TEST_F(SharedSets, ARandomSoakOfBlocksKeepsEveryExtentsTreeSoundAndGrows) {
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "SOAK", 0, 65536, 0, xstSET_MAY_GROW, &set, nullptr,
                                      nullptr));
  xstSetControlBlock* scb = setOf(set);
  xk::ConnectionRecord* r = recordOf(set);
  // Returns the whole shape of one extent's tree, not just its free bytes. The extent must be
  // attached in this process, since its header is read through the local address.
  auto freeBytes = [&](int32_t shmid) {
    uint8_t* base = xk::findAttached(*r, shmid);
    const auto* h = reinterpret_cast<const xstExtentHeader*>(base);
    return xk::inspectChunkTree(base, h->freeRoot, h->totalSize);
  };
  // Taken before the first block, as the figure the first extent must come back to.
  uint64_t firstFree = freeBytes(set.shmid).freeBytes;
  std::mt19937 rng(23);
  std::vector<HSHMEMB> held;
  for (int step = 0; step < 100000; ++step) {
    // 52 allocations to 48 frees leave about 4 more blocks held per 100 steps, so some 4000 at the
    // end. At about 350 bytes on average that is far more than 65536, which forces the set to
    // grow.
    if (held.empty() || rng() % 100 < 52) {
      HSHMEMB b{};
      ASSERT_EQ(0u, xcsAllocateMemBlock(set, 1 + rng() % 700 + 1, 0, &b, nullptr));
      held.push_back(b);
    } else {
      size_t i = rng() % held.size();
      ASSERT_EQ(0u, xcsFreeMemBlock(set, held[i]));
      // The last handle fills the gap, which keeps the removal cheap; the order of the held blocks
      // does not matter.
      held[i] = held.back();
      held.pop_back();
    }
    // Walking the trees of all extents is slow, so it is done about a hundred times over the whole
    // run.
    if (step % 997 == 0)
      for (uint32_t e = 0; e < scb->extents.count; ++e)
        ASSERT_TRUE(freeBytes(scb->extents.shmid[e]).sound) << "step " << step << " extent " << e;
  }
  EXPECT_GE(scb->extents.count, 2u);
  for (const HSHMEMB& b : held) ASSERT_EQ(0u, xcsFreeMemBlock(set, b));
  EXPECT_EQ(firstFree, freeBytes(set.shmid).freeBytes);
  // Starts at 1, because the first extent has been compared with its own starting figure; the
  // later ones must each be a single free chunk again.
  for (uint32_t e = 1; e < scb->extents.count; ++e) {
    auto shape = freeBytes(scb->extents.shmid[e]);
    EXPECT_TRUE(shape.sound);
    EXPECT_EQ(1u, shape.chunks);  // everything merged back
  }
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(SharedSets, ASecondFreeAndABadHandleAreRefusedAndChangeNothing) {
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "FREES", 0, 8192, 0, 0, &set, nullptr, nullptr));
  HSHMEMB a{};
  HSHMEMB b{};
  HSHMEMB c{};
  ASSERT_EQ(0u, xcsAllocateMemBlock(set, 100, 0, &a, nullptr));
  ASSERT_EQ(0u, xcsAllocateMemBlock(set, 100, 0, &b, nullptr));
  ASSERT_EQ(0u, xcsAllocateMemBlock(set, 100, 0, &c, nullptr));
  ASSERT_EQ(0u, xcsFreeMemBlock(set, b));
  xstSetControlBlock* scb = setOf(set);
  // Taken after the valid free of b. The refused frees that follow must leave the control block
  // byte for byte as it is here.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(scb),
                              reinterpret_cast<uint8_t*>(scb) + sizeof *scb);
  EXPECT_NE(0u, xcsFreeMemBlock(set, b));
  HSHMEMB inside = a;
  // Points into the block rather than at its start.
  inside.offset += 8;
  EXPECT_EQ(xecS_E_INVALID_HSMB, xcsFreeMemBlock(set, inside));
  HSHMEMB outside = a;
  // Far beyond the end of an 8192-byte set, so it must be refused before anything is read at that
  // place.
  outside.offset = 0x7FFFFFF0;
  EXPECT_EQ(xecS_E_INVALID_HSMB, xcsFreeMemBlock(set, outside));
  EXPECT_EQ(xecS_E_INVALID_HSMB, xcsFreeMemBlock(set, NULL_HSHMEMB));
  // A block of another set, relabelled as one of this set, is not freed here.
  HSHMEMS other{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "OTHER", 0, 4096, 0, 0, &other, nullptr, nullptr));
  HSHMEMB foreign{};
  ASSERT_EQ(0u, xcsAllocateMemBlock(other, 100, 0, &foreign, nullptr));
  HSHMEMB relabelled = foreign;
  // Only the set field is changed; the segment id still names the other set's memory. The free has
  // to compare the two.
  relabelled.set = set;
  EXPECT_EQ(xecS_E_INVALID_HSMB, xcsFreeMemBlock(set, relabelled));
  EXPECT_EQ(0u, xcsFreeMemBlock(other, foreign));
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(other));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(other, 0));
  EXPECT_EQ(0, std::memcmp(before.data(), scb, sizeof *scb));
  // A damaged tail is refused the same way, and the block stays on its chain.
  void* data = nullptr;
  ASSERT_EQ(0u, xcsHSHMEMBtoPTRFn(&c, &data));
  // The block was asked for with 100 bytes, so index 100 is the first byte behind the caller's
  // data. Applying the same XOR again below restores it, and the block can then be freed.
  static_cast<uint8_t*>(data)[100] ^= 0xFF;
  EXPECT_EQ(xecS_E_INVALID_HSMB, xcsFreeMemBlock(set, c));
  // c was allocated last, and new blocks go to the head of the chain.
  EXPECT_TRUE(xk::sameBlock(scb->chainHead, c));
  static_cast<uint8_t*>(data)[100] ^= 0xFF;
  EXPECT_EQ(0u, xcsFreeMemBlock(set, c));
  EXPECT_EQ(0u, xcsFreeMemBlock(set, a));
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(SharedSets, ASetWithoutGrowthThatIsFullSaysSoAtOnce) {
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "FIXED", 0, 2048, 0, 0, &set, nullptr, nullptr));
  HSHMEMB b{};
  xecReturnCode rc = 0;
  int made = 0;
  while ((rc = xcsAllocateMemBlock(set, 200, 0, &b, nullptr)) == 0) ++made;
  EXPECT_EQ(xecS_E_NO_MEM, rc);
  // Ten blocks of 200 bytes would nearly fill 2048; five leaves room for headers and tails without
  // fixing their size.
  EXPECT_GE(made, 5);
  EXPECT_EQ(1u, setOf(set)->extents.count);
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(SharedSets, WithTheScanOnADamagedTailStopsTheNextAllocation) {
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "SCAN", 0, 8192, 0, 0, &set, nullptr, nullptr));
  HSHMEMB b{};
  ASSERT_EQ(0u, xcsAllocateMemBlock(set, 64, 0, &b, nullptr));
  void* data = nullptr;
  ASSERT_EQ(0u, xcsHSHMEMBtoPTRFn(&b, &data));
  // The flag lies in the control area, not in this set, so it must be cleared again before the
  // test ends.
  CSCtrl->xihFlags |= xihFLAG_SCAN_MEMORY_BLOCKS;
  HSHMEMB next{};
  // With intact tails the scan lets the allocation through.
  EXPECT_EQ(0u, xcsAllocateMemBlock(set, 64, 0, &next, nullptr));
  static_cast<uint8_t*>(data)[64] = 'x';  // the tail's eye-catcher
  // The damage is in an older block, not in the one being allocated: the scan looks at the blocks
  // already there.
  EXPECT_EQ(xecSTOP_ALL, xcsAllocateMemBlock(set, 64, 0, &next, nullptr));
  // Destroying is stopped by the damage as well, so the flag is switched off before the clean-up.
  EXPECT_EQ(xecSTOP_ALL, xcsDestroySharedMemSet(set, 0));
  CSCtrl->xihFlags &= ~uint32_t(xihFLAG_SCAN_MEMORY_BLOCKS);
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(SharedSets, TwoThreadsShareOneConnectionUntilBothHaveLeft) {
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "THREADS", 0, 4096, 0, 0, &set, nullptr, nullptr));
  std::thread other([&] {
    HSHMEMS s = NULL_HSHMEMS;
    HSHMEMB control{};
    HMTX mutex{};
    // The process is connected already, but this thread is not, so the result is 0 and not the
    // warning.
    EXPECT_EQ(0u, xcsConnectSharedMem(sp_, "THREADS", 0, &s, &control, &mutex));
    // Connects by handle this time, with neither subpool nor name. The thread is known by now, so
    // it gets the warning and is not counted again.
    EXPECT_EQ(xecS_W_ALREADY_CONNECTED, xcsConnectSharedMem(xcsIC_NULL_SUBPOOL, nullptr, 0, &s,
                                                            &control, &mutex));
    EXPECT_EQ(2u, recordOf(set)->threads.size());
    // One disconnect is enough after the two connects. It returns 0 because the main thread is
    // still connected.
    EXPECT_EQ(0u, xcsDisconnectSharedMem(s));
    EXPECT_EQ(xecS_E_NOT_CONNECTED, xcsDisconnectSharedMem(s));
  });
  other.join();
  EXPECT_NE(nullptr, recordOf(set));  // still attached for this thread
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(set));
  EXPECT_EQ(nullptr, recordOf(set));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 0));
}

TEST_F(SharedSets, AnEndingThreadLeavesEverySetAndDetachesWhereItWasTheLast) {
  HSHMEMS shared{};
  HSHMEMS own{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "SHARED", 0, 4096, 0, 0, &shared, nullptr, nullptr));
  std::thread t([&] {
    HSHMEMS s = NULL_HSHMEMS;
    HSHMEMB control{};
    HMTX mutex{};
    EXPECT_EQ(0u, xcsConnectSharedMem(sp_, "SHARED", 0, &s, &control, &mutex));
    EXPECT_EQ(0u, xcsCreateSharedMemSet(sp_, "OWN", 0, 4096, 0, 0, &own, nullptr, nullptr));
    // Leaves both sets in one call, without naming them.
    EXPECT_EQ(0u, xstThreadDestructor(0, nullptr));
  });
  t.join();
  EXPECT_EQ(1u, recordOf(shared)->threads.size());  // only this thread is left
  EXPECT_EQ(nullptr, recordOf(own));                // the thread was its only user
  EXPECT_EQ(xecS_I_NO_OTHER_CONNS, xcsDisconnectSharedMem(shared));
  EXPECT_EQ(0u, xcsDestroySharedMemSet(shared, 0));
  // The set itself outlived its last user. Destroying it needs no connection of the caller.
  EXPECT_EQ(0u, xcsDestroySharedMemSet(own, 0));
}

TEST_F(SharedSets, DestroyWithFlagOneOnlyDetachesWhileAnotherProcessIsConnected) {
  auto* x = xktest::sharedRecord<Exchange>();
  HSHMEMS set{};
  ASSERT_EQ(0u, xcsCreateSharedMemSet(sp_, "KEPT", 0, 4096, 0, 0, &set, nullptr, nullptr));
  pid_t child = spawn([x] {
    XIHQ* q = nullptr;
    HSHMEMS s = connectInChild("KEPT", &q);
    x->step = 1;
    while (x->step != 2) usleep(1000);
    // The parent has left by the time step is 2, so the child is the last one connected.
    CHILD_CHECK(xcsDisconnectSharedMem(s) == xecS_I_NO_OTHER_CONNS);
    return 0;
  });
  ASSERT_TRUE(eventually([x] { return x->step.load() == 1; }));
  // Returns 0 and not xecS_I_NO_OTHER_CONNS, since the child still holds its connection.
  EXPECT_EQ(0u, xcsDisconnectSharedMem(set));
  // With flag 1 the call succeeds without destroying while someone is connected, so the result
  // alone does not tell which happened. The key file does.
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 1));  // only detached again
  EXPECT_EQ(0, access((xktest::kShmemDir + "/KEPT.000").c_str(), F_OK));
  x->step = 2;
  EXPECT_TRUE(exitedWith(waitFor(child), 0));
  // The child must have been waited for; the same call with the same flag now removes the set and
  // its key file.
  EXPECT_EQ(0u, xcsDestroySharedMemSet(set, 1));  // nobody else now: destroyed
  EXPECT_NE(0, access((xktest::kShmemDir + "/KEPT.000").c_str(), F_OK));
  munmap(x, sizeof *x);
}

}  // namespace
