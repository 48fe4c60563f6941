/*
 * Drives the workload choice among queue instances, queue managers and repositories and checks
 * which candidate comes out. The tests set the inputs straight in the cache records: put
 * inhibition, clusters and their flags, channel state, priority and channel sequence. A choice by
 * queue advances a counter in the cache header and stores it in the chosen record, so a result
 * depends on the calls before it; repeating a call tells a fixed preference from taking turns. Two
 * tests add a scripted exit, which can replace the choice but only within the list it is shown.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "workload_fixture.h"

namespace {

using namespace xk::cache;
using xktest::blank;
using xktest::Script;
using xktest::WorkloadCache;
using xktest::workloadParms;

constexpr xecReturnCode kNoCandidate = 0x20800825u;
constexpr xecReturnCode kPutInhibited = 0x208008DCu;
// Both bits are used in two places: in the queue manager's own flags beside kInUse, and in the
// flags of its cluster record, where the tests vary them to make candidates differ.
constexpr uint32_t kJoined = 0x20;
constexpr uint32_t kRepos = 0x2;

class WorkloadChoice : public WorkloadCache {
 protected:
  // QMB and QMC host CQ; the returned records are QMB's and QMC's.
  std::pair<ClqmgrRecord*, ClqmgrRecord*> twoHosts(uint32_t inhibitB = 0, uint32_t inhibitC = 0) {
    ClqmgrRecord* b = addQmgr("QMB", "QMB_ID", "TO.QMB");
    ClqmgrRecord* c = addQmgr("QMC", "QMC_ID", "TO.QMC");
    addQueue("CQ", "QMB_ID", inhibitB);
    addQueue("CQ", "QMC_ID", inhibitC);
    return {b, c};
  }
};

TEST_F(WorkloadChoice, APutEnabledInstanceWinsWhateverTheChannelStates) {
  auto [b, c] = twoHosts(1, 0);
  // The inhibited instance gets the better channel, so a choice by channel state alone would
  // return QMB.
  publish(b->channelState, 3);  // running
  publish(c->channelState, 6);  // stopped
  for (int i = 0; i < 4; ++i) EXPECT_EQ("QMC", chooseQueue("CQ"));
}

TEST_F(WorkloadChoice, OnlyPutInhibitedInstancesChooseNothing) {
  twoHosts(1, 1);
  XKWXP p = workloadParms();
  // Both results start as non-null pointers, so the null checks below show that the failing call
  // cleared them.
  void* qmgr = &p;
  void* queue = &p;
  uint32_t options = 0;
  int32_t qs = -7, ws = -7;
  EXPECT_EQ(kPutInhibited, rfxChooseQ(&ctx_, h_, blank("CQ").c_str(), nullptr, &p, &qmgr, &queue,
                                      &options, &qs, &ws));
  EXPECT_EQ(nullptr, qmgr);
  EXPECT_EQ(nullptr, queue);
}

TEST_F(WorkloadChoice, NoInstanceIsNoCandidate) {
  addQmgr("QMB", "QMB_ID", "TO.QMB");
  // chooseQueue reports a failure as "rc " and the decimal code, so the expected text is built the
  // same way.
  EXPECT_EQ("rc " + std::to_string(kNoCandidate), chooseQueue("NOSUCH"));
}

TEST_F(WorkloadChoice, EqualCandidatesAlternateByChannelSequence) {
  auto [b, c] = twoHosts();
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(chooseQueue("CQ"));
  // Which of the two goes first is left open; only strict alternation is required.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i - 1], seen[i]) << i;
  // Six choices take the counter from 0 to 6, and the chosen record receives the new value: the
  // sixth holds 6, the fifth holds 5. The lower value marks the record chosen longer ago, which
  // makes it the next in turn.
  EXPECT_EQ(6u, header_->chlSeq);
  ClqmgrRecord* last = seen.back() == "QMB" ? b : c;
  ClqmgrRecord* other = last == b ? c : b;
  EXPECT_EQ(6u, last->chlSeq);
  EXPECT_EQ(5u, other->chlSeq);
}

TEST_F(WorkloadChoice, ThreeEqualCandidatesTakeTurns) {
  addQmgr("QMB", "QMB_ID", "TO.QMB");
  addQmgr("QMC", "QMC_ID", "TO.QMC");
  addQmgr("QMD", "QMD_ID", "TO.QMD");
  for (const char* id : {"QMB_ID", "QMC_ID", "QMD_ID"}) addQueue("CQ", id);
  std::map<std::string, int> counts;
  for (int i = 0; i < 9; ++i) ++counts[chooseQueue("CQ")];
  EXPECT_EQ((std::map<std::string, int>{{"QMB", 3}, {"QMC", 3}, {"QMD", 3}}), counts);
}

TEST_F(WorkloadChoice, ChannelStatesScoreAsRanked) {
  struct Case {
    uint32_t b, c;
    const char* winner;
  } cases[] = {
      {3, 5, "QMB"},   // running beats retrying
      {5, 6, "QMB"},   // retrying beats stopped
      {6, 2, "QMC"},   // starting beats stopped
      {2, 0, "QMC"},   // inactive scores like running, above starting
      {13, 5, "QMB"},  // initializing beats retrying
  };
  auto [b, c] = twoHosts();
  for (const Case& k : cases) {
    publish(b->channelState, k.b);
    publish(c->channelState, k.c);
    // Sequences carry on from one pair to the next, so two states that scored equal would show as
    // a change of winner within the three calls.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k.winner, chooseQueue("CQ")) << k.b << " vs " << k.c;
  }
}

TEST_F(WorkloadChoice, AnInstanceOutsideItsQmgrsClustersIsNeverChosen) {
  addQmgr("QMB", "QMB_ID", "TO.QMB", kInUse, "CL1");
  addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse, "CL2");
  addQueue("CQ", "QMB_ID", 0, "CL1");
  addQueue("CQ", "QMC_ID", 0, "CL1");  // its queue manager is only in CL2
  for (int i = 0; i < 4; ++i) EXPECT_EQ("QMB", chooseQueue("CQ"));
}

TEST_F(WorkloadChoice, ASharedJoinedClusterAddsItsBonus) {
  addQmgr("QMB", "QMB_ID", "TO.QMB", kInUse | kJoined, "CL1", kJoined);
  addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse | kJoined, "CL1", 0);
  addQueue("CQ", "QMB_ID");
  addQueue("CQ", "QMC_ID");
  // Both queue managers carry kJoined themselves, but only QMB's cluster record has it as well,
  // and that is enough to win every call instead of taking turns.
  for (int i = 0; i < 4; ++i) EXPECT_EQ("QMB", chooseQueue("CQ"));
}

TEST_F(WorkloadChoice, TwoChannelsOfOneQmgrTieBreakByPriorityThenSequence) {
  ClqmgrRecord* low = addQmgr("QMB", "QMB_ID", "TO.QMB.A", kInUse, "CL1", 0, 1);
  ClqmgrRecord* high = addQmgr("QMB", "QMB_ID", "TO.QMB.B", kInUse, "CL1", 0, 7);
  std::vector<void*> qmgrs = {low, high, nullptr, nullptr};
  XKWXP p = workloadParms();
  void* chosen = nullptr;
  int32_t index = -1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0u, rfiChooseOne(&ctx_, h_, nullptr, &p, 0, 2, qmgrs.data(), nullptr, &chosen,
                               nullptr, &index));
    EXPECT_EQ(high, chosen);
    // DestinationChosen counts from 1 while index counts from 0: the second entry is 2 here, and
    // the second entry of the later list gives index 1.
    EXPECT_EQ(2, p.DestinationChosen);
  }
  ClqmgrRecord* same = addQmgr("QMB", "QMB_ID", "TO.QMB.C", kInUse, "CL1", 0, 7);
  qmgrs = {high, same};
  // With both priorities at 7 the lower sequence decides: 40 is older than 50, so the later entry
  // in the list wins.
  publish(high->chlSeq, 50);
  publish(same->chlSeq, 40);
  ASSERT_EQ(0u, rfiChooseOne(&ctx_, h_, nullptr, &p, 0, 2, qmgrs.data(), nullptr, &chosen,
                             nullptr, &index));
  EXPECT_EQ(same, chosen);
  EXPECT_EQ(1, index);
}

TEST_F(WorkloadChoice, AWrappingCounterResetsEverySequence) {
  auto [b, c] = twoHosts();
  publish(b->chlSeq, 0xFFFFFFF0u);
  publish(c->chlSeq, 0xFFFFFFFEu);
  publish(header_->chlSeq, 0xFFFFFFFFu);
  // The counter stands at the largest 32-bit value, so one more step would wrap it to 0 and make
  // new choices look older than records still holding high values. Header and records go back to 0
  // together instead, the chosen record included.
  chooseQueue("CQ");
  EXPECT_EQ(0u, header_->chlSeq);
  EXPECT_EQ(0u, b->chlSeq);
  EXPECT_EQ(0u, c->chlSeq);
}

TEST_F(WorkloadChoice, TheExitSteersTheChoiceOnlyWithinItsList) {
  twoHosts();
  makeControl(xk::workload::kFastMode);
  // The cases depend on their order. A pick made by the exit counts as a turn too, so when the
  // exit's answer is not used, the choice falls to the queue manager that was not chosen last.
  struct Case {
    char command;
    uint8_t argument;
    const char* expected;
  } cases[] = {
      {'k', 2, "QMC"}, {'k', 2, "QMC"}, {'k', 1, "QMB"}, {'k', 1, "QMB"},
      {'k', 0, "QMC"},   // 0 leaves the choice: QMB was last, so QMC
      {'k', 3, "QMB"},   // beyond the list leaves it too
  };
  Script script;
  RFXWLMCTX x = exitContext(script, true);
  for (const Case& k : cases) {
    // The context points at this area, so writing it here changes the exit's next answer without a
    // new context or a new initialisation.
    script.area[0] = uint8_t(k.command);
    script.area[1] = k.argument;
    EXPECT_EQ(k.expected, chooseQueue("CQ", &x)) << k.command << int(k.argument);
  }
  EXPECT_EQ(6u, script.calls());
  EXPECT_EQ(1u, script.inits());
  EXPECT_EQ(2u, script.lastCount());
}

TEST_F(WorkloadChoice, TheExitSeesOnlyTheCandidatesThatTakePart) {
  addQmgr("QMB", "QMB_ID", "TO.QMB", kInUse, "CL1");
  addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse, "CL2");
  addQmgr("QMD", "QMD_ID", "TO.QMD", kInUse, "CL1");
  addQueue("CQ", "QMB_ID", 0, "CL1");
  addQueue("CQ", "QMC_ID", 0, "CL1");
  addQueue("CQ", "QMD_ID", 0, "CL1");
  makeControl(xk::workload::kFastMode);
  Script script('k', 2);  // the second of the packed list is QMD
  RFXWLMCTX x = exitContext(script, true);
  EXPECT_EQ("QMD", chooseQueue("CQ", &x));
  // Three instances exist, but QMC is only in CL2 and its instance only in CL1, so it is dropped
  // before the exit is called. If it stayed in the list, position 2 could name it instead of QMD.
  EXPECT_EQ(2u, script.lastCount());
}

TEST_F(WorkloadChoice, ByNameAnAliasThatScoresBestIsReturnedAsAlias) {
  ClqmgrRecord* direct = addQmgr("QMX", "QMX_ID", "TO.QMX");
  publish(direct->channelState, 5);  // retrying
  addQmgr("QMY", "QMY_ID", "TO.QMY");
  // Gives the name QMX a second candidate: an alias that leads to QMY, whose untouched state 0
  // scores above the retrying QMX.
  addQueue("QMX", "QMY_ID", 0, "CL1", kQmgrAliasType);
  XKWXP p = workloadParms();
  void* chosen = nullptr;
  // alias starts at 9, so the 1 and later the 0 must have been written by the calls.
  uint32_t options = 0, alias = 9, noRefresh = 9;
  int32_t set = 0;
  ASSERT_EQ(0u, rfxChooseQMGR(&ctx_, h_, 1, blank("QMX").c_str(), nullptr, &p, &chosen, &options,
                              &alias, &noRefresh, &set));
  EXPECT_EQ("QMY", nameOf(chosen));
  EXPECT_EQ(1u, alias);
  publish(direct->channelState, 3);
  // With 2 the call takes the identifier where 1 took the name; the answer is QMX itself, and
  // alias goes back to 0.
  ASSERT_EQ(0u, rfxChooseQMGR(&ctx_, h_, 2, blank("QMX_ID").c_str(), nullptr, &p, &chosen,
                              &options, &alias, &noRefresh, &set));
  EXPECT_EQ(direct, chosen);
  EXPECT_EQ(0u, alias);
}

TEST_F(WorkloadChoice, RepositoriesAlternateAndTheExcludedOneIsSkipped) {
  addQmgr("QMA", "QMA_ID", "TO.QMA", kInUse | kRepos, "CL1", kRepos);
  addQmgr("QMB", "QMB_ID", "TO.QMB", kInUse | kRepos, "CL1", kRepos);
  addQmgr("QMC", "QMC_ID", "TO.QMC", kInUse, "CL1", 0);                  // partial
  addQmgr("QMD", "QMD_ID", "TO.QMD", kInUse | kRepos, "CL1", kRepos | 0x400);  // awaits
  addQmgr("QME", "QME_ID", "TO.QME", kInUse | kRepos | kClusrcvrDef, "CL1", kRepos);
  auto choose = [&](const char* exclude) {
    XKWXP p = workloadParms();
    void* chosen = nullptr;
    int32_t set = 0;
    // The padded names are temporaries that live until the end of this full expression, so their
    // pointers are valid for the call but must not be stored before it.
    xecReturnCode rc = rfxChooseReposQMGR(&ctx_, h_, blank("CL1").c_str(),
                                          exclude ? blank(exclude).c_str() : nullptr, nullptr, &p,
                                          &chosen, &set);
    return rc == 0 ? nameOf(chosen) : "rc " + std::to_string(rc);
  };
  // QMC lacks kRepos on its cluster, QMD also has 0x400 and QME has kClusrcvrDef. That leaves QMA
  // and QMB, with three turns each in six calls.
  std::map<std::string, int> counts;
  for (int i = 0; i < 6; ++i) ++counts[choose(nullptr)];
  EXPECT_EQ((std::map<std::string, int>{{"QMA", 3}, {"QMB", 3}}), counts);
  // The exclusion goes by identifier and outranks the turn: QMB is returned even when it was
  // chosen last.
  for (int i = 0; i < 3; ++i) EXPECT_EQ("QMB", choose("QMA_ID"));
}

}  // namespace
