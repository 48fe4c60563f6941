// Agents of one process that all find the same channel missing at once: each defines it from
// its model or takes the definition another wrote in between, and every one gets it.
#include <barrier>
#include <thread>

#include "client/definitions/channel_def_fixture.h"
#include "return_codes.h"
#include "storage.h"

namespace {

class AutoDefRace : public xktest::ChannelDefTest {};

TEST_F(AutoDefRace, SimultaneousFirstAgentsAllGetTheDefinition) {
  constexpr int kAgents = 16, kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts without the file, so no agent finds a definition from the round before.
    unlink(XK_DATA_ROOT "/VDXRFCDA.DAT");
    // The preset ~0u makes an agent that stored no result fail the check.
    std::vector<xecReturnCode> results(kAgents, ~0u);
    std::barrier start(kAgents);
    std::vector<std::thread> agents;
    for (int i = 0; i < kAgents; ++i)
      agents.emplace_back([&, i] {
        // Each agent works on its own copy of the context, so errors are not recorded in a shared
        // one.
        RWRK context = context_;
        rriAutoDefRequest request;
        std::memset(&request, ' ', sizeof request);
        request.channelType = XKCHT_SVRCONN;
        request.eventFlag = 0;
        request.seqNumberWrap = 999999999;
        request.protocolLevel = 5;
        RCHN* handle = nullptr;
        xecReturnCode opened = rrxOpenChannelDef(rrxOPEN_UPDATE, 0, "VDXRFCDA.DAT", &handle, &context);
        // Agents whose open failed arrive as well; otherwise the other 15 would wait here for
        // ever.
        start.arrive_and_wait();
        if (opened != 0) {
          results[size_t(i)] = opened;
          return;
        }
        uint8_t* definition = nullptr;
        results[size_t(i)] = rriGetChannelDef(handle, Padded("APP.SVRCONN", 20).c_str(), 0,
                                              &request, &definition, &context);
        if (definition != nullptr) {
          xk::wire::ChannelDefinition d;
          std::memcpy(&d, definition, sizeof d);
          // ~1u marks a definition of the wrong type, apart from the unset ~0u.
          if (d.ChannelType != XKCHT_SVRCONN) results[size_t(i)] = ~1u;
          xcsFreeMem(20, definition);
        }
        rrxCloseChannelDef(handle, &context);
      });
    // After the joins the results can be read without a lock.
    for (std::thread& t : agents) t.join();
    for (int i = 0; i < kAgents; ++i)
      EXPECT_EQ(results[size_t(i)], 0u) << "round " << round << ", agent " << i;
  }
}

}  // namespace
