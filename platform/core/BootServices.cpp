// The boot-services table: EFIAPI thunks that forward to Platform::Current().
// Thunks hold no objects with non-trivial destructors across a call that may
// run a notification (see Platform::Call).
#include <cstring>

#include "platform/core/Crc32.h"
#include "platform/core/PlatformImpl.h"
#include "platform/core/UnsupportedService.h"

namespace platform {

namespace {

// UEFI services get no context argument, so a thunk that needs platform state looks it up here on
// each call.
Platform &P() { return Platform::Current(); }

// Returns the previous level, which the caller must hand back to RestoreTPL, innermost raise
// first.
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) { return P().Events().Raise(NewTpl); }

VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) { P().Events().Restore(OldTpl); }

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Platform &p = P();
  // The return address identifies the calling code, which OwnerOf maps to the owner of the
  // allocation. It has to be taken in the thunk itself: inside an ordinary helper, level 0 would
  // point back into this thunk instead of at the caller.
  return p.Memory().Allocate(PoolType, Size, Buffer, p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return P().Memory().Free(Buffer); }

EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                   EFI_EVENT *Event) {
  return P().Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return P().Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) { return P().Events().Signal(Event); }
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) { return P().Events().Close(Event); }
EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event) { return P().Events().Check(Event); }

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  // Protocol is dereferenced on the next line, so null must be turned away first; the other thunks
  // that pass *Protocol do the same. Native is the only interface type accepted.
  if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return P().Protocols().Install(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return P().Protocols().Reinstall(Handle, *Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return P().Protocols().Uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return P().Protocols().Handle(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // AgentHandle and ControllerHandle are not passed on, so the result cannot depend on who opens
  // the protocol, only on the handle, the GUID and Attributes.
  return P().Protocols().Open(Handle, *Protocol, Interface, Attributes);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // The Registration value handed out here is what a caller later gives to LocateProtocol, or to
  // LocateHandle as SearchKey, to find newly installed instances.
  return P().Protocols().RegisterNotify(*Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  // Protocol goes on as a pointer without a null check, because UEFI has search types that use no
  // GUID, such as AllHandles.
  return P().Protocols().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  Platform &p = P();
  UINTN size = 0;
  EFI_STATUS status = p.Protocols().LocateHandle(SearchType, Protocol, SearchKey, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  VOID *handles = nullptr;
  status = p.Memory().Allocate(EfiBootServicesData, size, &handles, p.OwnerOf(__builtin_return_address(0)));
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  status = p.Protocols().LocateHandle(SearchType, Protocol, SearchKey, &size, static_cast<EFI_HANDLE *>(handles));
  if (EFI_ERROR(status)) {
    p.Memory().Free(handles);
    return status;
  }
  *NoHandles = size / sizeof(EFI_HANDLE);
  *Buffer = static_cast<EFI_HANDLE *>(handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // DevicePath is passed by address because UEFI has this service move it on to the part of the
  // path that was not matched.
  return P().Protocols().LocateDevicePath(*Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return P().Protocols().Locate(*Protocol, Registration, Interface);
}

// The (GUID, interface) pairs of a variadic call, up to the NULL GUID.
std::vector<ProtocolDb::Pair> ReadPairs(__builtin_ms_va_list &args) {
  std::vector<ProtocolDb::Pair> pairs;
  for (;;) {
    // The GUID is read and tested before its interface, because the closing NULL has no interface
    // after it and reading one would run past the arguments. A null interface does not end the
    // list.
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    if (guid == nullptr) return pairs;
    VOID *iface = __builtin_va_arg(args, VOID *);
    pairs.emplace_back(guid, iface);
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE *Handle, ...) {
  Platform &p = P();
  // Notifications wait until the pairs (a vector) are gone from this frame.
  const EFI_TPL old = p.Events().RaiseAtLeast(TPL_NOTIFY);
  EFI_STATUS status;
  {
    // EFIAPI functions use the Microsoft x64 calling convention, so their variadic arguments need
    // the ms_va_list built-ins and not the plain va_list ones. status is declared outside this
    // block because it must outlive pairs.
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, Handle);
    std::vector<ProtocolDb::Pair> pairs = ReadPairs(args);
    __builtin_ms_va_end(args);
    status = p.Protocols().InstallMultiple(Handle, pairs);
  }
  // Must stay after the closing brace: lowering the TPL can run the notifications that the install
  // queued, and by then pairs has been destroyed.
  p.Events().Restore(old);
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  Platform &p = P();
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  std::vector<ProtocolDb::Pair> pairs = ReadPairs(args);
  __builtin_ms_va_end(args);
  return p.Protocols().UninstallMultiple(Handle, pairs);
}

EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  // Only the GUID is checked; a null Table is passed on, as UEFI uses it to ask for an entry's
  // removal.
  return P().InstallConfigurationTable(*Guid, Table);
}

EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  VirtualClock &clock = P().Time();
  const UINTN limit = ~0ULL / 1000u;
  // No real waiting takes place; Stall(50) moves the virtual clock on by 50,000 ns. Above limit
  // the multiplication by 1000 would overflow, so the clock is moved to the largest 64-bit value
  // instead.
  clock.AdvanceNs(Microseconds > limit ? ~0ULL - clock.NowNs() : Microseconds * 1000u);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64 *Count) {
  // A refused call returns before NextMonotonicCount is reached.
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = P().NextMonotonicCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  Platform &p = P();
  // Tested before ProtocolsOn, so an unknown handle gives an error and not an empty list.
  if (!p.Protocols().IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  // The pointers must stay valid after this returns: they point at a pool
  // copy of the GUIDs that follows the pointer array.
  const std::vector<EFI_GUID> guids = p.Protocols().ProtocolsOn(Handle);
  const size_t count = guids.size();
  VOID *buffer = nullptr;
  // One block holds both arrays, so the caller releases everything with a single FreePool. With
  // 8-byte pointers and 16-byte GUIDs, 3 protocols take 72 bytes: pointers at 0 to 23, GUIDs at 24
  // to 71.
  if (EFI_ERROR(p.Memory().Allocate(EfiBootServicesData, count * (sizeof(EFI_GUID *) + sizeof(EFI_GUID)), &buffer,
                                    p.OwnerOf(__builtin_return_address(0)))))
    return EFI_OUT_OF_RESOURCES;
  auto **pointers = static_cast<EFI_GUID **>(buffer);
  auto *copies = reinterpret_cast<EFI_GUID *>(pointers + count);
  for (size_t i = 0; i < count; ++i) {
    copies[i] = guids[i];
    pointers[i] = &copies[i];
  }
  *ProtocolBuffer = pointers;
  *ProtocolBufferCount = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(const VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemThunk(VOID *Destination, const VOID *Source, UINTN Length) {
  // memmove, because UEFI allows the two buffers to overlap. With length 0 the pointers are not
  // touched, so they may be null.
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) {
  // SetMem takes the size before the value and memset the value before the size, so the arguments
  // swap places.
  if (Size != 0) std::memset(Buffer, Value, Size);
}

template <typename T>
VOID *Slot(T fn) {
  // For table fields declared as plain VOID pointers. The cast drops the signature, so the
  // compiler cannot catch a thunk whose parameters do not match the service.
  return reinterpret_cast<VOID *>(fn);
}

}  // namespace

// Sets only the service pointers and leaves the table header alone. The header's CRC covers these
// pointers, so it has to be computed after this call.
void FillBootServices(EFI_BOOT_SERVICES &bs) {
  bs.RaiseTPL = RaiseTplThunk;
  bs.RestoreTPL = RestoreTplThunk;
  bs.AllocatePages = UNSUPPORTED_SERVICE(AllocatePages);
  bs.FreePages = UNSUPPORTED_SERVICE(FreePages);
  bs.GetMemoryMap = UNSUPPORTED_SERVICE(GetMemoryMap);
  bs.AllocatePool = AllocatePoolThunk;
  bs.FreePool = FreePoolThunk;
  bs.CreateEvent = CreateEventThunk;
  // SetTimer, WaitForEvent and LoadImage need their placeholder cast to the field's function type;
  // the other placeholders are assigned as they are.
  bs.SetTimer = reinterpret_cast<EFI_SET_TIMER>(UNSUPPORTED_SERVICE(SetTimer));
  bs.WaitForEvent = reinterpret_cast<EFI_WAIT_FOR_EVENT>(UNSUPPORTED_SERVICE(WaitForEvent));
  bs.SignalEvent = SignalEventThunk;
  bs.CloseEvent = CloseEventThunk;
  bs.CheckEvent = CheckEventThunk;
  bs.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  bs.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  bs.HandleProtocol = HandleProtocolThunk;
  bs.Reserved = UNSUPPORTED_SERVICE(Reserved);
  bs.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  bs.LocateHandle = LocateHandleThunk;
  bs.LocateDevicePath = LocateDevicePathThunk;
  bs.InstallConfigurationTable = InstallConfigurationTableThunk;
  bs.LoadImage = reinterpret_cast<EFI_IMAGE_LOAD>(UNSUPPORTED_SERVICE(LoadImage));
  bs.StartImage = UNSUPPORTED_SERVICE(StartImage);
  bs.Exit = UNSUPPORTED_SERVICE(Exit);
  bs.UnloadImage = UNSUPPORTED_SERVICE(UnloadImage);
  bs.ExitBootServices = UNSUPPORTED_SERVICE(ExitBootServices);
  bs.GetNextMonotonicCount = Slot(GetNextMonotonicCountThunk);
  bs.Stall = StallThunk;
  bs.SetWatchdogTimer = UNSUPPORTED_SERVICE(SetWatchdogTimer);
  bs.ConnectController = UNSUPPORTED_SERVICE(ConnectController);
  bs.DisconnectController = UNSUPPORTED_SERVICE(DisconnectController);
  bs.OpenProtocol = OpenProtocolThunk;
  bs.CloseProtocol = UNSUPPORTED_SERVICE(CloseProtocol);
  bs.OpenProtocolInformation = UNSUPPORTED_SERVICE(OpenProtocolInformation);
  bs.ProtocolsPerHandle = Slot(ProtocolsPerHandleThunk);
  bs.LocateHandleBuffer = LocateHandleBufferThunk;
  bs.LocateProtocol = LocateProtocolThunk;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  bs.CalculateCrc32 = Slot(CalculateCrc32Thunk);
  bs.CopyMem = CopyMemThunk;
  bs.SetMem = SetMemThunk;
  bs.CreateEventEx = CreateEventExThunk;
}

}  // namespace platform
