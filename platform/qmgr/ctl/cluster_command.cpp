// xkqm cluster: puts one request for the repository process on the cluster command queue, or
// dumps the cluster cache.
#include "cluster_command.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cluster_dump.h"
#include "cluster_request.h"
#include "names.h"
#include "xkm.h"

namespace xkqm {

// Returns 1 for a usage error before anything is connected, and 2 with the error text once a file,
// the connection or the put fails. Each call makes its own connection, puts one message and
// disconnects; a result of 0 means the request was put, not that it was carried out.
int clusterCommand(const std::string& qmgr, const std::vector<std::string>& args,
                   std::string& error) {
  static const struct {
    const char* word;
    ClusterVerb verb;
    bool withArgument;
  } kVerbs[] = {{"add", ClusterVerb::add, true},
                {"delete", ClusterVerb::remove, true},
                {"checkpoint", ClusterVerb::checkpoint, false},
                {"collect", ClusterVerb::collect, false},
                {"remove-qmgr", ClusterVerb::removeQmgr, true}};
  if (args.empty()) return 1;
  if (args[0] == "dump")
    return clusterDump(qmgr, std::vector<std::string>(args.begin() + 1, args.end()), error);
  for (const auto& v : kVerbs) {
    if (args[0] != v.word) continue;
    // The verb itself counts as a word: add and delete take 2 or 3, checkpoint and collect exactly
    // 1. The table lets remove-qmgr through with 3 as well, so its branch below checks again.
    if (args.size() != (v.withArgument ? 2u : 1u) && args.size() != (v.withArgument ? 3u : 1u)) return 1;
    ClusterRequestHead head{};
    std::memcpy(head.eye, kClusterRequestEye, 4);
    head.verb = uint32_t(v.verb);
    // Base 0 lets the prefix choose the radix: 0x10 gives 16, 010 gives 8 and 10 gives ten.
    head.options = args.size() == 3 ? uint32_t(std::strtoul(args[2].c_str(), nullptr, 0)) : 0;
    // The message starts with the head's raw bytes; the name or the file's content follows
    // directly.
    std::vector<char> message(reinterpret_cast<char*>(&head),
                              reinterpret_cast<char*>(&head) + sizeof(head));
    if (v.verb == ClusterVerb::removeQmgr) {
      if (args.size() != 2) return 1;
      std::string name = padded(args[1], 48);
      message.insert(message.end(), name.begin(), name.end());
    } else if (v.withArgument) {
      std::ifstream in(args[1], std::ios::binary);
      if (!in) {
        error = args[1] + ": cannot be read";
        return 2;
      }
      message.insert(message.end(), std::istreambuf_iterator<char>(in), {});
    }
    char name[48];
    padded(name, sizeof(name), qmgr);
    int32_t hconn = -1;
    int32_t cc = 0;
    int32_t reason = 0;
    XKCONN(name, &hconn, &cc, &reason);
    if (cc == XKCC_FAILED) {
      error = "cannot connect to " + qmgr + " (reason " + std::to_string(reason) + ")";
      return 2;
    }
    XKOD od = XKOD_DEFAULT;
    padded(od.ObjectName, sizeof(od.ObjectName), kClusterCommandQueue);
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    XKPUT1(hconn, &od, &md, &pmo, int32_t(message.size()), message.data(), &cc, &reason);
    // The disconnect gets its own codes so that cc and reason still hold the put's outcome for the
    // test below.
    int32_t dc = 0;
    int32_t dr = 0;
    XKDISC(&hconn, &dc, &dr);
    if (cc == XKCC_FAILED) {
      error = "the request cannot be put (reason " + std::to_string(reason) + ")";
      return 2;
    }
    return 0;
  }
  return 1;
}

}  // namespace xkqm
