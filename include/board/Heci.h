// The ME's host interface (HECI) as the board's HECI driver publishes it, and
// the messages the update driver and the board's ME exchange over it: bus
// messages, the firmware-update client, the kernel interface (MKHI), the
// sensor-hub transfer, and the firmware status registers in the PCI
// configuration space of the host interface (bus 0, device 22, function 0).
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gHeciProtocolGuid = {
    0x3C7BC880, 0x41F8, 0x4869, {0xAE, 0xFC, 0x87, 0x0A, 0x3E, 0xD2, 0x82, 0x99}};

// Clients the update driver talks to (indexes 1, 5 and 13 of its client table).
inline constexpr EFI_GUID gHeciFwuClientGuid = {
    0x309DCDE8, 0xCCB1, 0x4062, {0x8F, 0x78, 0x60, 0x01, 0x15, 0xA3, 0x43, 0x27}};
inline constexpr EFI_GUID gHeciMkhiClientGuid = {
    0x8E6A6715, 0x9ABC, 0x4043, {0x88, 0xEF, 0x9E, 0x39, 0xC6, 0xF6, 0x3E, 0x0F}};
inline constexpr EFI_GUID gHeciIshClientGuid = {
    0x4FCC395C, 0xA9E5, 0x4647, {0xBC, 0x68, 0x47, 0xBA, 0xD7, 0xCC, 0x6B, 0xD3}};

// Firmware status registers left by earlier boot phases when the host
// interface is hidden: 8 bytes not read, then registers 1 to 6.
inline constexpr EFI_GUID gMeStatusHobGuid = {
    0x52885E62, 0x4C4D, 0x9546, {0x2D, 0xBA, 0x2A, 0x84, 0x89, 0xEE, 0xA8, 0xA3}};

typedef EFI_STATUS(EFIAPI *HECI_RECEIVE_MESSAGE)(UINT32 DeviceNumber, UINT32 Blocking, UINT32 *Buffer, UINT32 *Length);
typedef EFI_STATUS(EFIAPI *HECI_SEND_MESSAGE)(UINT32 DeviceNumber, UINT32 *Buffer, UINT32 Length, UINT8 HostAddress,
                                              UINT8 MeAddress);
typedef EFI_STATUS(EFIAPI *HECI_RESET_DEVICE)(UINT32 DeviceNumber);
typedef EFI_STATUS(EFIAPI *HECI_UNUSED_MEMBER)();

// The first slot (send with acknowledge) is not used by this system.
struct HECI_PROTOCOL {
  HECI_UNUSED_MEMBER SendWithAck;
  HECI_RECEIVE_MESSAGE ReceiveMessage;
  HECI_SEND_MESSAGE SendMessage;
  HECI_RESET_DEVICE ResetDevice;
};
static_assert(__builtin_offsetof(HECI_PROTOCOL, ReceiveMessage) == 8, "HECI protocol");
static_assert(__builtin_offsetof(HECI_PROTOCOL, SendMessage) == 16, "HECI protocol");
static_assert(__builtin_offsetof(HECI_PROTOCOL, ResetDevice) == 24, "HECI protocol");

// Bus messages: host address 0, ME address 0; replies have bit 7 set.
#define HECI_BUS_ENUMERATE 0x04u
#define HECI_BUS_CLIENT_PROPERTIES 0x05u
#define HECI_BUS_CONNECT 0x06u
#define HECI_BUS_DISCONNECT 0x07u
#define HECI_BUS_FLOW_CONTROL 0x08u
#define HECI_BUS_REPLY 0x80u
#define HECI_ENUMERATE_REPLY_MAX 36u
#define HECI_FLOW_CONTROL_LENGTH 8u
#define HECI_CONNECT_STATUS_ALREADY 2u

#pragma pack(push, 1)
struct HECI_BUS_REQUEST {
  UINT8 Command;
  UINT8 Argument;  // client index or ME address
  UINT8 HostAddress;
  UINT8 Reserved;
};
static_assert(sizeof(HECI_BUS_REQUEST) == 4, "bus request");

struct HECI_CLIENT_PROPERTIES_REPLY {
  UINT8 Command;  // 0x85
  UINT8 MeAddress;
  UINT8 Status;  // 0: the index names a client
  UINT8 Reserved;
  EFI_GUID ClientGuid;
  UINT8 ProtocolVersion;
  UINT8 MaxConnections;
  UINT8 FixedAddress;
  UINT8 SingleReceiveBuffer;
  UINT32 MaxMessageLength;
};
static_assert(sizeof(HECI_CLIENT_PROPERTIES_REPLY) == 28, "client properties");
static_assert(__builtin_offsetof(HECI_CLIENT_PROPERTIES_REPLY, ClientGuid) == 4, "client properties");
static_assert(__builtin_offsetof(HECI_CLIENT_PROPERTIES_REPLY, ProtocolVersion) == 20, "client properties");
static_assert(__builtin_offsetof(HECI_CLIENT_PROPERTIES_REPLY, FixedAddress) == 22, "client properties");
static_assert(__builtin_offsetof(HECI_CLIENT_PROPERTIES_REPLY, MaxMessageLength) == 24, "client properties");

