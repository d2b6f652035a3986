// The board's management engine behind its host interface (HECI, PCI
// 0:22.0): the HECI protocol with bus messages and flow-control credits,
// the firmware-update, kernel-interface (MKHI) and sensor-hub clients found
// by GUID, the ME's partitions with running versions and variant keys, and
// firmware status registers 1 to 6 in configuration space.
//
// The ME checks what it receives against the partitions it reported (every
// partition sound and of our vendor, its CRC right, the variant its key
// asks for, the required partitions there); it refuses anything else, as a
// real one would, with end-reply status kRefusedStatus. An accepted image is
// applied over kApplyNs of virtual time: register 2 shows phase 7 with the
// percentage, and the end reply (status 0, or the injected one, and the
// reset-required word) is due when the ME is done. A receive with nothing
// due waits kReceiveTimeoutNs of virtual time and answers EFI_TIMEOUT.
//
// It holds the host to the protocol as a real ME does, and records each
// breach in Violations():
// - connect, disconnect and flow-control messages carry host address 1 in
//   their third byte; any other is refused (connect and disconnect answer
//   with status 1, a flow-control message is not taken);
// - a client message needs a connection and a flow-control credit (none for
//   a fixed-address client, which takes no connect, disconnect or flow
//   control and is addressed with host address 0);
// - a start request while an update is being applied is refused with
//   kRefusedStatus;
// - a disconnect drops the client's unread replies and what it had not sent
//   yet, but flow-control messages it has sent stay queued until the host
//   reads them, as they stay in a real ME's buffer.
//
// Settings that make it answer as a real ME may (each holds for every boot
// from the next Attach on, until it is changed):
//   SetFault                  one of MeFault (fwsim's --me-fault)
//   SetFwuMaxMessageLength    the firmware-update client's maximum message length
//   SetResetRequired          the end reply's reset-required word (default 1; any value)
//   SetConnectStatus          status byte of every connect reply (default 0); 0
//                             and 2 ("already connected") connect, any other
//                             value refuses
//   SetLostEnumerations       the first n enumerate requests of a boot go
//                             unanswered: the host's receive times out
//   SetCapabilityReplyLength  capability replies cut (or zero-padded) to n bytes
//                             (default 13, the whole record); the rule data
//                             bytes left still read 1
//   SetReportedPartitionCount the partition count word of the partition-info
//                             reply in place of the ME's own number (entries
//                             past its partitions are zero)
//   SetEarlyPhase             for the first ns of applying an update, register 2
//                             shows this phase (not 7) and no percentage while
//                             register 1's bit 11 is set
//   SetFinalBitDelay          once applied, register 2 shows phase 7 and 100 %
//                             without bit 23 for ns more (kNever: for good)
//   SetIdleStatus             register n (1 to 6) while idle, any bits, all ones included
//   SetStatusHob              whether the status HOB is left (default: only when hidden)
//   SetStatusHobValue         saved value n (1 to 6) of the HOB, apart from
//                             register n (default: the register's idle value);
//                             its 8 leading bytes, which are not registers, read
//                             as a forced update to any reader that takes them for one
//   SetFwuClientIndex         the properties index that lists the firmware-update
//                             client (default 1; 255 is the last a host scans)
//   SetFwuFixedAddress        the firmware-update client has a fixed address: its
//                             properties reply gives its address in the
//                             fixed-address byte
//   SetFwuAdvertisedAddressing what its properties reply says of its addressing,
//                             the client itself staying where it is
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <string>
#include <vector>

extern "C" {
#include "board/Heci.h"
}
#include "platform/board/MePartitionCheck.h"
#include "platform/board/MeState.h"
#include "platform/board/PciRootBridge.h"

namespace platform {
class Platform;
class VirtualClock;
}  // namespace platform

namespace platform::board {

enum class MeFault {
  None,
  ConnectRefused,  // the firmware-update client refuses the connect request
  Timeout,         // the firmware-update client answers no request
  DataReplyFails,  // every data request is answered with a failing status
  CapabilityZero,  // capability rule 7 reads 0: updates not allowed
  IshRefuses,      // the sensor-hub client answers a transfer with status 3
  Hidden,          // the host interface is hidden: all ones, no HECI protocol
  FinalStatus531,  // the end reply carries status 531
  NeverFinishes,   // the ME stops at 50 % and never sends its end reply
};

// "connect-refused", "timeout", ...; std::invalid_argument for an unknown kind.
MeFault ParseMeFault(const std::string &kind);

class ManagementEngine : public PciFunction {
 public:
  static constexpr uint8_t kFwuAddress = 3;
  static constexpr uint8_t kMkhiAddress = 7;
  static constexpr uint8_t kIshAddress = 9;
  static constexpr uint32_t kDefaultFwuMaxMessage = 0x1000;
  static constexpr uint64_t kApplyNs = 2'000'000'000ull;
  static constexpr uint64_t kReceiveTimeoutNs = 1'000'000'000ull;
  static constexpr uint32_t kRefusedStatus = 555;
  static constexpr uint32_t kDataFailStatus = 5;
  static constexpr uint32_t kNormalFwSts1 = FWSTS1_STATE_NORMAL;
  static constexpr uint64_t kNever = ~0ull;
  static constexpr uint8_t kHostAddress = 1;

