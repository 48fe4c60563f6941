/* Internal header of the channel code: the fields of the channel definition record that the
 * session code reads and writes, by their offsets in the record's byte image (integers in the
 * machine's byte order, text blank padded). */
#ifndef XK_CLIENT_DEFINITION_FIELDS_H
#define XK_CLIENT_DEFINITION_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xk::def {

inline constexpr size_t kChannelName = 0, kChannelNameWidth = 20;
inline constexpr size_t kChannelType = 24;
inline constexpr size_t kTransportType = 28;
inline constexpr size_t kQueueManagerName = 96;
inline constexpr size_t kBatchSize = 304;
inline constexpr size_t kSecurityExitName = 328, kExitNameWidth = 128;
inline constexpr size_t kMsgExitName = 456, kSendExitName = 584, kReceiveExitName = 712;
inline constexpr size_t kSeqNumberWrap = 840;
inline constexpr size_t kMaxMsgLength = 844;
inline constexpr size_t kSecurityExitData = 856, kExitDataWidth = 32;
inline constexpr size_t kMsgExitData = 888, kSendExitData = 920, kReceiveExitData = 952;
inline constexpr size_t kConnectionName = 1024, kConnectionNameWidth = 264;
inline constexpr size_t kHeartbeatInterval = 1480;
inline constexpr size_t kNonPersistentMsgSpeed = 1488;
inline constexpr size_t kExitListsLength = 1656;
inline constexpr size_t kExitLists = 1780;
inline constexpr uint32_t kMaxExitListsLength = 10000;

inline constexpr int32_t kTypeRequester = 4;
inline constexpr int32_t kTypeClientConnection = 6;

inline int32_t i32(const uint8_t* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
inline void setI32(uint8_t* record, size_t offset, int32_t v) {
  std::memcpy(record + offset, &v, sizeof v);
}
inline const char* text(const uint8_t* record, size_t offset) {
  return reinterpret_cast<const char*>(record + offset);
}

}  // namespace xk::def

#endif
