// Field table of the channel definition in its application and stored forms.
#include "channel_def_codec.h"

#include <iterator>

#include "channel_def_layout.h"

namespace xk {
namespace {

using wire::ChannelDefinition;
// Builds one row from one member name, so the two offsets and the length cannot name different
// fields. The member must exist under the same name in XKCD and ChannelDefinition. The length
// comes from the stored side: MsgExitPtr gives stored offset 1516 and length 4, whatever the size
// of a pointer in the application's structure.
#define XK_CD_FIELD(name, kind)                                                  \
  FieldMap {                                                                     \
    uint16_t(offsetof(XKCD, name)), uint16_t(offsetof(ChannelDefinition, name)), \
        uint16_t(sizeof(ChannelDefinition::name)), FieldKind::kind               \
  }

// Rows follow the stored order, from ChannelName at 0 to RemoteSecurityId at 1608, whose 40 bytes
// end at 1648, the end of the public part. Internal members such as ProtectedFields and TimeStamp
// have no row. Both offsets are needed because the two forms are only known to agree up to the
// first pointer; behind it, wider pointers and their alignment can move the application's fields.
constexpr FieldMap kXkcdFields[] = {
    XK_CD_FIELD(ChannelName, bytes),          XK_CD_FIELD(Version, version),
    XK_CD_FIELD(ChannelType, int32),          XK_CD_FIELD(TransportType, int32),
    XK_CD_FIELD(Description, bytes),          XK_CD_FIELD(QueueManagerName, bytes),
    XK_CD_FIELD(TransmissionQueueName, bytes), XK_CD_FIELD(ConnectionNamePrefix, bytes),
    XK_CD_FIELD(AgentName, bytes),            XK_CD_FIELD(LU62ModeName, bytes),
    XK_CD_FIELD(TransactionProgramName, bytes), XK_CD_FIELD(BatchSize, int32),
    XK_CD_FIELD(DiscInterval, int32),         XK_CD_FIELD(ShortRetryCount, int32),
    XK_CD_FIELD(ShortRetryInterval, int32),   XK_CD_FIELD(LongRetryCount, int32),
    XK_CD_FIELD(LongRetryInterval, int32),    XK_CD_FIELD(SecurityExitName, bytes),
    XK_CD_FIELD(MsgExitName, bytes),          XK_CD_FIELD(SendExitName, bytes),
    XK_CD_FIELD(ReceiveExitName, bytes),      XK_CD_FIELD(SeqNumberWrap, int32),
    XK_CD_FIELD(MaxMsgLength, int32),         XK_CD_FIELD(PutAuthority, int32),
    XK_CD_FIELD(DataConversion, int32),       XK_CD_FIELD(SecurityExitData, bytes),
    XK_CD_FIELD(MsgExitData, bytes),          XK_CD_FIELD(SendExitData, bytes),
    XK_CD_FIELD(ReceiveExitData, bytes),      XK_CD_FIELD(UserId, bytes),
    XK_CD_FIELD(UserPassword, bytes),         XK_CD_FIELD(AgentUserId, bytes),
    XK_CD_FIELD(MCAType, int32),              XK_CD_FIELD(ConnectionName, bytes),
    XK_CD_FIELD(RemoteUserId, bytes),         XK_CD_FIELD(RemotePassword, bytes),
    XK_CD_FIELD(MsgRetryExitName, bytes),     XK_CD_FIELD(MsgRetryExitData, bytes),
    XK_CD_FIELD(MsgRetryCount, int32),        XK_CD_FIELD(MsgRetryInterval, int32),
    XK_CD_FIELD(HeartbeatInterval, int32),    XK_CD_FIELD(BatchInterval, int32),
    XK_CD_FIELD(NonPersistentMsgSpeed, int32), XK_CD_FIELD(StructLength, int32),
    XK_CD_FIELD(ExitNameLength, int32),       XK_CD_FIELD(ExitDataLength, int32),
    XK_CD_FIELD(MsgExitsDefined, int32),      XK_CD_FIELD(SendExitsDefined, int32),
    XK_CD_FIELD(ReceiveExitsDefined, int32),  XK_CD_FIELD(MsgExitPtr, pointer),
    XK_CD_FIELD(MsgUserDataPtr, pointer),     XK_CD_FIELD(SendExitPtr, pointer),
    XK_CD_FIELD(SendUserDataPtr, pointer),    XK_CD_FIELD(ReceiveExitPtr, pointer),
    XK_CD_FIELD(ReceiveUserDataPtr, pointer), XK_CD_FIELD(ClusterNamesPtr, pointer),
    XK_CD_FIELD(ClusterNameCount, int32),     XK_CD_FIELD(NetworkPriority, int32),
    XK_CD_FIELD(AgentUserIdLength, int32),    XK_CD_FIELD(RemoteUserIdLength, int32),
    XK_CD_FIELD(AgentUserIdPtr, pointer),     XK_CD_FIELD(RemoteUserIdPtr, pointer),
    XK_CD_FIELD(AgentSecurityId, bytes),      XK_CD_FIELD(RemoteSecurityId, bytes),
};
#undef XK_CD_FIELD

// Pairs each structure version with its length in the application and its length in the stored
// form. The two are separate because a pointer takes a 4-byte slot when stored; version 6 is
// stored in 1648 bytes.
constexpr VersionLength kXkcdVersions[] = {
    {1, XKCD_LENGTH_1, XKCD_WIRE_LENGTH_1}, {2, XKCD_LENGTH_2, XKCD_WIRE_LENGTH_2},
    {3, XKCD_LENGTH_3, XKCD_WIRE_LENGTH_3}, {4, XKCD_LENGTH_4, XKCD_WIRE_LENGTH_4},
    {5, XKCD_LENGTH_5, XKCD_WIRE_LENGTH_5}, {6, XKCD_LENGTH_6, XKCD_WIRE_LENGTH_6},
};

}  // namespace

// The extern declaration in the header gives this const object external linkage; without that
// include it would be local to this source. The counts come from std::size, so a row added to
// either table is counted automatically.
const RecordMap kXkcdMap{kXkcdFields, std::size(kXkcdFields), kXkcdVersions,
                         std::size(kXkcdVersions)};

}  // namespace xk
