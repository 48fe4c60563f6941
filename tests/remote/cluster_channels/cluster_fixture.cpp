/*
 * Builds cluster-queue-manager records, feeds them into a queue manager's cache through a child
 * repository process, and reads the results back as text. Everything the tests learn about the
 * cache comes from the output of the xkqm dump command, which the lookups search for blank-padded
 * names. A test starts the repository process first, then adds records, and stops the queue
 * manager before it calls stopRepository, which otherwise waits in vain and kills the process.
 */
#include "remote/cluster_channels/cluster_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "cache_layout.h"
#include "channel_def_record.h"
#include "fixtures/qmgr_program.h"
#include "platform/qmgr_fixture.h"
#include "remote/remote_fixture.h"
#include "xk_config.h"
#include "xkcf.h"
#include "xkm.h"

namespace xk::test::cluster {
namespace {

// Text longer than the field is cut at its width, and no terminating null is written.
void fill(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A dump of the queue manager's cluster queue managers, as `xkqm cluster QMGR dump` prints it.
std::string dumpQmgrs(const std::string& qmgr) {
  // A failed dump gives an empty string, so polling callers treat it as "not there yet" and try
  // again.
  std::string out;
  if (qmtest::xkqm("cluster " + qmgr + " dump qmgrs", &out) != 0) return "";
  return out;
}

}  // namespace

std::vector<uint8_t> qmgrRecord(const std::string& qmgr, const std::string& uuid,
                                const SenderDefinition& definition, uint32_t flags,
                                uint32_t clusterFlags) {
  // The default definition is edited in a local struct and copied back, which leaves the bytes
  // after the struct, such as the exit lists, as autoDefinitionRecord wrote them.
  std::vector<uint8_t> channel(kChannelDefBufferLength, 0);
  autoDefinitionRecord(channel.data());
  wire::ChannelDefinition d;
  std::memcpy(&d, channel.data(), sizeof d);
  fill(d.ChannelName, sizeof d.ChannelName, definition.channel);
  d.Version = 6;
  d.ChannelType = definition.type;
  d.BatchSize = definition.batchSize;
  d.DiscInterval = definition.discInterval;
  d.ShortRetryCount = definition.shortRetryCount;
  d.LongRetryCount = 0;
  fill(d.ConnectionName, sizeof d.ConnectionName,
       "127.0.0.1(" + std::to_string(definition.port) + ")");
  fill(d.ClusterName, sizeof d.ClusterName, "CL1");
  std::memcpy(channel.data(), &d, sizeof d);

  const uint32_t lists = d.ExitListsLength;
  // The image is sized for the fixed part plus the exit lists; the cluster record follows directly
  // after them.
  std::vector<uint8_t> image(cache::kClqmgrFixedLength + lists, 0);
  auto* r = reinterpret_cast<cache::ClqmgrRecord*>(image.data());
  std::memcpy(r->eye, "WDR ", 4);
  r->version = 1;
  r->lengthWord = cache::kClqmgrLengthWord;
  r->flags = flags;
  fill(r->uuid, sizeof r->uuid, uuid);
  fill(r->qmgrName, sizeof r->qmgrName, qmgr);
  r->seq = 1;
  std::memcpy(r->channel, channel.data(), kChannelDefFixedLength + lists);
  cache::ClusterRecord c{};
  fill(c.cluster, sizeof c.cluster, "CL1");
  c.seq = 1;
  c.flags = clusterFlags;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  image.insert(image.end(), bytes, bytes + sizeof c);
  return image;
}

pid_t startRepository(const std::string& qmgr) {
  const pid_t pid = xktest::startQmgrProgram(XK_BIN_DIR "/runxkrep", qmgr.c_str());
  if (pid <= 1) ADD_FAILURE() << "runxkrep for " << qmgr << " did not start";
  return pid;
}

void stopRepository(pid_t& pid) {
  // The guard matters because kill with pid -1 would signal every process the test may signal.
  if (pid <= 1) return;
  // The queue manager's stop ends it; a repository process still there is killed.
  int status = 0;
  // Waits up to about three seconds (300 times 10 ms). If the loop reaps the child, the next
  // waitpid returns -1 rather than 0, so the kill is skipped.
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

void addQmgrRecord(const std::string& qmgr, const std::vector<uint8_t>& record,
                   const std::string& name) {
  // The counter gives each call in this test process its own file: record1.bin, record2.bin and so
  // on.
  static int images = 0;
  const std::string path = XK_DATA_ROOT "/record" + std::to_string(++images) + ".bin";
  {
    // The inner scope closes the stream, so the whole record is written out before the command
    // reads it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
  }
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("cluster " + qmgr + " add " + path, &out)) << out;
  for (int i = 0; i < 200; ++i) {
    // The padding and closing parenthesis make the match exact: QM1 does not match QM10.
    if (dumpQmgrs(qmgr).find("Qm(" + blank(name, 48) + ")") != std::string::npos) return;
    usleep(25000);
  }
  FAIL() << "the cache of " << qmgr << " does not show " << name;
}

std::string channelState(const std::string& qmgr, const std::string& clusterQmgr) {
  const std::string dump = dumpQmgrs(qmgr);
  size_t at = dump.find("Qm(" + blank(clusterQmgr, 48) + ")");
  if (at == std::string::npos) return "";
  at = dump.find(" Channel(", at);
  if (at == std::string::npos) return "";
  at = dump.find(") ", at);
  if (at == std::string::npos) return "";
  // From "Channel(TO.QMB) Running " this takes the word between ") " and the next blank,
  // "Running".
  const size_t end = dump.find(' ', at + 2);
  return dump.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

bool liveInCache(const std::string& qmgr, const std::string& clusterQmgr) {
  return dumpQmgrs(qmgr).find("Qm(" + blank(clusterQmgr, 48) + ") Live") != std::string::npos;
}

void putForChannel(const std::string& qmgr, const std::string& channel, const std::string& data,
                   const char* format) {
  char name[48];
  std::memcpy(name, blank(qmgr, 48).data(), 48);
  int32_t hconn = -1, cc = 0, reason = 0;
  zrtXKCONN(name, &hconn, &cc, &reason);
  ASSERT_EQ(XKCC_OK, cc) << reason;
  XKOD od = qmtest::descriptor(kClusterTransmitQueue);
  XKMD md = XKMD_DEFAULT;
  md.persistence = XKPER_PERSISTENT;
  // Copies the full field width, so the caller's format must be blank-padded to it.
  std::memcpy(md.format, format, sizeof md.format);
  std::memcpy(md.correlationId, blank(channel, sizeof md.correlationId).data(),
              sizeof md.correlationId);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT;
  XKPUT1(hconn, &od, &md, &pmo, int32_t(data.size()), const_cast<char*>(data.data()), &cc,
         &reason);
  EXPECT_EQ(XKCC_OK, cc) << reason;
  XKDISC(&hconn, &cc, &reason);
}

std::string commandMessage(int32_t command) {
  // Fields not set below stay zero; sequence number 1 with the last-message flag makes this header
  // a complete command.
  XKCFH header{};
  header.Type = XKCFT_COMMAND;
  header.StrucLength = XKCFH_STRUC_LENGTH;
  header.Version = XKCFH_VERSION_1;
  header.Command = command;
  header.MsgSeqNumber = 1;
  header.Control = XKCFC_LAST;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

}  // namespace xk::test::cluster
