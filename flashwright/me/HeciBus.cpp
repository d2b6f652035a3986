// Bus messages: finding a client by GUID, connecting and disconnecting.
#include "flashwright/me/HeciClient.h"
#include "kit/Entry.h"
#include "kit/Memory.h"

// Opens and closes connections to firmware clients over the HECI bus, using one located protocol
// that all callers share. A connect request enumerates the bus, asks each client index for its
// properties until the GUID matches, and then connects to the address found. The result is kept in
// the caller's HECI_CONNECTION, which the later disconnect relies on. Selectors are turned into
// positions in the GUID table, and the client-message layer sends and receives through the same
// protocol pointer.
#define HECI_DEVICE 0u
#define HECI_HOST_ADDRESS 1u
// Only a timeout uses up another attempt; other errors end the enumeration at once.
#define HECI_ENUMERATE_ATTEMPTS 3u
// The index travels as one byte, so this covers 0 to 255.
#define HECI_CLIENT_INDEXES 256u

// One connection shared by the start, data, end and polling steps of an update, so they must run
// in that order on it.
constinit HECI_CONNECTION gUpdateConnection = {};

// The order matters: ConnectBySelector picks entries by position, with 1, 5, 6 and 10 written out
// there. Moving an entry would connect a selector to a different client.
const EFI_GUID HECI_CLIENT_GUIDS[HECI_CLIENT_COUNT] = {
    {0x12F80028, 0xB4B7, 0x4B2D, {0xAC, 0xA8, 0x46, 0xE0, 0xFF, 0x65, 0x81, 0x4C}},
    gHeciFwuClientGuid,
    {0x23F27E9B, 0x9D26, 0x4FCE, {0x92, 0x27, 0xDE, 0x06, 0x44, 0x6E, 0x5B, 0x06}},
    {0x05B79A6F, 0x4628, 0x4D7F, {0x89, 0x9D, 0xA9, 0x15, 0x14, 0xCB, 0x32, 0xAB}},
    {0xF908627D, 0x13BF, 0x4A04, {0xB9, 0x1F, 0xA6, 0x4E, 0x92, 0x45, 0x32, 0x3D}},
    gHeciMkhiClientGuid,
    {0xDD17041C, 0x09EA, 0x4B17, {0xA2, 0x71, 0x5B, 0x98, 0x98, 0x67, 0xEC, 0x65}},
    {0xFBF6FCF1, 0x96CF, 0x4E2E, {0xA6, 0xA6, 0x1B, 0xAB, 0x8C, 0xBE, 0x36, 0xB1}},
    {0x3E8D0870, 0x271A, 0x4208, {0x8E, 0xB5, 0x9A, 0xCB, 0x94, 0x02, 0xAE, 0x04}},
    {0xB638AB7E, 0x94E2, 0x4EA2, {0xA5, 0x52, 0xD1, 0xC5, 0x4B, 0x62, 0x7F, 0x04}},
    {0x082EE5A7, 0x7C25, 0x470A, {0x96, 0x43, 0x0C, 0x06, 0xF0, 0x46, 0x6E, 0xA1}},
    {0x55213584, 0x9A29, 0x4916, {0xBA, 0xDF, 0x0F, 0xB7, 0xED, 0x68, 0x2A, 0xEB}},
    {0x6861EC7B, 0xD07A, 0x4673, {0x85, 0x6C, 0x7F, 0x22, 0xB4, 0xD5, 0x57, 0x69}},
    gHeciIshClientGuid,
    {0x42B3CE2F, 0xBD9F, 0x485A, {0x96, 0xAE, 0x26, 0x40, 0x62, 0x30, 0xB1, 0xFF}},
    {0xE2C2AFA2, 0x3817, 0x4D19, {0x9D, 0x95, 0x06, 0xB1, 0x6B, 0x58, 0x8A, 0x5D}},
    {0xFE2AF7A6, 0xEF22, 0x4B45, {0x87, 0x2F, 0x17, 0x6B, 0x0B, 0xBC, 0x8B, 0x43}},
    {0x87D90CA5, 0x3495, 0x4559, {0x81, 0x05, 0x3F, 0xBF, 0xA3, 0x7B, 0x8B, 0x79}},
    {0xAFD7C08E, 0xAE0D, 0x4DCF, {0x9D, 0x88, 0xB0, 0xE6, 0x94, 0x15, 0x58, 0xD6}},
    {0x92136C79, 0x5FEA, 0x4CFD, {0x98, 0x0E, 0x23, 0xBE, 0x07, 0xFA, 0x5E, 0x9F}},
};

