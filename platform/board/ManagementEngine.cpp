#include "platform/board/ManagementEngine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/board/MePartitionCheck.h"
#include "platform/core/Platform.h"

namespace platform::board {

namespace {

// A client of the ME the update never talks to, listed first.
constexpr EFI_GUID kOtherClientGuid = {0x12F80028, 0xB4B7, 0x4B2D, {0xAC, 0xA8, 0x46, 0xE0, 0xFF, 0x65, 0x81, 0x4C}};
constexpr uint32_t kMkhiMaxMessage = 0x200;
constexpr uint32_t kIshMaxMessage = 0x11000;
// The status HOB's 8 leading bytes are not registers; they read as register
// 1 in recovery with a forced update and register 2 with its forced-update
// bit, so a reader that takes them for the registers forces an update.
constexpr uint8_t kHobLeadingBytes[8] = {0x02, 0x04, 0, 0, 0x00, 0x08, 0, 0};
// Rule data bytes of a capability reply: the rule reads 1 (updates allowed),
// even in what is left of a cut reply.
constexpr uint32_t kRuleAllowed = 1;
constexpr uint32_t kMkhiUnknownPartition = 129;
constexpr uint32_t kIshRefusedStatus = 3;

// Needed in a full update only; a single-partition update is held to its announced name instead.
const std::vector<std::string> kRequired = {"FTPR", "NFTP", "RBEP"};

// Copies the raw object representation, padding included, so it suits plain wire structures and
// not types that own memory.
template <typename T>
std::vector<uint8_t> Bytes(const T &value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24 would
// not fit a signed int. Bytes 02 01 00 00 give 0x102.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// One table serves both the lookup and the list of known names in the error text, so a new fault
// needs its entry here to be selectable by name.
const std::vector<std::pair<MeFault, std::string>> &FaultNames() {
  static const std::vector<std::pair<MeFault, std::string>> names = {
      {MeFault::None, "none"},
      {MeFault::ConnectRefused, "connect-refused"},
      {MeFault::Timeout, "timeout"},
      {MeFault::DataReplyFails, "data-reply-fails"},
      {MeFault::CapabilityZero, "capability-zero"},
      {MeFault::IshRefuses, "ish-refuses"},
      {MeFault::Hidden, "hidden"},
      {MeFault::FinalStatus531, "final-status-531"},
      {MeFault::NeverFinishes, "never-finishes"},
  };
  return names;
}

}  // namespace

MeFault ParseMeFault(const std::string &kind) {
  for (const auto &[fault, name] : FaultNames())
    if (name == kind) return fault;
  std::string known;
  for (const auto &[fault, name] : FaultNames()) known += (known.empty() ? "" : ", ") + name;
  throw std::invalid_argument("unknown ME fault '" + kind + "' (known: " + known + ")");
}

// The protocol's functions carry no context pointer, so the static thunks find their engine
// through this.
ManagementEngine *ManagementEngine::attached_ = nullptr;

ManagementEngine::ManagementEngine(MeState state) : state_(std::move(state)) {
  protocol_.SendWithAck = UnusedThunk;
  protocol_.ReceiveMessage = ReceiveThunk;
  protocol_.SendMessage = SendThunk;
  protocol_.ResetDevice = ResetThunk;
}

// An engine that a later Attach has replaced must not detach its successor.
ManagementEngine::~ManagementEngine() {
  if (attached_ == this) attached_ = nullptr;
}

uint64_t ManagementEngine::Now() const { return platform_ ? platform_->Time().NowNs() : 0; }

void ManagementEngine::Attach(Platform &platform, PciRootBridge &bridge) {
  attached_ = this;
  platform_ = &platform;
  clients_ = {{kOtherClientGuid, 2, 0x1000, 1, 0},
              {gHeciFwuClientGuid, kFwuAddress, fwuMaxMessage_, 1, fwuIndex_, fwuFixed_},
              {gHeciMkhiClientGuid, kMkhiAddress, kMkhiMaxMessage, 1, 2},
              {gHeciIshClientGuid, kIshAddress, kIshMaxMessage, 1, 3}};
  // The client listed where the firmware-update client is asked to be takes its place.
  for (size_t i = 0; i < clients_.size(); ++i)
    if (i != 1 && clients_[i].index == fwuIndex_) clients_[i].index = 1;
  outgoing_.clear();
  transfers_.clear();
  violations_.clear();
  requests_.clear();
  ish_.clear();
  transferOpen_ = updating_ = endReplyRead_ = false;
  deviceResets_ = 0;
  enumerations_ = 0;
  const bool hidden = fault_ == MeFault::Hidden;
  if (statusHobSet_ ? statusHob_ : hidden) {
    ME_STATUS_HOB_DATA data{};
    std::memcpy(data.Reserved, kHobLeadingBytes, sizeof data.Reserved);
    for (int n = 0; n < 6; ++n) data.FwStatus[n] = hobStatus_[n].value_or(idleStatus_[n]);
    platform.Hobs().AddGuid(gMeStatusHobGuid, &data, sizeof data);
  }
  bridge.AddFunction(0, HECI_PCI_DEVICE, 0, this);
  if (hidden) return;
  EFI_HANDLE handle = nullptr;
  platform.Protocols().Install(&handle, gHeciProtocolGuid, &protocol_);
}

ManagementEngine::Client *ManagementEngine::ByAddress(uint8_t address) {
  for (auto &c : clients_)
    if (c.address == address) return &c;
  return nullptr;
}

size_t ManagementEngine::UnreadMessages() const {
  const uint64_t now = Now();
  return static_cast<size_t>(
      std::count_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing &m) { return m.dueNs <= now; }));
}

