// Loading of transport modules and binding of their operations into a conversation record.
#include "transport_loader.h"

#include <stdio.h>
#include <string.h>

#include "conversation_trace.h"
#include "module_loader.h"
#include "return_codes.h"
#include "storage.h"
#include "startup.h"
#include "trace.h"

namespace {

// The prefix joined to an operation name gives the symbol to look up: "cciLu62" and "ListenConv"
// give "cciLu62ListenConv".
struct Transport {
  const char* protocolName; // error insert
  const char* conversationModule;
  const char* listenerModule;
  const char* prefix;
};

constexpr Transport kLu62 = {"APPC", "vdxcc62a", "vdxcl62a", "cciLu62"};
constexpr Transport kTcp = {"TCP/IP", "vdxcctca", "vdxcltca", "cciTcp"};

// One operation to bind: its name and its slot in the record.
struct Binding {
  const char* name;
  // Counted in pointers from the start of the record's operations, not in bytes.
  size_t slot;
};

// Turns a byte offset into a pointer index, which works only while each bound operation is one
// pointer wide: with 8-byte pointers, offset 16 becomes slot 2.
#define SLOT(op) offsetof(cciOperations, op) / sizeof(void*)
constexpr Binding kConversationOps[] = {
    {"AllocConv", SLOT(AllocConv)},   {"Send", SLOT(Send)},
    {"Receive", SLOT(Receive)},       {"FreeConv", SLOT(FreeConv)},
    {"AllocMem", SLOT(AllocMem)},     {"FreeMem", SLOT(FreeMem)},
    {"GetUniversalAddress", SLOT(GetUniversalAddress)},
    {"GetNameandAddress", SLOT(GetNameandAddress)},
    {"SetBuffers", SLOT(SetBuffers)}, {"CheckComms", SLOT(CheckComms)},
    {"CheckConfig", SLOT(CheckConfig)}, {"AcceptConv", SLOT(AcceptConv)}};
// Without the listener flag these slots keep the null they got when the record was zeroed.
constexpr Binding kListenerOps[] = {{"ListenConv", SLOT(ListenConv)},
                                    {"StartListener", SLOT(StartListener)},
                                    {"GiveConv", SLOT(GiveConv)}};
#undef SLOT

void** slotAddress(CONV* conv, size_t slot) {
  return reinterpret_cast<void**>(&conv->ops) + slot;
}

// Loads one module and binds the given operations; 0 or the reason recorded.
template <size_t N>
xecReturnCode loadAndBind(CONV* conv, HSUBPOOL subpool, const Transport& transport,
                          const char* module, const Binding (&ops)[N],
                          xcsModuleHandle* handle) {
  // Required by the load call but not used afterwards; operations are found by name through the
  // module handle.
  void* entry = nullptr;
  xecReturnCode rc = xcsLoadFunction(module, subpool, &entry, handle, xcsLOAD_INSTALL_LIB);
  if (rc != 0) {
    cciReportError(conv, rrcE_NO_COMMS_LIBRARY, int32_t(rc), 0, module, transport.protocolName,
                   nullptr);
    return rrcE_NO_COMMS_LIBRARY;
  }
  // Stops at the first missing symbol and leaves earlier slots filled, so after a failure the
  // caller must discard the whole record.
  for (const Binding& op : ops) {
    char name[64];
    snprintf(name, sizeof name, "%s%s", transport.prefix, op.name);
    rc = xcsQueryProcAddr(*handle, name, slotAddress(conv, op.slot));
    if (rc != 0) {
      // The insert here is the symbol name, where a failed load reports the module name; both
      // return the same reason and keep the underlying code as a number.
      cciReportError(conv, rrcE_NO_COMMS_LIBRARY, int32_t(rc), 0, name, transport.protocolName,
                     nullptr);
      return rrcE_NO_COMMS_LIBRARY;
    }
  }
  return 0;
}

}  // namespace

xecReturnCode cciLoadLibrary(CCXP* parms, CONV** out, uint32_t transportType, RERR* errorBlock,
                             uint32_t listener) {
  xk::FunctionTrace trace(xk::fn::cciLoadLibrary);
  void* memory = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::cciLoadLibrary, sizeof(CONV), 0, &memory);
  if (rc != 0) {
    // There is no record to report through yet, so this failure goes straight to the caller's
    // error block.
    rrxError(errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    *out = nullptr;
    return trace.exit(rc);
  }
  CONV* conv = static_cast<CONV*>(memory);
  // The failure path tests the module handle even when no load was tried, so it relies on this
  // zeroing.
  memset(conv, 0, sizeof *conv);
  memcpy(conv->eyeCatcher, CONV_EYECATCHER, 4);
  conv->protocol = transportType;
  conv->errorBlock = errorBlock;
  *out = conv;

  const Transport* transport = transportType == ccxTRANSPORT_LU62  ? &kLu62
                               : transportType == ccxTRANSPORT_TCP ? &kTcp
                                                                   : nullptr;
  if (transport == nullptr) {
    cciReportError(conv, rrcE_BAD_PROTOCOL_TYPE, int32_t(transportType), 0, nullptr, nullptr,
                   nullptr);
    rc = rrcE_BAD_PROTOCOL_TYPE;
  } else {
    // A queue manager name starting with '*' selects the mini subpool.
    HSUBPOOL subpool = parms->qmgrName[0] == '*' ? xcsIC_MINI_SUBPOOL : xcsIC_SYSTEM_SUBPOOL;
    rc = loadAndBind(conv, subpool, *transport, transport->conversationModule, kConversationOps,
                     &conv->moduleHandle);
    if (rc == 0 && listener) {
      // The listener module stays loaded for the life of the process.
      xcsModuleHandle listenerHandle = xcsNULL_MODULE;
      rc = loadAndBind(conv, subpool, *transport, transport->listenerModule, kListenerOps,
                       &listenerHandle);
    }
  }
  if (rc != 0) {
    // Unload before freeing, because the handle is stored in the record. This also runs when only
    // the listener's binding failed.
    if (conv->moduleHandle != xcsNULL_MODULE) xcsUnloadFunction(conv->moduleHandle);
    // Spoils the eye-catcher so that a stale pointer is less likely to pass for a live record.
    conv->eyeCatcher[0] = '?';
    xcsFreeMem(xk::component::kCommunications, conv);
    *out = nullptr;
    return trace.exit(rc);
  }
  // Zero is a valid descriptor, so the zeroed field needs -1 to mean no socket yet.
  if (transportType == ccxTRANSPORT_TCP) conv->socket = -1;
  return trace.exit(0);
}

xecReturnCode cciFreeLibrary(void) {
  xk::FunctionTrace trace(xk::fn::cciFreeLibrary);
  return trace.exit(0);
}
