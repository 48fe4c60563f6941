// The process's list of connection records: look-up by handle and thread, insertion and
// unlinking under the list mutex, and the fresh start of a forked child.
#include "connection.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "connection_list.h"
#include "thread_block.h"
#include "thread_mutex.h"

namespace {

RXKC* listHead = nullptr;
int32_t nextHandle = 5;
HTMTX listMutex = xcsNULL_THREAD_MUTEX;
pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;

// Changes whenever a record joins or leaves the list. A thread remembers the record it found
// last with the generation it found it at: while the generation is the same, the list is the
// same, and so is the answer of a walk for that handle and thread.
std::atomic<uint64_t> listGeneration{1};

struct LastFound {
  uint64_t generation = 0;
  int32_t handle = 0;
  XIHT* owner = nullptr;
  RXKC* connection = nullptr;
};
thread_local LastFound lastFound;

void listChanged() { listGeneration.fetch_add(1, std::memory_order_release); }

// The record of the handle and thread, or null; the walk is taken under the list lock.
RXKC* lookUp(int32_t hconn, XIHT* thread) {
  LastFound& last = lastFound;
  if (last.generation == listGeneration.load(std::memory_order_acquire) &&
      last.handle == hconn && last.owner == thread)
    return last.connection;
  xk::ConnectionListLock lock;
  uint64_t generation = listGeneration.load(std::memory_order_relaxed);
  RXKC* found = nullptr;
  for (RXKC* c = listHead; c != nullptr && found == nullptr; c = c->next) {
    if (c->handle == hconn && c->owner == thread) found = c;
  }
  last = LastFound{generation, hconn, thread, found};
  return found;
}

// The child of a fork starts without the parent's connections; their sessions are the
// parent's, and the records stay in the child's copy of the heap, unused.
void forgetConnectionsInChild() {
  listHead = nullptr;
  listMutex = xcsNULL_THREAD_MUTEX;
  listChanged();
}

void registerForkHandler() { pthread_atfork(nullptr, nullptr, forgetConnectionsInChild); }

// The mutex is used only while the services are up in a threaded process.
bool lockNeeded() {
  return xk::servicesUp() && xk::processThreaded();
}

}  // namespace

namespace xk {

ConnectionListLock::ConnectionListLock() {
  pthread_once(&forkHandlerOnce, registerForkHandler);
  if (!lockNeeded()) return;
  if (listMutex == xcsNULL_THREAD_MUTEX) xcsCreateThreadMutexSem(&listMutex, 0);
  held_ = xcsRequestThreadMutexSem(listMutex, xcsTHREAD_MUTEX_WAIT) == 0;
}

ConnectionListLock::~ConnectionListLock() {
  if (held_) xcsReleaseThreadMutexSem(listMutex);
}

RXKC* findConnection(const char* qmgrName, XIHT* owner) {
  for (RXKC* c = listHead; c != nullptr; c = c->next) {
    if (c->owner == owner && std::memcmp(c->qmgrName, qmgrName, sizeof c->qmgrName) == 0) return c;
  }
  return nullptr;
}

RXKC* newConnection(const char* qmgrName, XIHT* owner) {
  auto* c = static_cast<RXKC*>(std::calloc(1, sizeof(RXKC)));
  if (c == nullptr) return nullptr;
  std::memcpy(c->eyeCatcher, RXKC_EYECATCHER, 4);
  c->handle = nextHandle++;
  std::memcpy(c->qmgrName, qmgrName, sizeof c->qmgrName);
  c->owner = owner;
  c->next = listHead;
  listHead = c;
  listChanged();
  c->flags = rxkcCALL_IN_PROGRESS;
  return c;
}

}  // namespace xk

RXKC* GetConn(int32_t hconn, int32_t* compCode, int32_t* reason) {
  RXKC* found = lookUp(hconn, xihQueryThreadEntry());
  *compCode = found == nullptr ? XKCC_FAILED : XKCC_OK;
  *reason = XKRC_NONE;
  if (found == nullptr) {
    *reason = XKRC_HCONN_ERROR;
  } else if (found->flags & rxkcBROKEN) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_CONNECTION_BROKEN;
  } else if (found->flags & rxkcCALL_IN_PROGRESS) {
    *compCode = XKCC_FAILED;
    *reason = XKRC_CALL_IN_PROGRESS;
  }
  return found;
}

void FreeConn(RXKC* connection) {
  if (connection == nullptr) return;
  xk::ConnectionListLock lock;
  for (RXKC** link = &listHead; *link != nullptr; link = &(*link)->next) {
    if (*link == connection) {
      *link = connection->next;
      listChanged();
      connection->eyeCatcher[0] = '?';
      std::free(connection);
      return;
    }
  }
}