static constinit HECI_PROTOCOL *mHeci = nullptr;
// Set at the first connect that gets as far as the reset, so the device is reset at most once.
static constinit BOOLEAN mDeviceReset = FALSE;

// Looks the protocol up once and keeps it; a failed lookup returns null and is repeated next time.
// SendBus and ReceiveBus use mHeci without a test, so this must have succeeded before either runs.
HECI_PROTOCOL *HeciProtocol() {
  if (mHeci != nullptr) return mHeci;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gHeciProtocolGuid, nullptr, &Interface))) return nullptr;
  mHeci = static_cast<HECI_PROTOCOL *>(Interface);
  return mHeci;
}

// Bus messages carry address 0 on both sides, unlike client messages, which go through HeciSendTo.
// The cast is there because the protocol takes a non-const pointer.
static EFI_STATUS SendBus(const VOID *Message, UINT32 Length) {
  return mHeci->SendMessage(HECI_DEVICE, static_cast<UINT32 *>(const_cast<VOID *>(Message)), Length, 0, 0);
}

// One message of at most Capacity bytes. A length reported beyond what the
// buffer holds is an I/O error, never trusted.
static EFI_STATUS ReceiveBus(VOID *Buffer, UINT32 Capacity, UINT32 *Length) {
  UINT32 Got = Capacity;
  EFI_STATUS Status = mHeci->ReceiveMessage(HECI_DEVICE, 1, static_cast<UINT32 *>(Buffer), &Got);
  if (EFI_ERROR(Status)) return Status;
  if (Got > Capacity) return EFI_DEVICE_ERROR;
  *Length = Got;
  return EFI_SUCCESS;
}

// Argument depends on the command: a client index for the properties request, an ME address for
// connect and disconnect.
static VOID MakeBusRequest(HECI_BUS_REQUEST *Request, UINT8 Command, UINT8 Argument, UINT8 HostAddress) {
  Request->Command = Command;
  Request->Argument = Argument;
  Request->HostAddress = HostAddress;
  Request->Reserved = 0;
}

// Sends a disconnect for the connection's ME address and checks the reply.
static BOOLEAN RequestDisconnect(const HECI_CONNECTION *Connection) {
  if (HeciProtocol() == nullptr) return FALSE;
  HECI_BUS_REQUEST Request;
  MakeBusRequest(&Request, HECI_BUS_DISCONNECT, Connection->MeAddress, HECI_HOST_ADDRESS);
  if (EFI_ERROR(SendBus(&Request, sizeof(Request)))) return FALSE;
  UINT32 Reply[2] = {};
  UINT32 Length;
  if (EFI_ERROR(ReceiveBus(Reply, sizeof(Reply), &Length)) || Length < sizeof(HECI_BUS_REPLY_HEADER)) return FALSE;
  const auto *Header = reinterpret_cast<const HECI_BUS_REPLY_HEADER *>(Reply);
  // A reply repeats the request's command with the reply bit added, so an answer to some other
  // request does not count as a disconnect.
  return Header->Command == (HECI_BUS_DISCONNECT | HECI_BUS_REPLY) && Header->Status == 0;
}

// ConnectClient runs this before asking for client properties. Only the command byte of the reply
// is checked; which clients it lists is not used, as FindClient tries the indexes itself.
static MEU_STATUS Enumerate() {
  HECI_BUS_REQUEST Request;
  MakeBusRequest(&Request, HECI_BUS_ENUMERATE, 0, 0);
  for (UINT32 Attempt = 0; Attempt < HECI_ENUMERATE_ATTEMPTS; ++Attempt) {
    if (EFI_ERROR(SendBus(&Request, sizeof(Request)))) return MEU_CLIENT_NOT_FOUND;
    UINT32 Reply[HECI_ENUMERATE_REPLY_MAX / 4] = {};
    UINT32 Length;
    EFI_STATUS Status = ReceiveBus(Reply, sizeof(Reply), &Length);
    if (Status == EFI_TIMEOUT) continue;
    if (EFI_ERROR(Status) || Length == 0) return MEU_CLIENT_NOT_FOUND;
    const UINT8 Command = reinterpret_cast<const UINT8 *>(Reply)[0];
    return Command == (HECI_BUS_ENUMERATE | HECI_BUS_REPLY) ? MEU_SUCCESS : MEU_CLIENT_NOT_FOUND;
  }
  return MEU_CLIENT_NOT_FOUND;
}

