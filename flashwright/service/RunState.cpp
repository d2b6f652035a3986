// The run state and the words the caller reaches through BOARD_IDENTITY.
#include "flashwright/service/RunState.h"

#include "kit/Memory.h"

constinit RUN_STATE gRun = {};
constinit UINT32 CallerRevision = 0xFFFFFFFFu;
constinit INT32 PendingUnits = 0;
constinit CHAR8 StatusText[STATUS_TEXT_SIZE] = {};

VOID ReportStatusText(const CHAR8 *Message) {
  // Messages are the driver's own constants and all fit; the bound only
  // keeps the terminator inside the buffer.
  UINTN Length = AsciiStrnLenS(Message, STATUS_TEXT_SIZE - 1);
  CopyMem(StatusText, Message, Length);
  StatusText[Length] = '\0';
}
