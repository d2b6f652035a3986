// Flashwright's HECI client layer against a hostile ME: every message the
// driver receives (bus replies, flow control, client replies) is the input's,
// of any length and content, and the ME may report a length longer than the
// buffer it was given. The driver finds the firmware-update client, connects,
// sends one request and reads the reply (TransactOnce), then once more over a
// connection it keeps (Transact). A reply copied out fits the caller's buffer,
// nothing is written past it, and every pool buffer goes back.
//
// The input is a list of replies, each: flags, a 16-bit length, the bytes.
//   bit 0  the receive times out (no message due); bit 1  a device error
//   bit 2  the bytes are a client-properties reply naming the client asked for
//   bit 3  the reported length is 4 KiB more than the bytes written
// After the last reply every receive times out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flashwright/me/HeciClient.h"
#include "kit/Entry.h"
#include "platform/core/Platform.h"
#include "support/Check.h"

namespace {

// The ME's advertised message length is clamped here: the driver allocates a
// buffer of that length for every reply (up to 4 GiB), which would measure
// the host's memory rather than the driver's checks.
constexpr uint32_t kMaxAdvertised = 0x10000;

struct Reply {
  uint8_t flags = 0;
  std::vector<uint8_t> bytes;
};

struct HostileMe {
  std::vector<Reply> replies;
  size_t next = 0;
  uint64_t sends = 0;
};
HostileMe gMe;

EFI_STATUS EFIAPI Receive(UINT32, UINT32, UINT32 *Buffer, UINT32 *Length) {
  if (gMe.next >= gMe.replies.size()) return EFI_TIMEOUT;
  Reply reply = gMe.replies[gMe.next++];
  if (reply.flags & 1) return EFI_TIMEOUT;
  if (reply.flags & 2) return EFI_DEVICE_ERROR;
  if (reply.flags & 4) {
    reply.bytes.resize(std::max<size_t>(reply.bytes.size(), sizeof(HECI_CLIENT_PROPERTIES_REPLY)));
    reply.bytes[0] = HECI_BUS_CLIENT_PROPERTIES | HECI_BUS_REPLY;
    std::memcpy(reply.bytes.data() + 4, &gHeciFwuClientGuid, sizeof(EFI_GUID));
    uint32_t max;
    std::memcpy(&max, reply.bytes.data() + 24, 4);
    max %= kMaxAdvertised;
    std::memcpy(reply.bytes.data() + 24, &max, 4);
  }
  const uint32_t capacity = *Length;
  const uint32_t written = static_cast<uint32_t>(std::min<size_t>(reply.bytes.size(), capacity));
  // An empty reply has no bytes (data() may be null): nothing to copy.
  if (written != 0) std::memcpy(Buffer, reply.bytes.data(), written);
  *Length = (reply.flags & 8) ? written + 0x1000 : written;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Send(UINT32, UINT32 *, UINT32, UINT8, UINT8) {
  ++gMe.sends;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(UINT32) { return EFI_SUCCESS; }

HECI_PROTOCOL gProtocol = {nullptr, Receive, Send, Reset};

struct Rig {
  platform::Platform platform;
  Rig() {
    KitBindSystemTable(nullptr, platform.SystemTable());
    EFI_HANDLE handle = nullptr;
    platform.BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gHeciProtocolGuid),
                                                      EFI_NATIVE_INTERFACE, &gProtocol);
  }
};

Rig &TheRig() {
  static Rig *rig = new Rig;
  return *rig;
}

std::vector<Reply> ReadReplies(const uint8_t *data, size_t size) {
  std::vector<Reply> replies;
  size_t at = 0;
  while (at + 3 <= size && replies.size() < 4096) {
    Reply r;
    r.flags = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    r.bytes.assign(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    replies.push_back(std::move(r));
  }
  return replies;
}

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0x5A;

// A reply buffer with a guard after it; the reply must stay inside.
void CheckReply(MEU_STATUS status, const std::vector<uint8_t> &buffer, uint32_t capacity, uint32_t length,
                const char *call) {
  for (size_t i = capacity; i < buffer.size(); ++i)
    FUZZ_CHECK(buffer[i] == kGuardByte, std::string(call) + " wrote past the reply");
  if (status == MEU_SUCCESS) FUZZ_CHECK(length <= capacity, std::string(call) + " reported more than the buffer holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &rig = TheRig();
  gMe = HostileMe{ReadReplies(data, size)};
  const size_t liveBefore = rig.platform.Memory().Live().size();

  const uint8_t request[16] = {0x01, 0x02, 0x03, 0x04};
  const uint32_t capacity = 64;
  std::vector<uint8_t> reply(capacity + kGuard, kGuardByte);
  uint32_t length = capacity;
  MEU_STATUS status = TransactOnce(CLIENT_SEL_FWU, request, sizeof request, reply.data(), &length, 8);
  CheckReply(status, reply, capacity, length, "TransactOnce");
  if (status == MEU_SUCCESS) FUZZ_CHECK(length >= 8, "TransactOnce passed a reply shorter than its minimum");
  fuzz::Trace("TransactOnce: %u, reply %u bytes, %zu of %zu replies read\n", status, length, gMe.next,
              gMe.replies.size());

  HECI_CONNECTION connection = {};
  if (ConnectClient(&gHeciFwuClientGuid, &connection) == MEU_SUCCESS) {
    FUZZ_CHECK(connection.MeAddress != 0 && connection.Connected != 0, "a connection without an address");
    std::vector<uint8_t> second(capacity + kGuard, kGuardByte);
    length = capacity;
    status = Transact(&connection, request, sizeof request, second.data(), &length);
    CheckReply(status, second, capacity, length, "Transact");
    DisconnectClient(&connection);
  }
  FUZZ_CHECK(rig.platform.Memory().Faults().empty(), rig.platform.Memory().Faults().front());
  FUZZ_CHECK(rig.platform.Memory().Live().size() == liveBefore, rig.platform.Memory().LeakReport());
  return 0;
}
