/* Internal header of the channel code: the channel definition record as it is stored in the
 * channel definition file and the client channel table, and kept wherever a definition is
 * shared (status entries, the cluster cache).
 *
 * The record is the stored image of a version-6 XKCD (1648 bytes, a 4-byte zero slot for each
 * pointer), an internal part (132 bytes) and the exit lists. Integers are in the machine's byte
 * order, least significant byte first on this platform. A definition in memory is always held
 * in a buffer of at least kChannelDefBufferLength bytes; the fixed part is copied in and out of
 * the struct below, never cast over a caller's buffer. */
#ifndef XK_CLIENT_CHANNEL_DEF_LAYOUT_H
#define XK_CLIENT_CHANNEL_DEF_LAYOUT_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "xkcd.h"

namespace xk::wire {

static_assert(std::endian::native == std::endian::little,
              "stored definitions are least significant byte first");

struct ChannelDefinition {
  char ChannelName[20];
  int32_t Version;
  int32_t ChannelType;
  int32_t TransportType;
  char Description[64];
  char QueueManagerName[48];
  char TransmissionQueueName[48];
  char ConnectionNamePrefix[20];
  char AgentName[20];
  char LU62ModeName[8];
  char TransactionProgramName[64];
  int32_t BatchSize;
  int32_t DiscInterval;
  int32_t ShortRetryCount;
  int32_t ShortRetryInterval;
  int32_t LongRetryCount;
  int32_t LongRetryInterval;
  char SecurityExitName[128];
  char MsgExitName[128];
  char SendExitName[128];
  char ReceiveExitName[128];
  int32_t SeqNumberWrap;
  int32_t MaxMsgLength;
  int32_t PutAuthority;
  int32_t DataConversion;
  char SecurityExitData[32];
  char MsgExitData[32];
  char SendExitData[32];
  char ReceiveExitData[32];
  char UserId[12];
  char UserPassword[12];
  char AgentUserId[12];
  int32_t MCAType;
  char ConnectionName[264];
  char RemoteUserId[12];
  char RemotePassword[12];
  char MsgRetryExitName[128];
  char MsgRetryExitData[32];
  int32_t MsgRetryCount;
  int32_t MsgRetryInterval;
  int32_t HeartbeatInterval;
  int32_t BatchInterval;
  int32_t NonPersistentMsgSpeed;
  int32_t StructLength;
  int32_t ExitNameLength;
  int32_t ExitDataLength;
  int32_t MsgExitsDefined;
  int32_t SendExitsDefined;
  int32_t ReceiveExitsDefined;
  uint32_t MsgExitPtr;  // pointer slots: 0 when stored, never followed
  uint32_t MsgUserDataPtr;
  uint32_t SendExitPtr;
  uint32_t SendUserDataPtr;
  uint32_t ReceiveExitPtr;
  uint32_t ReceiveUserDataPtr;
  uint32_t ClusterNamesPtr;
  int32_t ClusterNameCount;
  int32_t NetworkPriority;
  int32_t AgentUserIdLength;
  int32_t RemoteUserIdLength;
  uint32_t AgentUserIdPtr;  // the long agent user id is LongAgentUserId below
  uint32_t RemoteUserIdPtr;
  uint8_t AgentSecurityId[40];
  uint8_t RemoteSecurityId[40];
  // Internal part.
  int32_t PendingResetSequence;  // written by the reset command, used by the agents
  uint32_t ProtectedFields;      // kProtected* bits: which protected fields are scrambled
  uint32_t ExitListsLength;      // bytes of exit lists behind the fixed part
  uint32_t ClusterFlags;         // bit 0: ClusterName names one cluster, else a namelist
  char ClusterName[48];
  int32_t TimeStamp;  // seconds since 1970 at the last write
  char LongAgentUserId[64];
};

static_assert(offsetof(ChannelDefinition, Version) == 20);
static_assert(offsetof(ChannelDefinition, Description) == 32);
static_assert(offsetof(ChannelDefinition, QueueManagerName) == 96);
static_assert(offsetof(ChannelDefinition, TransmissionQueueName) == 144);
static_assert(offsetof(ChannelDefinition, ConnectionNamePrefix) == 192);
static_assert(offsetof(ChannelDefinition, AgentName) == 212);
static_assert(offsetof(ChannelDefinition, LU62ModeName) == 232);
static_assert(offsetof(ChannelDefinition, TransactionProgramName) == 240);
static_assert(offsetof(ChannelDefinition, BatchSize) == 304);
static_assert(offsetof(ChannelDefinition, LongRetryInterval) == 324);
static_assert(offsetof(ChannelDefinition, SecurityExitName) == 328);
static_assert(offsetof(ChannelDefinition, MsgExitName) == 456);
static_assert(offsetof(ChannelDefinition, SendExitName) == 584);
static_assert(offsetof(ChannelDefinition, ReceiveExitName) == 712);
static_assert(offsetof(ChannelDefinition, SeqNumberWrap) == 840);
static_assert(offsetof(ChannelDefinition, DataConversion) == 852);
static_assert(offsetof(ChannelDefinition, SecurityExitData) == 856);
static_assert(offsetof(ChannelDefinition, MsgExitData) == 888);
static_assert(offsetof(ChannelDefinition, SendExitData) == 920);
static_assert(offsetof(ChannelDefinition, ReceiveExitData) == 952);
static_assert(offsetof(ChannelDefinition, UserId) == 984);
static_assert(offsetof(ChannelDefinition, UserPassword) == 996);
static_assert(offsetof(ChannelDefinition, AgentUserId) == 1008);
static_assert(offsetof(ChannelDefinition, MCAType) == 1020);
static_assert(offsetof(ChannelDefinition, ConnectionName) == 1024);
static_assert(offsetof(ChannelDefinition, RemoteUserId) == 1288);
static_assert(offsetof(ChannelDefinition, RemotePassword) == 1300);
static_assert(offsetof(ChannelDefinition, MsgRetryExitName) == 1312);
static_assert(offsetof(ChannelDefinition, MsgRetryExitData) == 1440);
static_assert(offsetof(ChannelDefinition, MsgRetryCount) == 1472);
static_assert(offsetof(ChannelDefinition, HeartbeatInterval) == 1480);
static_assert(offsetof(ChannelDefinition, NonPersistentMsgSpeed) == 1488);
static_assert(offsetof(ChannelDefinition, StructLength) == 1492);
static_assert(offsetof(ChannelDefinition, ExitNameLength) == 1496);
static_assert(offsetof(ChannelDefinition, MsgExitsDefined) == 1504);
static_assert(offsetof(ChannelDefinition, ReceiveExitsDefined) == 1512);
static_assert(offsetof(ChannelDefinition, MsgExitPtr) == 1516);
static_assert(offsetof(ChannelDefinition, ReceiveUserDataPtr) == 1536);
static_assert(offsetof(ChannelDefinition, ClusterNamesPtr) == 1540);
static_assert(offsetof(ChannelDefinition, ClusterNameCount) == 1544);
static_assert(offsetof(ChannelDefinition, NetworkPriority) == 1548);
static_assert(offsetof(ChannelDefinition, AgentUserIdLength) == 1552);
static_assert(offsetof(ChannelDefinition, RemoteUserIdLength) == 1556);
static_assert(offsetof(ChannelDefinition, AgentUserIdPtr) == 1560);
static_assert(offsetof(ChannelDefinition, RemoteUserIdPtr) == 1564);
static_assert(offsetof(ChannelDefinition, AgentSecurityId) == 1568);
static_assert(offsetof(ChannelDefinition, RemoteSecurityId) == 1608);
static_assert(offsetof(ChannelDefinition, PendingResetSequence) == 1648);
static_assert(offsetof(ChannelDefinition, ProtectedFields) == 1652);
static_assert(offsetof(ChannelDefinition, ExitListsLength) == 1656);
static_assert(offsetof(ChannelDefinition, ClusterFlags) == 1660);
static_assert(offsetof(ChannelDefinition, ClusterName) == 1664);
static_assert(offsetof(ChannelDefinition, TimeStamp) == 1712);
static_assert(offsetof(ChannelDefinition, LongAgentUserId) == 1716);
static_assert(sizeof(ChannelDefinition) == 1780);

// The application form agrees with the stored one up to the first pointer.
static_assert(offsetof(XKCD, ReceiveExitsDefined) == offsetof(ChannelDefinition, ReceiveExitsDefined));
static_assert(offsetof(XKCD, MsgRetryExitName) == offsetof(ChannelDefinition, MsgRetryExitName));

}  // namespace xk::wire

