// The image loader: a fresh copy of a driver image for every load (a host
// shared object through dlopen, a .efi image through the PE loader), its
// image handle with EFI_LOADED_IMAGE_PROTOCOL, and its entry call.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "platform/core/PlatformImpl.h"

namespace platform {

// Closes only a handle this record owns. A PE image has no dl handle, and a resident image's
// handle belongs to the caller.
LoadedImageRecord::~LoadedImageRecord() {
  if (dl != nullptr && ownsDl) dlclose(dl);
}

namespace {

// Carries the search key into the dl_iterate_phdr callback and the address range back out.
struct Extent {
  uintptr_t loadBias;
  const char *name;
  uintptr_t low = 0;
  uintptr_t high = 0;
};

// Returning 0 continues the walk over loaded objects and 1 ends it at the match. The range runs
// from the lowest PT_LOAD start to the highest end: segments at bias+0 of 0x1000 bytes and
// bias+0x3000 of 0x800 bytes give bias to bias+0x3800. Without a match both ends stay 0.
int FindExtent(struct dl_phdr_info *info, size_t, void *data) {
  auto *extent = static_cast<Extent *>(data);
  if (info->dlpi_addr != extent->loadBias || std::strcmp(info->dlpi_name, extent->name) != 0) return 0;
  bool first = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t low = info->dlpi_addr + ph.p_vaddr;
    const uintptr_t high = low + ph.p_memsz;
    // The first segment sets both ends outright; otherwise low would stay at its initial 0.
    if (first || low < extent->low) extent->low = low;
    if (first || high > extent->high) extent->high = high;
    first = false;
  }
  return 1;
}

bool WriteAll(int fd, const std::vector<char> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept only part of the buffer, so the loop resumes after the bytes already taken.
    // Zero or an error ends it as a failure.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// dlopen of a path it has seen returns the copy already loaded, so every load
// goes through a new in-memory file. Its /proc/self/fd name can still match an
// image loaded earlier through a descriptor of the same number (one that
// dlclose could not unload); such names are skipped.
void *OpenFreshCopy(const std::string &path, const std::string &name, const std::vector<char> &bytes,
                    std::string &error) {
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) {
    error = "memfd_create failed: " + std::string(std::strerror(errno));
    return nullptr;
  }
  if (!WriteAll(fd, bytes)) {
    close(fd);
    error = "cannot copy " + path;
    return nullptr;
  }
  std::vector<int> fds{fd};
  std::string procPath;
  for (int attempt = 0; attempt < 64; ++attempt) {
    procPath = "/proc/self/fd/" + std::to_string(fds.back());
    // RTLD_NOLOAD loads nothing: it yields a handle only if this name is already in use. That
    // handle adds a reference, which the dlclose below gives back.
    void *existing = dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (existing == nullptr) break;
    dlclose(existing);
    // Duplicates the descriptor at a higher number, giving the same file a new name: if 7 is
    // taken, the next candidate is 8 or above.
    const int next = fcntl(fd, F_DUPFD_CLOEXEC, fds.back() + 1);
    if (next < 0) break;
    fds.push_back(next);
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of during a driver call, and RTLD_LOCAL
  // keeps the image's symbols from resolving references in objects loaded later.
  void *dl = dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *why = dlerror();
    error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
  }
  // The mapping outlives its descriptors. Closing them lets later loads get the same numbers,
  // which is how names come to repeat.
  for (int f : fds) close(f);
  return dl;
}

std::string ImageName(const std::string &path) { return std::filesystem::path(path).stem().string(); }

// A media file-path node naming the image file, then End Entire.
std::vector<uint8_t> FilePathOf(const std::string &path) {
  const std::string file = std::filesystem::path(path).filename().string();
  std::vector<uint8_t> out;
  // Four header bytes plus the name as CHAR16 with its NUL: "A.efi" gives 4 + 6 * 2 = 16.
  const size_t nodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (file.size() + 1) * sizeof(CHAR16);
  // The node stores its length in 16 bits. An empty result makes StartImage set a null FilePath.
  if (nodeLength > 0xFFFF) return out;
  out.push_back(MEDIA_DEVICE_PATH);
  out.push_back(MEDIA_FILEPATH_DP);
  out.push_back(static_cast<uint8_t>(nodeLength & 0xFF));
  out.push_back(static_cast<uint8_t>(nodeLength >> 8));
  for (unsigned char c : file) {
    out.push_back(c);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  out.insert(out.end(), std::begin(end), std::end(end));
  return out;
}

// One read of the file's size (a stream iterator would take it byte by byte).
bool ReadFile(const std::string &path, std::vector<char> &bytes, std::string &error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  if (size < 0 || !in.seekg(0) || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// A PE file starts with the DOS header's "MZ"; a host image is an ELF file.
bool IsPeFile(std::span<const uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

// The extent of a shared object as the dynamic loader mapped it.
void SetHostExtent(LoadedImageRecord &image) {
  struct link_map *map = nullptr;
  if (dlinfo(image.dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  // The load bias and name from the link map are the pair FindExtent compares.
  Extent extent{map->l_addr, map->l_name};
  dl_iterate_phdr(FindExtent, &extent);
  image.base = extent.low;
  image.size = extent.high - extent.low;
}

// Keeps what is already in out, such as the name, and turns it into a load failure. The image
// record held by the caller is then destroyed, which releases its mapping or owned handle.
LoadedDriver Refused(LoadedDriver out, std::string error) {
  out.entryStatus = EFI_LOAD_ERROR;
  out.error = std::move(error);
  return out;
}

// Everything after the image is mapped (its base and size are set): its
// loaded-image record and handle, and the entry call. out.name is set.
LoadedDriver StartImage(Platform &platform, Platform::Impl &im, std::unique_ptr<LoadedImageRecord> image,
                        EFI_IMAGE_ENTRY_POINT entry, LoadedDriver out) {
  // The bytes live in the record, because loaded.FilePath points into them for as long as the
  // driver can see the protocol.
  image->filePath = FilePathOf(image->path);
  EFI_LOADED_IMAGE_PROTOCOL &loaded = image->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.SystemTable = &im.st;
  loaded.FilePath =
      image->filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->filePath.data());
  loaded.ImageBase = reinterpret_cast<VOID *>(image->base);
  loaded.ImageSize = image->size;
  loaded.ImageCodeType = EfiBootServicesCode;
  loaded.ImageDataType = EfiBootServicesData;

  LoadedImageRecord *record = image.get();
  // Stored before the entry call, so OwnerOf can already attribute addresses to this image while
  // its entry runs. The raw pointer taken above stays valid, since moving the unique_ptr does not
  // move the record.
  im.images.push_back(std::move(image));
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS installed = im.protocols.Install(&handle, gEfiLoadedImageProtocolGuid, &record->loaded);
  // The record stays in the image list here, although its entry is never called.
  if (EFI_ERROR(installed)) {
    out.entryStatus = installed;
    out.error = "cannot create the image handle";
    return out;
  }
  record->handle = handle;
  out.imageHandle = handle;

  // Remains the result if the entry does not return normally, for example when the boot ends
  // inside it.
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_SYSTEM_TABLE *systemTable = &im.st;
  const bool finished = platform.Call([&status, entry, handle, systemTable] { status = entry(handle, systemTable); });
  record->entryStatus = status;
  out.entryStatus = status;
  out.started = finished;
  // Fault text is copied only when the call was cut short by a fault, not by another way of ending
  // the boot.
  if (!finished && im.result.kind == BootResult::Kind::Fault) out.error = im.result.fault;
  return out;
}

// A host shared object: dlsym finds its entry.
LoadedDriver StartHostImage(Platform &platform, Platform::Impl &im, std::unique_ptr<LoadedImageRecord> image,
                            LoadedDriver out) {
  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(image->dl, "_ModuleEntryPoint"));
  // The entry is looked up before the record is stored, so a refused image never appears in
  // Images.
  if (entry == nullptr) return Refused(std::move(out), image->path + " has no _ModuleEntryPoint");
  SetHostExtent(*image);
  return StartImage(platform, im, std::move(image), entry, std::move(out));
}

}  // namespace

LoadedDriver Platform::LoadDriver(const std::string &path, const DriverLoadOptions &options) {
  LoadedDriver out;
  out.name = ImageName(path);
  if (impl_->ended) {
    out.error = "the boot has ended";
    return out;
  }
  std::vector<char> bytes;
  std::string error;
  // A file that cannot be read is refused before the HOB list is sealed, so HOBs can still be
  // added after that failure.
  if (!ReadFile(path, bytes, error)) return Refused(std::move(out), error);
  const std::span<const uint8_t> file(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  // The content decides the loader, not the file extension. The options matter only on this path.
  if (IsPeFile(file)) return LoadEfiImage(path, file, options);

  Impl &im = *impl_;
  // Must come before dlopen, which can already run the image's constructors.
  SealHobs();
  auto image = std::make_unique<LoadedImageRecord>();
  image->name = out.name;
  image->path = path;
  image->dl = OpenFreshCopy(path, out.name, bytes, error);
  if (image->dl == nullptr) return Refused(std::move(out), error);
  return StartHostImage(*this, im, std::move(image), std::move(out));
}

LoadedDriver Platform::LoadEfiImage(const std::string &path, std::span<const uint8_t> file,
                                    const DriverLoadOptions &options) {
  Impl &im = *impl_;
  LoadedDriver out;
  out.name = ImageName(path);
  if (im.ended) {
    out.error = "the boot has ended";
    return out;
  }
  // Opened with the first PE image and reused for later ones. If it cannot be opened, the image is
  // refused with the HOB list still unsealed.
  if (im.traps == nullptr) {
    std::string error;
    im.traps = EfiTraps::Open(*this, error);
    if (im.traps == nullptr) return Refused(std::move(out), error);
  }
  SealHobs();
  auto image = std::make_unique<LoadedImageRecord>();
  image->name = out.name;
  image->path = path;
  std::string error;
  image->pe = PeImage::Load(file, PeLoadOptions{options.efiBase}, error);
  if (image->pe == nullptr) return Refused(std::move(out), path + ": " + error);
  // Registered before StartImage, so the traps know the image by the time its code runs.
  im.traps->AddImage(*image->pe);
  image->base = image->pe->Base();
  image->size = image->pe->Size();
  const EFI_IMAGE_ENTRY_POINT entry = image->pe->Entry();
  return StartImage(*this, im, std::move(image), entry, std::move(out));
}

const EfiTraps *Platform::Traps() const { return impl_->traps.get(); }

LoadedDriver Platform::StartResidentImage(const std::string &path, void *dl) {
  Impl &im = *impl_;
  LoadedDriver out;
  out.name = ImageName(path);
  if (im.ended) {
    out.error = "the boot has ended";
    return out;
  }
  if (dl == nullptr) return Refused(std::move(out), "no image");
  SealHobs();
  auto image = std::make_unique<LoadedImageRecord>();
  image->name = out.name;
  image->path = path;
  image->dl = dl;
  // The caller loaded this object and keeps the duty to close it; the record must not do so.
  image->ownsDl = false;
  return StartHostImage(*this, im, std::move(image), std::move(out));
}

// Returns a snapshot in load order. Images whose entry returned an error are listed, refused ones
// are not.
std::vector<ImageInfo> Platform::Images() const {
  std::vector<ImageInfo> out;
  for (const auto &image : impl_->images)
    out.push_back({image->name, image->path, image->handle, image->entryStatus, image->base, image->size});
  return out;
}

// Subtracting the base first avoids overflow in base + size. With base 0x1000 and size 0x200,
// 0x11FF belongs to the image and 0x1200 does not.
std::string Platform::OwnerOf(const void *address) const {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const auto &image : impl_->images)
    if (a >= image->base && a - image->base < image->size) return image->name;
  return "platform";
}

}  // namespace platform
