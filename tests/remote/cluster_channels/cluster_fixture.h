// What the cluster tests between real queue managers share: a repository process feeding a
// queue manager's cluster cache, cluster-queue-manager records as the repository publishes them
// (with the cluster-sender definition that reaches the queue manager), the channel states the
// cache shows, and messages put on the cluster transmission queue as a cluster put leaves them.
#ifndef XK_TESTS_REMOTE_CLUSTER_CHANNELS_CLUSTER_FIXTURE_H
#define XK_TESTS_REMOTE_CLUSTER_CHANNELS_CLUSTER_FIXTURE_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xk::test::cluster {

inline constexpr char kClusterTransmitQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";

// The cluster-sender definition of a record: type 9, no transmission queue of its own.
struct SenderDefinition {
  std::string channel;
  int port = 0;  // on the loopback address
  int batchSize = 3;
  int discInterval = 1;
  int shortRetryCount = 0;  // at the default interval, far beyond a test
  int32_t type = 9;
};

// A cluster-queue-manager record of the cluster CL1 (flags: in use, automatic cluster sender;
// with 0x2 in both flag words a full repository of it).
std::vector<uint8_t> qmgrRecord(const std::string& qmgr, const std::string& uuid,
                                const SenderDefinition& definition, uint32_t flags = 0x50,
                                uint32_t clusterFlags = 0);

// runxkrep for the queue manager, a child of the test, once it has made its cache.
pid_t startRepository(const std::string& qmgr);
void stopRepository(pid_t& pid);
// Adds the record through the repository process and waits until its dump shows it.
void addQmgrRecord(const std::string& qmgr, const std::vector<uint8_t>& record,
                   const std::string& name);

// The state the cache shows for the channel of the named cluster queue manager ("Running",
// "Inactive", ...), empty when the dump does not show it.
std::string channelState(const std::string& qmgr, const std::string& clusterQmgr);

// Whether the queue manager's cache holds a live record of the cluster queue manager.
bool liveInCache(const std::string& qmgr, const std::string& clusterQmgr);

// Puts a message on the queue manager's cluster transmission queue with the channel name as
// its correlation identifier, in the format given (a transmission message when blank).
void putForChannel(const std::string& qmgr, const std::string& channel, const std::string& data,
                   const char* format = "        ");

// A command message as the queue-manager deletion tells a channel: 36 bytes, the command word
// at offset 12.
std::string commandMessage(int32_t command);

}  // namespace xk::test::cluster

#endif
