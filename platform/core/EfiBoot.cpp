/*
 * Brings one .efi driver from file bytes to a finished entry-point call and keeps its image alive
 * afterwards. The path overload of Load only reads the file and passes the bytes on; the other one
 * opens the traps on first use, maps the image, fills in its loaded-image protocol, installs that
 * on a new handle and runs the entry. The order matters: the image's code ranges must be known to
 * the traps before its first instruction runs. Images stay in images_ until destruction because
 * the protocol database holds pointers into them.
 */
#include "platform/core/EfiBoot.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

EfiBoot::~EfiBoot() {
  // Images unmap before the traps close: nothing of theirs runs any more.
  images_.clear();
  traps_.reset();
}

std::vector<uint8_t> FilePathNode(const std::string &path) {
  const std::string file = std::filesystem::path(path).filename().string();
  std::vector<uint8_t> out;
  // The length covers header, name and terminator: "a.efi" gives 4 + (5 + 1) * 2 = 16, stored low
  // byte first as 10 00. A name too long for the 16-bit field yields an empty vector, which Load
  // turns into a null FilePath.
  const size_t nodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (file.size() + 1) * sizeof(CHAR16);
  if (nodeLength > 0xFFFF) return out;
  out = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(nodeLength & 0xFF),
         static_cast<uint8_t>(nodeLength >> 8)};
  // Each byte of the name becomes one CHAR16 with a zero high byte, matching the count in
  // nodeLength.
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

LoadedDriver EfiBoot::Load(Platform &platform, const std::string &path, const PeLoadOptions &options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadedDriver out;
    out.name = std::filesystem::path(path).stem().string();
    out.entryStatus = EFI_LOAD_ERROR;
    out.error = "cannot read " + path;
    return out;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Load(platform, path, bytes, options);
}

LoadedDriver EfiBoot::Load(Platform &platform, const std::string &path, std::span<const uint8_t> file,
                           const PeLoadOptions &options) {
  LoadedDriver out;
  out.name = std::filesystem::path(path).stem().string();
  // Preset so that each early return below reports a failure.
  out.entryStatus = EFI_LOAD_ERROR;
  if (platform.Ended()) {
    out.error = "the boot has ended";
    return out;
  }
  // Later loads reuse the same session. A failed Open leaves traps_ null, so the next load tries
  // again.
  if (traps_ == nullptr) {
    traps_ = EfiTraps::Open(platform, out.error);
    if (traps_ == nullptr) return out;
  }
  platform.SealHobs();
  auto image = std::make_unique<Image>();
  image->pe = PeImage::Load(file, options, out.error);
  if (image->pe == nullptr) {
    out.error = path + ": " + out.error;
    return out;
  }
  traps_->AddImage(*image->pe);
  // loaded.FilePath points into this vector's buffer, so it must not be resized afterwards.
  image->filePath = FilePathNode(path);
  EFI_LOADED_IMAGE_PROTOCOL &loaded = image->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.SystemTable = platform.SystemTable();
  loaded.FilePath =
      image->filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(image->filePath.data());
  loaded.ImageBase = reinterpret_cast<VOID *>(image->pe->Base());
  loaded.ImageSize = image->pe->Size();
  loaded.ImageCodeType = EfiBootServicesCode;
  loaded.ImageDataType = EfiBootServicesData;
  // Taken before the move. The Image lives on the heap, so growth of images_ leaves this pointer
  // and the installed interface valid.
  Image *record = image.get();
  images_.push_back(std::move(image));

  EFI_HANDLE handle = nullptr;
  const EFI_STATUS installed = platform.Protocols().Install(&handle, gEfiLoadedImageProtocolGuid, &record->loaded);
  if (EFI_ERROR(installed)) {
    out.entryStatus = installed;
    out.error = "cannot create the image handle";
    return out;
  }
  record->handle = handle;
  out.imageHandle = handle;
  const EFI_IMAGE_ENTRY_POINT entry = record->pe->Entry();
  EFI_SYSTEM_TABLE *systemTable = platform.SystemTable();
  // Stays EFI_NOT_STARTED when the boot ends before the entry point returns.
  EFI_STATUS status = EFI_NOT_STARTED;
  // Flash pages filled during an earlier load may be out of date by now.
  traps_->Invalidate();
  const bool finished = platform.Call([&status, entry, handle, systemTable] { status = entry(handle, systemTable); });
  out.entryStatus = status;
  out.started = finished;
  if (!finished && traps_->Fault()) out.error = traps_->Fault()->Describe();
  return out;
}

}  // namespace platform
