// Handler registry: registration keeps the measurement handlers last; the
// dispatch re-reads the table after every call because a handler may let a
// notification register another one and move the array.
#include "warden/dispatch/AuthHandlers.h"

#include "kit/Memory.h"

struct AuthHandlerEntry {
  UINT32 Operations;  // the mask as registered, SEC_OP_NEEDS_IMAGE included
  AuthHandler Handler;
};

struct AUTH_HANDLER_TABLE {
  AuthHandlerEntry *Entries;  // boot-services pool; NULL until the first registration
  UINT32 Count;
  UINT32 Capacity;
  UINT32 MeasureCount;  // rows with SEC_OP_MEASURE, kept at the end
};

#define AUTH_HANDLER_TABLE_GROWTH 16u

// Rows are never removed and the array only grows, for the life of boot services.
static constinit AUTH_HANDLER_TABLE AuthHandlerTable = {nullptr, 0, 0, 0};

static EFI_STATUS GrowAuthHandlerTable() {
  const UINT32 NewCapacity = AuthHandlerTable.Capacity + AUTH_HANDLER_TABLE_GROWTH;
  auto *NewEntries = static_cast<AuthHandlerEntry *>(AllocateZeroPool(NewCapacity * sizeof(AuthHandlerEntry)));
  if (NewEntries == nullptr) return EFI_OUT_OF_RESOURCES;
  AuthHandlerEntry *OldEntries = AuthHandlerTable.Entries;
  if (OldEntries != nullptr) {
    CopyMem(NewEntries, OldEntries, AuthHandlerTable.Count * sizeof(AuthHandlerEntry));
  }
  AuthHandlerTable.Entries = NewEntries;
  AuthHandlerTable.Capacity = NewCapacity;
  if (OldEntries != nullptr) FreePool(OldEntries);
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