// The properties of the first client index whose GUID is ClientGuid.
static MEU_STATUS FindClient(const EFI_GUID *ClientGuid, HECI_CLIENT_PROPERTIES_REPLY *Found) {
  // The counter is wider than the byte sent, since a one-byte counter would go from 255 back to 0
  // and never reach 256.
  for (UINT32 Index = 0; Index < HECI_CLIENT_INDEXES; ++Index) {
    HECI_BUS_REQUEST Request;
    MakeBusRequest(&Request, HECI_BUS_CLIENT_PROPERTIES, static_cast<UINT8>(Index), 0);
    if (EFI_ERROR(SendBus(&Request, sizeof(Request)))) return MEU_CLIENT_NOT_FOUND;
    // Cleared for each index, so a short reply cannot be completed by the previous client's GUID.
    UINT32 Reply[sizeof(HECI_CLIENT_PROPERTIES_REPLY) / 4] = {};
    UINT32 Length;
    if (EFI_ERROR(ReceiveBus(Reply, sizeof(Reply), &Length))) return MEU_CLIENT_NOT_FOUND;
    const auto *Properties = reinterpret_cast<const HECI_CLIENT_PROPERTIES_REPLY *>(Reply);
    // A nonzero status only skips this index, whereas a failed send or receive ends the whole
    // search.
    if (Properties->Status == 0 && CompareGuid(&Properties->ClientGuid, ClientGuid)) {
      CopyMem(Found, Properties, sizeof(*Found));
      return MEU_SUCCESS;
    }
  }
  return MEU_CLIENT_NOT_FOUND;
}

MEU_STATUS ConnectClient(const EFI_GUID *ClientGuid, HECI_CONNECTION *Connection) {
  if (Connection == nullptr || ClientGuid == nullptr) return MEU_INVALID_PARAMETER;
  if (Connection->Connected != 0) {
    // Closing the old connection is best effort; a failure is not reported.
    if (Connection->FixedAddress != 0 || RequestDisconnect(Connection)) Connection->Connected = 0;
  }
  Connection->FixedAddress = 0;
  Connection->MeAddress = 0;
  if (HeciProtocol() == nullptr) return MEU_CLIENT_NOT_FOUND;
  if (!mDeviceReset) {
    mDeviceReset = TRUE;
    if (EFI_ERROR(mHeci->ResetDevice(HECI_DEVICE))) return MEU_CLIENT_NOT_FOUND;
  }
  MEU_STATUS Status = Enumerate();
  if (Status != MEU_SUCCESS) return Status;
  HECI_CLIENT_PROPERTIES_REPLY Properties = {};
  Status = FindClient(ClientGuid, &Properties);
  if (Status == MEU_SUCCESS) {
    Connection->MeAddress = Properties.MeAddress;
    // The receive buffers are this long: an advertised length is not trusted past the bound.
    Connection->MaxMessageLength =
        Properties.MaxMessageLength < HECI_MAX_MESSAGE_LENGTH ? Properties.MaxMessageLength : HECI_MAX_MESSAGE_LENGTH;
  }
  if (Connection->MeAddress == 0) return MEU_CLIENT_NOT_FOUND;
  CopyGuid(&Connection->ClientGuid, &Properties.ClientGuid);
  Connection->ProtocolVersion = Properties.ProtocolVersion;
  Connection->MaxConnections = Properties.MaxConnections;
  Connection->SingleReceiveBuffer = Properties.SingleReceiveBuffer;
  if (Properties.FixedAddress != 0) {
    Connection->MeAddress = Properties.FixedAddress;
    Connection->FixedAddress = 1;
    Connection->Connected = 1;
    return MEU_SUCCESS;
  }
  HECI_BUS_REQUEST Request;
  MakeBusRequest(&Request, HECI_BUS_CONNECT, Connection->MeAddress, HECI_HOST_ADDRESS);
  if (EFI_ERROR(SendBus(&Request, sizeof(Request)))) return MEU_HECI_IO_ERROR;
  UINT32 Reply[1] = {};
  UINT32 Length;
  if (EFI_ERROR(ReceiveBus(Reply, sizeof(Reply), &Length)) || Length < sizeof(HECI_BUS_REPLY_HEADER)) {
    return MEU_HECI_IO_ERROR;
  }
  const auto *Header = reinterpret_cast<const HECI_BUS_REPLY_HEADER *>(Reply);
  if (Header->Command != (HECI_BUS_CONNECT | HECI_BUS_REPLY)) return MEU_HECI_IO_ERROR;
  if (Header->Status != 0 && Header->Status != HECI_CONNECT_STATUS_ALREADY) return MEU_HECI_IO_ERROR;
  UINT32 FlowControl[HECI_FLOW_CONTROL_LENGTH / 4] = {};
  if (EFI_ERROR(ReceiveBus(FlowControl, sizeof(FlowControl), &Length))) return MEU_FLOW_CONTROL_FAILED;
  Connection->Connected = 1;
  return MEU_SUCCESS;
}

