// The HECI client layer: finding an ME client by GUID, connecting to it,
// flow control around every client message, transactions, the firmware's
// status tables and the firmware status registers.
#pragma once
#include "board/Heci.h"
#include "flashwright/me/MeStatus.h"

#define HECI_CLIENT_COUNT 20u
#define CLIENT_SEL_ISH 13u
#define CLIENT_SEL_MKHI 21u
#define CLIENT_SEL_FWU 24u
// The longest message a connection takes or sends, whatever the client
// advertises: the largest message of these clients is a sensor-hub transfer
// (4-byte command and length, then at most 0xFFFF bytes), 0x10003 bytes;
// rounded up to whole 4 KiB. Firmware-update data is chunked to the
// connection's length, so a client that advertises more gets smaller chunks.
#define HECI_MAX_MESSAGE_LENGTH 0x11000u

struct HECI_CONNECTION {
  EFI_GUID ClientGuid;
  UINT8 ProtocolVersion;
  UINT8 MaxConnections;
  UINT8 MeAddress;  // 0 while not found
  UINT8 SingleReceiveBuffer;
  UINT32 MaxMessageLength;  // the client's, at most HECI_MAX_MESSAGE_LENGTH
  UINT8 FixedAddress;       // no connect, disconnect or flow control
  UINT32 Connected;
};

// The update client's connection, shared by the update procedures and the
// completion polling.
extern HECI_CONNECTION gUpdateConnection;

extern const EFI_GUID HECI_CLIENT_GUIDS[HECI_CLIENT_COUNT];

MEU_STATUS ConnectClient(const EFI_GUID *ClientGuid, HECI_CONNECTION *Connection);
MEU_STATUS DisconnectClient(HECI_CONNECTION *Connection);
MEU_STATUS ConnectBySelector(UINT32 Selector, HECI_CONNECTION *Connection);
MEU_STATUS SendClientMessage(HECI_CONNECTION *Connection, const VOID *Buffer, UINT32 Length);
MEU_STATUS ReceiveClientMessage(HECI_CONNECTION *Connection, VOID *Buffer, UINT32 *Length);
MEU_STATUS AllocateReceiveBuffer(HECI_CONNECTION *Connection, VOID **Buffer, UINT32 *Length);
MEU_STATUS Transact(HECI_CONNECTION *Connection, const VOID *Request, UINT32 RequestLength, VOID *Reply,
                    UINT32 *ReplyLength);
MEU_STATUS TransactOnce(UINT32 Selector, const VOID *Request, UINT32 RequestLength, VOID *Reply, UINT32 *ReplyLength,
                        UINT32 MinimumReplyLength);
MEU_STATUS MapFirmwareStatus(UINT32 Value, UINT32 Selector);
MEU_STATUS ReadFwStatus(UINT32 Register, UINT32 *Value);
MEU_STATUS BoundedCopy(VOID *Destination, UINT32 Capacity, const VOID *Source, UINT32 Count);

// The HECI protocol, located once (NULL when missing), and raw messages over
// device 0. A receive never reports more than Capacity bytes.
HECI_PROTOCOL *HeciProtocol();
EFI_STATUS HeciSendTo(const VOID *Message, UINT32 Length, UINT8 HostAddress, UINT8 MeAddress);
EFI_STATUS HeciReceive(VOID *Buffer, UINT32 Capacity, UINT32 *Length);