// Connect and disconnect replies: command, ME address, host address, status.
struct HECI_BUS_REPLY_HEADER {
  UINT8 Command;
  UINT8 MeAddress;
  UINT8 HostAddress;
  UINT8 Status;
};
static_assert(sizeof(HECI_BUS_REPLY_HEADER) == 4, "bus reply");

struct HECI_FLOW_CONTROL {
  UINT8 Command;  // 0x08
  UINT8 MeAddress;
  UINT8 HostAddress;
  UINT8 Reserved[5];
};
static_assert(sizeof(HECI_FLOW_CONTROL) == HECI_FLOW_CONTROL_LENGTH, "flow control");
#pragma pack(pop)

// Firmware-update client.
#define FWU_PARTITION_INFO_REQUEST 26u
#define FWU_PARTITION_INFO_REPLY 27u
#define FWU_START_REQUEST 2u
#define FWU_START_REPLY 3u
#define FWU_DATA_REQUEST 4u
#define FWU_DATA_REPLY 5u
#define FWU_END_REQUEST 6u
#define FWU_END_REPLY 7u
#define FWU_MAX_PARTITIONS 20u
#define FWU_DATA_HEADER_LENGTH 11u

#pragma pack(push, 1)
struct FWU_PARTITION_INFO_REQ {
  UINT32 Type;
  UINT32 Reserved;
};
static_assert(sizeof(FWU_PARTITION_INFO_REQ) == 8, "partition-info request");

struct FWU_PARTITION_ENTRY {
  UINT32 Name;
  UINT8 Reserved0[20];
  UINT32 VariantKey;
  UINT8 Reserved1[20];
};
static_assert(sizeof(FWU_PARTITION_ENTRY) == 48, "partition entry");
static_assert(__builtin_offsetof(FWU_PARTITION_ENTRY, VariantKey) == 24, "partition entry");

struct FWU_PARTITION_INFO_RSP {
  UINT32 Type;
  UINT32 Status;
  UINT8 Reserved[12];
  UINT32 PartitionCount;
  FWU_PARTITION_ENTRY Partitions[FWU_MAX_PARTITIONS];
  UINT8 Tail[16];
};
static_assert(sizeof(FWU_PARTITION_INFO_RSP) == 1000, "partition-info reply");
static_assert(__builtin_offsetof(FWU_PARTITION_INFO_RSP, PartitionCount) == 20, "partition-info reply");
static_assert(__builtin_offsetof(FWU_PARTITION_INFO_RSP, Partitions) == 24, "partition-info reply");

struct FWU_START_REQ {
  UINT32 Type;
  UINT32 DataLength;
  UINT8 Reserved0[4];
  UINT8 SinglePartition;
  UINT8 Reserved1[33];
  UINT32 PartitionName;
  UINT8 Reserved2[8];
  UINT8 Identifier[16];
  UINT8 Reserved3[16];
};
static_assert(sizeof(FWU_START_REQ) == 90, "start request");
static_assert(__builtin_offsetof(FWU_START_REQ, SinglePartition) == 12, "start request");
static_assert(__builtin_offsetof(FWU_START_REQ, PartitionName) == 46, "start request");
static_assert(__builtin_offsetof(FWU_START_REQ, Identifier) == 58, "start request");

struct FWU_START_RSP {
  UINT32 Type;
  UINT32 Status;
  UINT8 Reserved[16];
};
static_assert(sizeof(FWU_START_RSP) == 24, "start reply");

struct FWU_DATA_REQ_HEADER {
  UINT32 Type;
  UINT32 Length;
  UINT8 Reserved[3];
};
static_assert(sizeof(FWU_DATA_REQ_HEADER) == FWU_DATA_HEADER_LENGTH, "data request header");

struct FWU_DATA_RSP {
  UINT32 Type;
  UINT32 Status;
};
static_assert(sizeof(FWU_DATA_RSP) == 8, "data reply");

struct FWU_END_RSP {
  UINT32 Type;
  UINT32 Status;
  UINT32 ResetRequired;
  UINT8 Reserved[16];
};
static_assert(sizeof(FWU_END_RSP) == 28, "end reply");
static_assert(__builtin_offsetof(FWU_END_RSP, ResetRequired) == 8, "end reply");
#pragma pack(pop)