// For a fixed address there is nothing to tell the firmware, so only the flag is cleared. If the
// request fails, Connected stays set and the next ConnectClient on this connection tries the
// disconnect again.
MEU_STATUS DisconnectClient(HECI_CONNECTION *Connection) {
  if (Connection == nullptr) return MEU_INVALID_PARAMETER;
  if (Connection->FixedAddress != 0) {
    Connection->Connected = 0;
    return MEU_SUCCESS;
  }
  if (!RequestDisconnect(Connection)) return MEU_DISCONNECT_FAILED;
  Connection->Connected = 0;
  return MEU_SUCCESS;
}

// Index is not checked here; callers must pass one below HECI_CLIENT_COUNT.
static MEU_STATUS ConnectIndex(UINT32 Index, HECI_CONNECTION *Connection) {
  return ConnectClient(&HECI_CLIENT_GUIDS[Index], Connection);
}

// Translates the selectors that have a case of their own and takes others as the table position
// itself: 23 gives entry 10, while 7 gives entry 7.
MEU_STATUS ConnectBySelector(UINT32 Selector, HECI_CONNECTION *Connection) {
  if (Connection == nullptr) return MEU_INVALID_PARAMETER;
  switch (Selector) {
    // Entry 5 is kept only if it speaks protocol version 1. With another version it is
    // disconnected, and entry 6 is used; the same happens if entry 5 cannot be connected.
    case 22: {
      MEU_STATUS Status = ConnectIndex(5, Connection);
      if (Status == MEU_SUCCESS) {
        if (Connection->ProtocolVersion == 1) return MEU_SUCCESS;
        DisconnectClient(Connection);
      }
      return ConnectIndex(6, Connection);
    }
    case CLIENT_SEL_MKHI: return ConnectIndex(5, Connection);
    case 23: return ConnectIndex(10, Connection);
    case CLIENT_SEL_FWU: return ConnectIndex(1, Connection);
    default:
      // Keeps an unknown selector from reading past the GUID table.
      if (Selector < HECI_CLIENT_COUNT) return ConnectIndex(Selector, Connection);
      return MEU_INVALID_PARAMETER;
  }
}

// Used by the client-message layer: both go to the located protocol.
EFI_STATUS HeciSendTo(const VOID *Message, UINT32 Length, UINT8 HostAddress, UINT8 MeAddress) {
  if (HeciProtocol() == nullptr) return EFI_NOT_FOUND;
  return mHeci->SendMessage(HECI_DEVICE, static_cast<UINT32 *>(const_cast<VOID *>(Message)), Length, HostAddress,
                            MeAddress);
}

// Goes through ReceiveBus, so client messages get the same check of the reported length. Length is
// written only on success.
EFI_STATUS HeciReceive(VOID *Buffer, UINT32 Capacity, UINT32 *Length) {
  if (HeciProtocol() == nullptr) return EFI_NOT_FOUND;
  return ReceiveBus(Buffer, Capacity, Length);
}
