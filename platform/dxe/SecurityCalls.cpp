#include "platform/dxe/SecurityCalls.h"

#include "platform/core/DevicePathBytes.h"
#include "platform/core/Platform.h"

namespace platform::dxe {
namespace {

template <typename T>
T *Locate(Platform &platform, const EFI_GUID &guid) {
  void *iface = nullptr;
  if (EFI_ERROR(platform.BootServices()->LocateProtocol(&guid, nullptr, &iface))) return nullptr;
  return static_cast<T *>(iface);
}

}  // namespace

EFI_STATUS SecurityCalls::FileAuthentication(const void *path, const void *buffer, size_t size, bool bootPolicy) {
  auto *s2 = Locate<EFI_SECURITY2_ARCH_PROTOCOL>(platform_, gEfiSecurity2ArchProtocolGuid);
  if (s2 == nullptr) return EFI_NOT_FOUND;
  // Stays EFI_ABORTED when Call comes back without the lambda having reached its assignment; the
  // other two calls into the driver use the same preset.
  EFI_STATUS status = EFI_ABORTED;
  const auto *file = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
  void *fileBuffer = const_cast<void *>(buffer);
  BOOLEAN policy = bootPolicy ? TRUE : FALSE;
  platform_.Call([&] { status = s2->FileAuthentication(s2, file, fileBuffer, size, policy); });
  return status;
}

EFI_STATUS SecurityCalls::FileAuthenticationState(uint32_t authenticationStatus, const void *path) {
  auto *s = Locate<EFI_SECURITY_ARCH_PROTOCOL>(platform_, gEfiSecurityArchProtocolGuid);
  if (s == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = EFI_ABORTED;
  const auto *file = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
  platform_.Call([&] { status = s->FileAuthenticationState(s, authenticationStatus, file); });
  return status;
}

EFI_STATUS SecurityCalls::GetImageInfo(UINTN index, DeferredImage *out) {
  auto *d = Locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(platform_, gEfiDeferredImageLoadProtocolGuid);
  if (d == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  VOID *image = reinterpret_cast<VOID *>(uintptr_t{1});  // sentinels: the driver must overwrite both
  UINTN size = ~UINTN{0};
  BOOLEAN bootOption = 2;
  EFI_STATUS status = EFI_ABORTED;
  platform_.Call([&] { status = d->GetImageInfo(d, index, &path, &image, &size, &bootOption); });
  if (EFI_ERROR(status) || out == nullptr) return status;
  out->listed = path;
  out->image = image;
  out->imageSize = size;
  out->bootOption = bootOption;
  out->path.clear();
  out->pathFault.clear();
  if (path == nullptr) {
    out->pathFault = "null path";
    return status;
  }
  // The entry's path carries no size: walk it within the model's bound and
  // say so when it does not end there, rather than copying part of it.
  dp::NodeWalk walk(path);
  while (walk.Next()) {}
  if (walk.End() != dp::WalkEnd::Entire) {
    out->pathFault = "path " + dp::WalkEndText(walk.End());
    return status;
  }
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  out->path.assign(p, p + walk.Size());
  return status;
}

std::vector<DeferredImage> SecurityCalls::ReadDeferredList(EFI_STATUS *last) {
  std::vector<DeferredImage> list;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN index = 0; !EFI_ERROR(status); ++index) {
    // Indexes 0 to 0x10000 are read, at most 65537 entries; index 0x10001 ends the walk with
    // EFI_ABORTED.
    if (index > 0x10000) {
      status = EFI_ABORTED;  // a list that never ends is a driver fault; stop reading
      break;
    }
    DeferredImage entry{};
    status = GetImageInfo(index, &entry);
    if (!EFI_ERROR(status)) list.push_back(std::move(entry));
  }
  // GetImageInfo also answers EFI_NOT_FOUND when the protocol is absent, so an empty list with
  // that status does not tell the cause.
  if (last != nullptr) *last = status;
  return list;
}

bool SecurityCalls::HasSecurity2() const {
  return Locate<EFI_SECURITY2_ARCH_PROTOCOL>(platform_, gEfiSecurity2ArchProtocolGuid) != nullptr;
}

bool SecurityCalls::HasSecurity() const {
  return Locate<EFI_SECURITY_ARCH_PROTOCOL>(platform_, gEfiSecurityArchProtocolGuid) != nullptr;
}

bool SecurityCalls::HasDeferredImageLoad() const {
  return Locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(platform_, gEfiDeferredImageLoadProtocolGuid) != nullptr;
}

}  // namespace platform::dxe
