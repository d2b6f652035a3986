// Handler registry: registration keeps the measurement handlers last; the
// dispatch re-reads the table after every call because a handler may let a
// notification register another one and move the array.
#include "warden/dispatch/AuthHandlers.h"

#include "kit/Memory.h"
#include "kit/PoolArray.h"

#define AUTH_HANDLER_TABLE_GROWTH 16u

// The first rows are the module's own: the driver's three registrations (and
// any up to sixteen) never need the pool, so none of them can be lost to a
// lack of memory. Growth beyond them moves the table to the pool.
static constinit AuthHandlerEntry AuthHandlerFirstRows[AUTH_HANDLER_TABLE_GROWTH] = {};

// Rows are never removed and the array only grows, for the life of boot services.
constinit AUTH_HANDLER_TABLE AuthHandlerTable = {AuthHandlerFirstRows, 0, AUTH_HANDLER_TABLE_GROWTH, 0};

static EFI_STATUS GrowAuthHandlerTable() {
  // A capacity that wrapped in 32 bits is below Count and is refused.
  const UINT32 NewCapacity = AuthHandlerTable.Capacity + AUTH_HANDLER_TABLE_GROWTH;
  // The static rows are copied, never handed to FreePool.
  const BOOLEAN FromFirstRows = AuthHandlerTable.Entries == AuthHandlerFirstRows;
  VOID *Entries = FromFirstRows ? nullptr : AuthHandlerTable.Entries;
  const UINTN Kept = FromFirstRows ? 0 : AuthHandlerTable.Count;
  const EFI_STATUS Status = GrowPoolArray(&Entries, Kept, NewCapacity, sizeof(AuthHandlerEntry));
  if (EFI_ERROR(Status)) return Status;
  if (FromFirstRows) CopyMem(Entries, AuthHandlerFirstRows, AuthHandlerTable.Count * sizeof(AuthHandlerEntry));
  AuthHandlerTable.Entries = static_cast<AuthHandlerEntry *>(Entries);
  AuthHandlerTable.Capacity = NewCapacity;
  return EFI_SUCCESS;
}

EFI_STATUS AddAuthHandler(AuthHandler Handler, UINT32 Operations) {
  if (AuthHandlerTable.Count == AuthHandlerTable.Capacity) {
    const EFI_STATUS Status = GrowAuthHandlerTable();
    if (EFI_ERROR(Status)) return Status;
  }
  AuthHandlerEntry *Entries = AuthHandlerTable.Entries;
  UINT32 Slot = AuthHandlerTable.Count;
  if ((Operations & SEC_OP_MEASURE) != 0) {
    AuthHandlerTable.MeasureCount++;
  } else {
    // Open a place just before the first measurement handler.
    Slot = AuthHandlerTable.Count - AuthHandlerTable.MeasureCount;
    for (UINT32 Index = AuthHandlerTable.Count; Index > Slot; --Index) Entries[Index] = Entries[Index - 1];
  }
  Entries[Slot].Operations = Operations;
  Entries[Slot].Handler = Handler;
  AuthHandlerTable.Count++;
  return EFI_SUCCESS;
}

static BOOLEAN RowApplies(UINT32 RowOperations, UINT32 Operation, BOOLEAN HasImage) {
  const UINT32 Group = HasImage ? SEC_OPS_IMAGE : SEC_OPS_NO_IMAGE;
  if ((RowOperations & Group) == 0) return FALSE;
  return (RowOperations & Operation) != 0 ? TRUE : FALSE;
}

EFI_STATUS RunAuthHandlers(UINT32 Operation, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                           VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (File == nullptr && FileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const BOOLEAN HasImage = FileBuffer != nullptr ? TRUE : FALSE;
  // Count and Entries are read from the table on every iteration, never kept
  // across a handler call.
  for (UINT32 Index = 0; Index < AuthHandlerTable.Count; ++Index) {
    const AuthHandlerEntry Row = AuthHandlerTable.Entries[Index];
    if (!RowApplies(Row.Operations, Operation, HasImage)) continue;
    const EFI_STATUS Status = Row.Handler(AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