namespace xk {

constexpr uint32_t kChannelDefPublicLength = XKCD_WIRE_LENGTH_6;      // 1648
constexpr uint32_t kChannelDefFixedLength = sizeof(wire::ChannelDefinition);  // 1780
constexpr uint32_t kChannelDefInternalLength = kChannelDefFixedLength - kChannelDefPublicLength;
constexpr uint32_t kEmptyExitListsLength = 6;  // six lists, each the end byte alone
// A definition in memory: the fixed part, six empty exit lists and two spare bytes.
constexpr uint32_t kChannelDefBufferLength = kChannelDefFixedLength + kEmptyExitListsLength + 2;
constexpr uint32_t kMaxExitListsLength = 10000;
constexpr uint8_t kExitListItemEnd = 0x02;
constexpr uint8_t kExitListEnd = 0x01;

// Bits of ProtectedFields. Bit 0 has always meant "UserId and UserPassword scrambled" and is
// the value 1 older readers test for; bit 1 marks RemotePassword.
constexpr uint32_t kProtectedUserFields = 0x1;
constexpr uint32_t kProtectedRemotePassword = 0x2;
constexpr uint32_t kProtectedUserOffset = offsetof(wire::ChannelDefinition, UserId);
constexpr uint32_t kProtectedUserLength = 24;  // UserId and UserPassword
constexpr uint32_t kProtectedRemoteOffset = offsetof(wire::ChannelDefinition, RemotePassword);
constexpr uint32_t kProtectedRemoteLength = 12;

constexpr uint32_t kChannelNameLength = 20;

}  // namespace xk

#endif