  explicit ManagementEngine(MeState state = MeState::Default());
  ~ManagementEngine() override;
  ManagementEngine(const ManagementEngine &) = delete;
  ManagementEngine &operator=(const ManagementEngine &) = delete;

  // A new boot: the status HOB (when hidden), the configuration space on
  // root bridge's bus, and the HECI protocol (unless hidden). Call before
  // the first driver loads. Only one ME is attached at a time.
  void Attach(Platform &platform, PciRootBridge &bridge);

  void SetFault(MeFault fault) { fault_ = fault; }
  void SetFwuMaxMessageLength(uint32_t length) { fwuMaxMessage_ = length; }
  void SetResetRequired(uint32_t word) { resetRequired_ = word; }
  void SetConnectStatus(uint8_t status) { connectStatus_ = status; }
  void SetLostEnumerations(uint32_t count) { lostEnumerations_ = count; }
  void SetCapabilityReplyLength(uint32_t length) { capabilityReplyLength_ = length; }
  void SetReportedPartitionCount(std::optional<uint32_t> count) { reportedPartitionCount_ = count; }
  void SetEarlyPhase(uint32_t phase, uint64_t ns) { earlyPhase_ = phase, earlyPhaseNs_ = ns; }
  void SetFinalBitDelay(uint64_t ns) { finalBitDelayNs_ = ns; }
  void SetFwuClientIndex(uint8_t index) { fwuIndex_ = index; }
  void SetFwuFixedAddress(bool fixed) { fwuFixed_ = fixed; }
  // What the firmware-update client's properties reply says of its
  // addressing (its address byte and fixed-address byte), in place of its
  // real address and 0. The client itself stays where it is.
  void SetFwuAdvertisedAddressing(uint8_t address, uint8_t fixedAddress) { fwuAdvertised_ = {address, fixedAddress}; }
  // Raw value of status register n (1 to 6) while the ME is idle.
  void SetIdleStatus(int n, uint32_t value) { idleStatus_[n - 1] = value; }
  // Leave the status HOB even when the interface is not hidden (or never).
  void SetStatusHob(bool present) {
    statusHob_ = present;
    statusHobSet_ = true;
  }
  // Saved value n (1 to 6) of the status HOB, apart from register n.
  void SetStatusHobValue(int n, uint32_t value) { hobStatus_[n - 1] = value; }

  const MeState &State() const { return state_; }

  // What the host did, for tests.
  struct Transfer {
    uint32_t declaredLength = 0;
    bool singlePartition = false;
    std::string partitionName;
    std::vector<uint32_t> chunkSizes;
    std::vector<uint8_t> data;
    bool ended = false;
    std::string refusal;                // "" when accepted
    std::vector<std::string> accepted;  // partitions applied, in order
  };
  const std::vector<Transfer> &Transfers() const { return transfers_; }
  // Protocol violations seen (a message without a credit, a client message
  // on a closed connection, an unknown request), one line each.
  const std::vector<std::string> &Violations() const { return violations_; }
  // One line per client request ("fwu partition-info", "mkhi version FTPR").
  const std::vector<std::string> &Requests() const { return requests_; }
  const std::vector<std::vector<uint8_t>> &IshTransfers() const { return ish_; }
  uint32_t DeviceResets() const { return deviceResets_; }
  // Enumerate requests of this boot, answered or lost.
  uint32_t Enumerations() const { return enumerations_; }
  // Messages the ME has sent (their time has come) that the host has not read.
  size_t UnreadMessages() const;
  bool EndReplyRead() const { return endReplyRead_; }
  bool Updating() const { return updating_; }

  uint32_t ConfigRead32(uint32_t offset) override;