// Kernel interface: group, command (bit 7 set in replies), 0, result.
#define MKHI_GROUP_GEN 0xFFu
#define MKHI_CMD_PARTITION_VERSION 0x1Cu
#define MKHI_GROUP_FWCAPS 0x03u
#define MKHI_CMD_GET_RULE 0x02u
#define MKHI_REPLY_BIT 0x80u
#define MKHI_RULE_UPDATE_ALLOWED 7u

#pragma pack(push, 1)
struct MKHI_HEADER {
  UINT8 Group;
  UINT8 Command;
  UINT8 Reserved;
  UINT8 Result;
};
static_assert(sizeof(MKHI_HEADER) == 4, "MKHI header");

struct MKHI_REQUEST {
  MKHI_HEADER Header;
  UINT32 Argument;  // partition name or rule number
};
static_assert(sizeof(MKHI_REQUEST) == 8, "MKHI request");

struct MKHI_VERSION_ENTRY {
  UINT8 Reserved0[12];
  UINT16 Major;
  UINT16 Minor;
  UINT16 Hotfix;
  UINT16 Build;
  UINT8 Reserved1[68];
};
static_assert(sizeof(MKHI_VERSION_ENTRY) == 88, "version entry");
static_assert(__builtin_offsetof(MKHI_VERSION_ENTRY, Major) == 12, "version entry");

struct MKHI_VERSION_RSP {
  MKHI_HEADER Header;
  UINT32 EntryCount;
  MKHI_VERSION_ENTRY Entry;
};
static_assert(sizeof(MKHI_VERSION_RSP) == 96, "version reply");

struct MKHI_RULE_RSP {
  MKHI_HEADER Header;
  UINT32 RuleId;
  UINT8 DataLength;  // 4
  UINT32 Data;
};
static_assert(sizeof(MKHI_RULE_RSP) == 13, "rule reply");
static_assert(__builtin_offsetof(MKHI_RULE_RSP, DataLength) == 8, "rule reply");
static_assert(__builtin_offsetof(MKHI_RULE_RSP, Data) == 9, "rule reply");
#pragma pack(pop)

// Sensor-hub "bios2ish" transfer: a 22-byte header, then the data.
#define ISH_COMMAND_TRANSFER 1u
#define ISH_TRANSFER_TAG "bios2ish"
#define ISH_TRANSFER_VERSION 0x00020001u

#pragma pack(push, 1)
struct ISH_TRANSFER_HEADER {
  UINT16 Command;
  UINT16 FollowLength;  // data length + 18
  CHAR8 Tag[12];
  UINT32 Version;
  UINT16 DataLength;
};
static_assert(sizeof(ISH_TRANSFER_HEADER) == 22, "ISH transfer header");
static_assert(__builtin_offsetof(ISH_TRANSFER_HEADER, Version) == 16, "ISH transfer header");
static_assert(__builtin_offsetof(ISH_TRANSFER_HEADER, DataLength) == 20, "ISH transfer header");

struct ISH_TRANSFER_RSP {
  UINT16 Command;
  UINT16 Length;  // 4
  UINT32 Status;
};
static_assert(sizeof(ISH_TRANSFER_RSP) == 8, "ISH transfer reply");
#pragma pack(pop)

// Host interface (PCI 0:22.0) configuration offsets of firmware status
// registers 1 to 6.
#define HECI_PCI_DEVICE 22u
#define HECI_CONFIG_OFFSET_IN_ECAM 0xB0000u  // bus 0, device 22, function 0
#define HECI_FWSTS1 0x40u
#define HECI_FWSTS2 0x48u
#define HECI_FWSTS3 0x60u
#define HECI_FWSTS4 0x64u
#define HECI_FWSTS5 0x68u
#define HECI_FWSTS6 0x6Cu

// Register 1: bits 0-3 the current state (2: recovery, forces an update),
// bit 10 a forced update, bit 11 an update in progress. Register 2: bit 11 a
// forced update, bits 16-22 the progress in percent, bit 23 the progress is
// final, bits 28-31 the phase (7: the update).
#define FWSTS1_STATE_MASK 0xFu
#define FWSTS1_STATE_RECOVERY 2u
#define FWSTS1_STATE_NORMAL 5u
#define FWSTS1_FORCED_UPDATE (1u << 10)
#define FWSTS1_UPDATE_IN_PROGRESS (1u << 11)
#define FWSTS2_FORCED_UPDATE (1u << 11)
#define FWSTS2_PROGRESS_SHIFT 16u
#define FWSTS2_PROGRESS_MASK 0x7Fu
#define FWSTS2_PROGRESS_FINAL (1u << 23)
#define FWSTS2_PHASE_SHIFT 28u
#define FWSTS2_PHASE_UPDATE 7u

#pragma pack(push, 1)
struct ME_STATUS_HOB_DATA {
  UINT8 Reserved[8];
  UINT32 FwStatus[6];
};
static_assert(sizeof(ME_STATUS_HOB_DATA) == 32, "ME status HOB");
#pragma pack(pop)
