#include "platform/dxe/FlashAreaRecord.h"

#include <cstring>
#include <stdexcept>

#include "platform/core/Platform.h"

namespace platform::dxe {

FlashAreaRecordBuilder &FlashAreaRecordBuilder::Layout(uint32_t descriptorSize, uint32_t stride) {
  if (descriptorSize < sizeof(FLASH_AREA_DESCRIPTOR) || stride < FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET + descriptorSize)
    throw std::invalid_argument(
        "flash-area record: descriptor of at least 40 bytes, stride of at least 8 + descriptor");
  descriptorSize_ = descriptorSize;
  stride_ = stride;
  return *this;
}

std::vector<uint8_t> FlashAreaRecordBuilder::Bytes() const {
  size_t length = sizeof(FLASH_AREA_RECORD_HEADER) + areas_.size() * stride_ + trailing_;
  // HobLength has 16 bits and HOBs are padded to 8 bytes; 0xFFF8 is the largest multiple of 8 that
  // fits.
  if (length > 0xFFF8) throw std::length_error("flash-area record longer than a HOB can be");
  std::vector<uint8_t> bytes(length, 0);
  FLASH_AREA_RECORD_HEADER header;
  std::memset(&header, 0, sizeof header);
  header.Hob.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  header.Hob.Header.HobLength = static_cast<UINT16>(length);
  header.Hob.Name = gFlashAreaRecordGuid;
  header.DescriptorSize = descriptorSize_;
  header.ElementStride = stride_;
  std::memcpy(bytes.data(), &header, sizeof header);
  for (size_t i = 0; i < areas_.size(); ++i) {
    FLASH_AREA_DESCRIPTOR d;
    std::memset(&d, 0, sizeof d);
    d.AreaName = areas_[i].name;
    d.BaseAddress = areas_[i].base;
    d.Size = areas_[i].size;
    d.Attributes = areas_[i].attributes;
    uint8_t *element = bytes.data() + sizeof header + i * stride_;
    // Only the known descriptor fields are copied. A larger descriptor, the gap up to the stride
    // and the trailing bytes keep the zeros from the vector's construction.
    std::memcpy(element + FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET, &d, sizeof d);
  }
  return bytes;
}

void FlashAreaRecordBuilder::PublishAsHob(Platform &platform) const {
  std::vector<uint8_t> bytes = Bytes();
  // The builder writes the GUID HOB header itself (and pads to 8 bytes,
  // which only adds bytes after the last element).
  platform.Hobs().AddGuid(gFlashAreaRecordGuid, bytes.data() + sizeof(EFI_HOB_GUID_TYPE),
                          bytes.size() - sizeof(EFI_HOB_GUID_TYPE));
}

void FlashAreaRecordBuilder::PublishAsTable(Platform &platform) const {
  std::vector<uint8_t> bytes = Bytes();
  void *copy = nullptr;
  if (EFI_ERROR(platform.Memory().Allocate(EfiBootServicesData, bytes.size(), &copy, "platform")))
    throw std::runtime_error("no pool memory for the flash-area record");
  std::memcpy(copy, bytes.data(), bytes.size());
  EFI_STATUS status = platform.InstallConfigurationTable(gFlashAreaRecordGuid, copy);
  // On failure nothing refers to the copy, so it is freed here; on success it must stay allocated.
  if (EFI_ERROR(status)) {
    platform.Memory().Free(copy);
    throw std::runtime_error("the flash-area record could not be installed as a configuration table");
  }
}

}  // namespace platform::dxe