 private:
  struct Client {
    EFI_GUID guid;
    uint8_t address;
    uint32_t maxMessage;
    uint8_t protocolVersion;
    uint8_t index;       // of its client-properties reply
    bool fixed = false;  // a fixed address: no connect, disconnect or flow control
    bool connected = false;
    uint32_t hostCredits = 0;  // messages the host may send
    uint32_t meCredits = 0;    // messages the ME may send
  };
  struct Outgoing {
    std::vector<uint8_t> bytes;
    uint64_t dueNs;
    bool endReply = false;
    uint8_t from = 0;  // ME address of the client, 0 for the bus
  };

  static EFI_STATUS EFIAPI ReceiveThunk(UINT32 Device, UINT32 Blocking, UINT32 *Buffer, UINT32 *Length);
  static EFI_STATUS EFIAPI SendThunk(UINT32 Device, UINT32 *Buffer, UINT32 Length, UINT8 HostAddress, UINT8 MeAddress);
  static EFI_STATUS EFIAPI ResetThunk(UINT32 Device);
  static EFI_STATUS EFIAPI UnusedThunk();

  EFI_STATUS Receive(uint32_t blocking, uint8_t *buffer, uint32_t *length);
  EFI_STATUS Send(const uint8_t *buffer, uint32_t length, uint8_t hostAddress, uint8_t meAddress);
  EFI_STATUS Bus(const uint8_t *buffer, uint32_t length);
  // One bus command each, from Bus.
  EFI_STATUS BusEnumerate();
  EFI_STATUS BusClientProperties(uint8_t argument);
  EFI_STATUS BusConnect(const uint8_t *buffer, uint8_t argument);
  EFI_STATUS BusDisconnect(const uint8_t *buffer, uint8_t argument);
  EFI_STATUS BusFlowControl(const uint8_t *buffer, uint32_t length, uint8_t argument);
  void ClientMessage(Client &client, const uint8_t *buffer, uint32_t length);
  void Fwu(Client &client, const uint8_t *buffer, uint32_t length);
  void Mkhi(Client &client, const uint8_t *buffer, uint32_t length);
  void Ish(Client &client, const uint8_t *buffer, uint32_t length);
  void Reply(Client &client, std::vector<uint8_t> bytes, uint64_t dueNs = 0, bool endReply = false);
  void Queue(std::vector<uint8_t> bytes, uint64_t dueNs = 0, bool endReply = false, uint8_t from = 0);
  void FinishTransfer();
  std::string CheckTransfer(const Transfer &t, std::vector<ReceivedPartition> &parts) const;
  void Settle();
  uint32_t Status(int n);
  uint64_t Now() const;
  Client *ByAddress(uint8_t address);
  Client *ByIndex(uint8_t index);
  // The bus request's host-address byte is the host's; a violation otherwise.
  bool FromHost(const uint8_t *buffer, const char *what);
  void Violation(const std::string &what) { violations_.push_back(what); }

  static ManagementEngine *attached_;

  MeState state_;
  MeFault fault_ = MeFault::None;
  uint32_t fwuMaxMessage_ = kDefaultFwuMaxMessage;
  std::optional<std::pair<uint8_t, uint8_t>> fwuAdvertised_;
  uint32_t resetRequired_ = 1;
  uint8_t connectStatus_ = 0;
  uint32_t lostEnumerations_ = 0;
  uint32_t capabilityReplyLength_ = sizeof(MKHI_RULE_RSP);
  std::optional<uint32_t> reportedPartitionCount_;
  uint32_t earlyPhase_ = FWSTS2_PHASE_UPDATE;
  uint64_t earlyPhaseNs_ = 0;
  uint64_t finalBitDelayNs_ = 0;
  uint8_t fwuIndex_ = 1;
  bool fwuFixed_ = false;
  uint32_t idleStatus_[6] = {kNormalFwSts1, 0, 0, 0, 0, 0};
  std::optional<uint32_t> hobStatus_[6];
  bool statusHob_ = false;
  bool statusHobSet_ = false;
  uint32_t enumerations_ = 0;
  HECI_PROTOCOL protocol_{};
  Platform *platform_ = nullptr;
  std::vector<Client> clients_;
  std::deque<Outgoing> outgoing_;
  std::vector<Transfer> transfers_;
  std::vector<ReceivedPartition> applying_;
  bool transferOpen_ = false;
  bool updating_ = false;
  uint64_t updateStartNs_ = 0;
  uint64_t updateEndNs_ = 0;
  bool endReplyRead_ = false;
  std::vector<std::string> violations_;
  std::vector<std::string> requests_;
  std::vector<std::vector<uint8_t>> ish_;
  uint32_t deviceResets_ = 0;
};

}  // namespace platform::board