ManagementEngine::Client *ManagementEngine::ByIndex(uint8_t index) {
  for (auto &c : clients_)
    if (c.index == index) return &c;
  return nullptr;
}

bool ManagementEngine::FromHost(const uint8_t *buffer, const char *what) {
  if (buffer[2] == kHostAddress) return true;
  Violation(std::string(what) + " with host address " + std::to_string(buffer[2]));
  return false;
}

EFI_STATUS EFIAPI ManagementEngine::UnusedThunk() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI ManagementEngine::ReceiveThunk(UINT32 Device, UINT32 Blocking, UINT32 *Buffer, UINT32 *Length) {
  if (attached_ == nullptr || Device != 0 || Buffer == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  return attached_->Receive(Blocking, reinterpret_cast<uint8_t *>(Buffer), Length);
}

EFI_STATUS EFIAPI ManagementEngine::SendThunk(UINT32 Device, UINT32 *Buffer, UINT32 Length, UINT8 HostAddress,
                                              UINT8 MeAddress) {
  if (attached_ == nullptr || Device != 0 || Buffer == nullptr || Length == 0) return EFI_INVALID_PARAMETER;
  return attached_->Send(reinterpret_cast<const uint8_t *>(Buffer), Length, HostAddress, MeAddress);
}

// Drops queued messages and closes the connections, so the host must connect again. An update
// being applied carries on, because it depends on the clock and not on a connection.
EFI_STATUS EFIAPI ManagementEngine::ResetThunk(UINT32 Device) {
  if (attached_ == nullptr || Device != 0) return EFI_INVALID_PARAMETER;
  ManagementEngine &me = *attached_;
  ++me.deviceResets_;
  me.outgoing_.clear();
  for (auto &c : me.clients_) c.connected = false, c.hostCredits = c.meCredits = 0;
  return EFI_SUCCESS;
}

// The queue is strictly first in, first out and Receive looks at the front alone, so a message due
// late holds back those behind it even if they are due already.
void ManagementEngine::Queue(std::vector<uint8_t> bytes, uint64_t dueNs, bool endReply, uint8_t from) {
  outgoing_.push_back({std::move(bytes), dueNs, endReply, from});
}

// A client's message to the host takes one of the credits the host gave it,
// and the ME grants the host its next message with a flow-control message.
void ManagementEngine::Reply(Client &client, std::vector<uint8_t> bytes, uint64_t dueNs, bool endReply) {
  if (client.fixed) return Queue(std::move(bytes), dueNs, endReply, client.address);
  if (client.meCredits == 0) {
    Violation("ME client " + std::to_string(client.address) + " has a reply but no flow-control credit from the host");
    return;
  }
  --client.meCredits;
  Queue(std::move(bytes), dueNs, endReply, client.address);
  HECI_FLOW_CONTROL flow{HECI_BUS_FLOW_CONTROL, client.address, 1, {}};
  Queue(Bytes(flow), dueNs, false, client.address);
  ++client.hostCredits;
}

// A non-blocking call takes only what is due now; a blocking one moves the clock forward to the
// message or by the full timeout. For an end reply due in 2 s, the first blocking call times out
// after 1 s and the second delivers it, since a message due exactly at the limit still counts.
EFI_STATUS ManagementEngine::Receive(uint32_t blocking, uint8_t *buffer, uint32_t *length) {
  if (outgoing_.empty() || outgoing_.front().dueNs > Now() + (blocking ? kReceiveTimeoutNs : 0)) {
    if (blocking) platform_->Time().AdvanceNs(kReceiveTimeoutNs);
    return EFI_TIMEOUT;
  }
  Outgoing message = std::move(outgoing_.front());
  outgoing_.pop_front();
  if (message.dueNs > Now()) platform_->Time().AdvanceNs(message.dueNs - Now());
  // Run after the clock has moved, so that the new versions are in place by the time the host
  // holds the end reply.
  Settle();
  // The message has already left the queue, so a host buffer that is too small loses it.
  if (message.bytes.size() > *length) {
    Violation("host read a " + std::to_string(message.bytes.size()) + "-byte message into " + std::to_string(*length) +
              " bytes");
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, message.bytes.data(), message.bytes.size());
  *length = static_cast<uint32_t>(message.bytes.size());
  if (message.endReply) endReplyRead_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::Send(const uint8_t *buffer, uint32_t length, uint8_t hostAddress, uint8_t meAddress) {
  if (hostAddress == 0 && meAddress == 0) return Bus(buffer, length);
  Client *client = ByAddress(meAddress);
  if (client == nullptr) {
    Violation("message to unknown ME address " + std::to_string(meAddress));
    return EFI_DEVICE_ERROR;
  }
  if (hostAddress != (client->fixed ? 0 : kHostAddress)) {
    Violation("message to ME client " + std::to_string(meAddress) + " with host address " +
              std::to_string(hostAddress));
    return EFI_DEVICE_ERROR;
  }
  if (length > client->maxMessage) {
    Violation("message of " + std::to_string(length) + " bytes above the client's limit");
    return EFI_DEVICE_ERROR;
  }
  if (client->fixed) {
    ClientMessage(*client, buffer, length);
    return EFI_SUCCESS;
  }
  if (!client->connected) {
    Violation("message to ME client " + std::to_string(meAddress) + " without a connection");
    return EFI_DEVICE_ERROR;
  }
  if (client->hostCredits == 0) {
    Violation("message to ME client " + std::to_string(meAddress) + " without a flow-control credit");
    return EFI_DEVICE_ERROR;
  }
  --client->hostCredits;
  ClientMessage(*client, buffer, length);
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::Bus(const uint8_t *buffer, uint32_t length) {
  if (length < 4) {
    Violation("bus message shorter than 4 bytes");
    return EFI_DEVICE_ERROR;
  }
  const uint8_t command = buffer[0];
  const uint8_t argument = buffer[1];
  switch (command) {
    case HECI_BUS_ENUMERATE: return BusEnumerate();
    case HECI_BUS_CLIENT_PROPERTIES: return BusClientProperties(argument);
    case HECI_BUS_CONNECT: return BusConnect(buffer, argument);
    case HECI_BUS_DISCONNECT: return BusDisconnect(buffer, argument);
    case HECI_BUS_FLOW_CONTROL: return BusFlowControl(buffer, length, argument);
    default: Violation("unknown bus command " + std::to_string(command)); return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS ManagementEngine::BusEnumerate() {
  if (++enumerations_ <= lostEnumerations_) return EFI_SUCCESS;  // the reply is lost
  std::vector<uint8_t> reply(HECI_ENUMERATE_REPLY_MAX, 0);
  reply[0] = HECI_BUS_ENUMERATE | HECI_BUS_REPLY;
  for (const auto &c : clients_) reply[4 + c.address / 8] |= static_cast<uint8_t>(1u << (c.address % 8));
  Queue(std::move(reply));
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::BusClientProperties(uint8_t argument) {
  HECI_CLIENT_PROPERTIES_REPLY reply{};
  reply.Command = HECI_BUS_CLIENT_PROPERTIES | HECI_BUS_REPLY;
  reply.Status = 1;  // no client at this index
  if (const Client *found = ByIndex(argument)) {
    const Client &c = *found;
    reply.MeAddress = c.address;
    reply.Status = 0;
    reply.ClientGuid = c.guid;
    reply.ProtocolVersion = c.protocolVersion;
    reply.MaxConnections = 1;
    reply.FixedAddress = c.fixed ? c.address : 0;
    reply.MaxMessageLength = c.maxMessage;
    if (c.address == kFwuAddress && fwuAdvertised_) {
      reply.MeAddress = fwuAdvertised_->first;
      reply.FixedAddress = fwuAdvertised_->second;
    }
  }
  Queue(Bytes(reply));
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::BusConnect(const uint8_t *buffer, uint8_t argument) {
  Client *c = ByAddress(argument);
  HECI_BUS_REPLY_HEADER reply{HECI_BUS_CONNECT | HECI_BUS_REPLY, argument, kHostAddress, 1};
  const bool fromHost = FromHost(buffer, "connect");
  if (c != nullptr && c->fixed) Violation("connect to fixed-address client " + std::to_string(argument));
  // Status 0 and 2 connect; any other set status refuses with itself.
  const bool accepts = connectStatus_ == 0 || connectStatus_ == HECI_CONNECT_STATUS_ALREADY;
  const bool refused = !fromHost || c == nullptr || c->fixed || !accepts ||
                       (fault_ == MeFault::ConnectRefused && c->address == kFwuAddress);
  if (refused) {
    if (!accepts) reply.Status = connectStatus_;
    requests_.push_back("connect refused " + std::to_string(argument));
    Queue(Bytes(reply));
    return EFI_SUCCESS;
  }
  reply.Status = c->connected ? HECI_CONNECT_STATUS_ALREADY : connectStatus_;
  c->connected = true;
  c->meCredits = 0;
  c->hostCredits = 1;
  Queue(Bytes(reply));
  HECI_FLOW_CONTROL flow{HECI_BUS_FLOW_CONTROL, c->address, 1, {}};
  Queue(Bytes(flow));
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::BusDisconnect(const uint8_t *buffer, uint8_t argument) {
  Client *c = ByAddress(argument);
  HECI_BUS_REPLY_HEADER reply{HECI_BUS_DISCONNECT | HECI_BUS_REPLY, argument, kHostAddress, 0};
  const bool fromHost = FromHost(buffer, "disconnect");
  if (c != nullptr && c->fixed) Violation("disconnect from fixed-address client " + std::to_string(argument));
  if (!fromHost || c == nullptr || c->fixed || !c->connected) {
    reply.Status = 1;
  } else {
    c->connected = false;
    c->hostCredits = c->meCredits = 0;
    // The client's unread replies, and what it has not sent yet, go with
    // the connection; flow-control messages it has sent stay queued.
    const uint64_t now = Now();
    std::erase_if(outgoing_, [&](const Outgoing &m) {
      const bool flowControl = m.bytes.size() == HECI_FLOW_CONTROL_LENGTH && m.bytes[0] == HECI_BUS_FLOW_CONTROL;
      return m.from == c->address && (m.dueNs > now || !flowControl);
    });
  }
  Queue(Bytes(reply));
  return EFI_SUCCESS;
}

EFI_STATUS ManagementEngine::BusFlowControl(const uint8_t *buffer, uint32_t length, uint8_t argument) {
  Client *c = ByAddress(argument);
  if (!FromHost(buffer, "flow control")) return EFI_DEVICE_ERROR;
  if (c != nullptr && c->fixed) {
    Violation("flow control for fixed-address client " + std::to_string(argument));
    return EFI_DEVICE_ERROR;
  }
  if (length != HECI_FLOW_CONTROL_LENGTH || c == nullptr || !c->connected) {
    Violation("flow control for a closed or unknown connection " + std::to_string(argument));
    return EFI_DEVICE_ERROR;
  }
  ++c->meCredits;
  return EFI_SUCCESS;
}

void ManagementEngine::ClientMessage(Client &client, const uint8_t *buffer, uint32_t length) {
  if (client.address == kFwuAddress) return Fwu(client, buffer, length);
  if (client.address == kMkhiAddress) return Mkhi(client, buffer, length);
  if (client.address == kIshAddress) return Ish(client, buffer, length);
  Violation("message for a client that takes none");
}

void ManagementEngine::Fwu(Client &client, const uint8_t *buffer, uint32_t length) {
  if (fault_ == MeFault::Timeout) {
    requests_.push_back("fwu (no answer)");
    return;
  }
  if (length < 4) return Violation("firmware-update request shorter than its type");
  const uint32_t type = Le32(buffer);
  if (type == FWU_PARTITION_INFO_REQUEST && length == sizeof(FWU_PARTITION_INFO_REQ)) {
    requests_.push_back("fwu partition-info");
    FWU_PARTITION_INFO_RSP reply{};
    reply.Type = FWU_PARTITION_INFO_REPLY;
    const uint32_t listed = static_cast<uint32_t>(std::min<size_t>(state_.partitions.size(), FWU_MAX_PARTITIONS));
    for (uint32_t i = 0; i < listed; ++i) {
      reply.Partitions[i].Name = updateimage::MeFourCc(state_.partitions[i].name);
      reply.Partitions[i].VariantKey = state_.partitions[i].variantKey;
    }
    reply.PartitionCount = reportedPartitionCount_.value_or(listed);
    return Reply(client, Bytes(reply));
  }
  if (type == FWU_START_REQUEST && length == sizeof(FWU_START_REQ)) {
    FWU_START_REQ request;
    std::memcpy(&request, buffer, sizeof request);
    if (updating_) {
      requests_.push_back("fwu start refused: an update is being applied");
      FWU_START_RSP busy{FWU_START_REPLY, kRefusedStatus, {}};
      return Reply(client, Bytes(busy));
    }
    Transfer t;
    t.declaredLength = request.DataLength;
    t.singlePartition = request.SinglePartition != 0;
    t.partitionName = t.singlePartition ? FourCcText(request.PartitionName) : "";
    requests_.push_back("fwu start " + std::to_string(t.declaredLength));
    transfers_.push_back(t);
    transferOpen_ = true;
    FWU_START_RSP reply{FWU_START_REPLY, request.DataLength == 0 ? kRefusedStatus : 0, {}};
    return Reply(client, Bytes(reply));
  }
  if (type == FWU_DATA_REQUEST && length >= FWU_DATA_HEADER_LENGTH) {
    const uint32_t n = Le32(buffer + 4);
    FWU_DATA_RSP reply{FWU_DATA_REPLY, 0};
    if (!transferOpen_ || n != length - FWU_DATA_HEADER_LENGTH ||
        transfers_.back().data.size() + n > transfers_.back().declaredLength) {
      Violation("data request out of a transfer or of the wrong length");
      reply.Status = kRefusedStatus;
    } else if (fault_ == MeFault::DataReplyFails) {
      reply.Status = kDataFailStatus;
    } else {
      Transfer &t = transfers_.back();
      t.chunkSizes.push_back(n);
      t.data.insert(t.data.end(), buffer + FWU_DATA_HEADER_LENGTH, buffer + length);
    }
    return Reply(client, Bytes(reply));
  }
  if (type == FWU_END_REQUEST && length == 4 && transferOpen_) {
    requests_.push_back("fwu end");
    return FinishTransfer();
  }
  Violation("unknown firmware-update request of type " + std::to_string(type));
}

// Returns the first reason to refuse the transfer, or an empty string. The output list is filled
// only on success, so a refused transfer leaves nothing to apply.
std::string ManagementEngine::CheckTransfer(const Transfer &t, std::vector<ReceivedPartition> &parts) const {
  if (t.data.size() != t.declaredLength) {
    return std::to_string(t.data.size()) + " bytes received of " + std::to_string(t.declaredLength) + " announced";
  }
  PartitionWalk walk = WalkPartitions(t.data);
  if (!walk.problem.empty()) return walk.problem;
  for (const auto &p : walk.partitions) {
    const MePartitionState *mine = state_.Find(p.name);
    if (mine == nullptr) return "partition " + p.name + " is not one of this ME's";
    if (mine->variantKey != p.variantKey) {
      return "partition " + p.name + " has variant key " + std::to_string(p.variantKey) + ", this ME needs " +
             std::to_string(mine->variantKey);
    }
  }
  auto has = [&](const std::string &name) {
    return std::any_of(walk.partitions.begin(), walk.partitions.end(), [&](const auto &p) { return p.name == name; });
  };
  // The image must hold exactly the one partition named in the start request.
  if (t.singlePartition) {
    if (walk.partitions.size() != 1 || walk.partitions[0].name != t.partitionName) {
      return "a single-partition update of " + t.partitionName + " carries other data";
    }
  } else {
    for (const auto &name : kRequired)
      if (!has(name)) return "a full update without " + name;
  }
  parts = walk.partitions;
  return "";
}

// Closing the transfer first turns later data requests into violations. A refused image gets its
// end reply at once and starts no update; an accepted one has its reply queued now but due when
// applying ends.
void ManagementEngine::FinishTransfer() {
  transferOpen_ = false;
  Transfer &t = transfers_.back();
  t.ended = true;
  Client &client = *ByAddress(kFwuAddress);
  std::vector<ReceivedPartition> parts;
  t.refusal = CheckTransfer(t, parts);
  FWU_END_RSP reply{};
  reply.Type = FWU_END_REPLY;
  if (!t.refusal.empty()) {
    reply.Status = kRefusedStatus;
    state_.lastFinalStatus = kRefusedStatus;
    state_.lastUpdateApplied = false;
    return Reply(client, Bytes(reply), 0, true);
  }
  applying_ = parts;
  updating_ = true;
  updateStartNs_ = Now();
  updateEndNs_ = fault_ == MeFault::NeverFinishes ? kNever : Now() + kApplyNs;
  // Decided in advance, while Settle tests the same fault again when the time is up, so the two
  // tests must stay in step for reply and recorded state to agree.
  reply.Status = fault_ == MeFault::FinalStatus531 ? 531u : 0u;
  reply.ResetRequired = resetRequired_;
  Reply(client, Bytes(reply), updateEndNs_, true);
}

// Applies an update whose time is up.
void ManagementEngine::Settle() {
  // Safe to call at any time: it does nothing before the end time, and clearing the flag makes
  // each update apply once. State() does not call it, so new versions show there only after a
  // Receive or a status read.
  if (!updating_ || Now() < updateEndNs_) return;
  updating_ = false;
  const bool applied = fault_ != MeFault::FinalStatus531;
  if (applied) {
    for (const auto &p : applying_) {
      if (MePartitionState *mine = state_.Find(p.name)) mine->version = p.version;
      transfers_.back().accepted.push_back(p.name);
    }
  }
  state_.lastFinalStatus = applied ? 0 : 531;
  state_.lastUpdateApplied = applied;
}

void ManagementEngine::Mkhi(Client &client, const uint8_t *buffer, uint32_t length) {
  if (length != sizeof(MKHI_REQUEST)) return Violation("kernel-interface request of the wrong length");
  MKHI_REQUEST request;
  std::memcpy(&request, buffer, sizeof request);
  const uint8_t group = request.Header.Group;
  const uint8_t command = request.Header.Command;
  if (group == MKHI_GROUP_GEN && command == MKHI_CMD_PARTITION_VERSION) {
    const std::string name = FourCcText(request.Argument);
    requests_.push_back("mkhi version " + name);
    MKHI_VERSION_RSP reply{};
    reply.Header = {group, static_cast<uint8_t>(command | MKHI_REPLY_BIT), 0, 0};
    if (const MePartitionState *p = state_.Find(name)) {
      reply.EntryCount = 1;
      reply.Entry.Major = p->version[0];
      reply.Entry.Minor = p->version[1];
      reply.Entry.Hotfix = p->version[2];
      reply.Entry.Build = p->version[3];
      return Reply(client, Bytes(reply));
    }
    reply.Header.Result = kMkhiUnknownPartition;
    std::vector<uint8_t> bytes = Bytes(reply);
    bytes.resize(8);
    return Reply(client, bytes);
  }
  if (group == MKHI_GROUP_FWCAPS && command == MKHI_CMD_GET_RULE) {
    requests_.push_back("mkhi rule " + std::to_string(request.Argument));
    MKHI_RULE_RSP reply{};
    reply.Header = {group, static_cast<uint8_t>(command | MKHI_REPLY_BIT), 0, 0};
    reply.RuleId = request.Argument;
    reply.DataLength = 4;
    reply.Data = request.Argument == MKHI_RULE_UPDATE_ALLOWED && fault_ != MeFault::CapabilityZero ? kRuleAllowed : 0u;
    std::vector<uint8_t> bytes = Bytes(reply);
    bytes.resize(capabilityReplyLength_);
    return Reply(client, bytes);
  }
  Violation("unknown kernel-interface request");
}

void ManagementEngine::Ish(Client &client, const uint8_t *buffer, uint32_t length) {
  ISH_TRANSFER_RSP reply{ISH_COMMAND_TRANSFER, 4, 0};
  ISH_TRANSFER_HEADER header{};
  if (length >= sizeof header) std::memcpy(&header, buffer, sizeof header);
  // The length test comes first so that the subtraction cannot wrap. FollowLength counts 18 bytes
  // more than the data: 0x100 data bytes need 0x112.
  const bool sound = length >= sizeof header && header.Command == ISH_COMMAND_TRANSFER &&
                     header.DataLength == length - sizeof header && header.FollowLength == header.DataLength + 18 &&
                     std::memcmp(header.Tag, ISH_TRANSFER_TAG, 8) == 0 && header.Version == ISH_TRANSFER_VERSION;
  requests_.push_back("ish transfer " + std::to_string(length));
  if (!sound) {
    reply.Status = kIshRefusedStatus;
  } else if (fault_ == MeFault::IshRefuses) {
    reply.Status = kIshRefusedStatus;
  } else {
    // Keeps the payload without its header. Refused transfers are not stored, though they are
    // logged and answered like the others.
    ish_.emplace_back(buffer + sizeof header, buffer + length);
  }
  Reply(client, Bytes(reply));
}

uint32_t ManagementEngine::Status(int n) {
  Settle();
  uint32_t value = idleStatus_[n - 1];
  const bool awaitingRead =
      !endReplyRead_ && !transfers_.empty() && transfers_.back().ended && transfers_.back().refusal.empty();
  if (!updating_ && !awaitingRead) return value;
  // An update is being applied, or applied and its end reply not yet read.
  const uint64_t done = Now() - updateStartNs_;
  uint32_t percent = 100;
  uint32_t phase = FWSTS2_PHASE_UPDATE;
  if (updating_ && done < earlyPhaseNs_) {
    phase = earlyPhase_, percent = 0;
  } else if (updating_) {
    const uint64_t span = updateEndNs_ == kNever ? kApplyNs : updateEndNs_ - updateStartNs_;
    percent = updateEndNs_ == kNever ? 50 : static_cast<uint32_t>(std::min<uint64_t>(99, done * 100 / span));
  }
  if (n == 1) return updating_ ? (value | FWSTS1_UPDATE_IN_PROGRESS) : (value & ~FWSTS1_UPDATE_IN_PROGRESS);
  if (n == 2) {
    value &= ~((0xFu << FWSTS2_PHASE_SHIFT) | (FWSTS2_PROGRESS_MASK << FWSTS2_PROGRESS_SHIFT) | FWSTS2_PROGRESS_FINAL);
    value |= phase << FWSTS2_PHASE_SHIFT | percent << FWSTS2_PROGRESS_SHIFT;
    if (!updating_ && finalBitDelayNs_ != kNever && Now() - updateEndNs_ >= finalBitDelayNs_) {
      value |= FWSTS2_PROGRESS_FINAL;
    }
  }
  return value;
}

// A read of a status register can complete a due update, since Status settles first.
uint32_t ManagementEngine::ConfigRead32(uint32_t offset) {
  if (fault_ == MeFault::Hidden) return 0xFFFFFFFFu;
  switch (offset) {
    case 0x00: return 0x7E708086u;  // vendor 0x8086, a host-interface device id
    case HECI_FWSTS1: return Status(1);
    case HECI_FWSTS2: return Status(2);
    case HECI_FWSTS3: return Status(3);
    case HECI_FWSTS4: return Status(4);
    case HECI_FWSTS5: return Status(5);
    case HECI_FWSTS6: return Status(6);
    default: return 0;
  }
}

}  // namespace platform::board
