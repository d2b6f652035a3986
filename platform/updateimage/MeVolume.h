// The ME area of a large update image: a firmware volume (FFS2) at 0xD00000
// holding the ME firmware as its ME file, or no file when there is none; and
// the FFS files, sections and volumes that carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/updateimage/Signing.h"

extern "C" {
#include "uefi/Base.h"
}

namespace platform::updateimage {

// The checksums of firmware volumes and files: a volume header sums to 0 in
// 16-bit words, a file header in bytes (with its State and file checksum as 0).
uint16_t Sum16(const uint8_t *data, size_t size);
uint8_t Sum8(const uint8_t *data, size_t size);

// How the ME file carries its payload: a raw file, or a freeform file whose
// one section is raw, compressed with the UEFI standard compression (around
// a raw section; the raw section alone when compressing would not make it
// smaller), or CRC32 GUID-defined (around a raw section).
enum class MeFileForm { RawFile, RawSection, Compressed, Guided };

// A section of type with body after its 4-byte header.
std::vector<uint8_t> Section(uint8_t type, Bytes body);
// An FFS file with its header checksum, no data checksum, in the data-valid state.
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t type, Bytes body);
// The ME file (default name: the ME file of the board's table) in form.
std::vector<uint8_t> BuildMeFile(Bytes payload, MeFileForm form, const EFI_GUID &name = kMeFullFileGuid);
// A firmware volume of volumeSize bytes (a multiple of 4 KiB) holding the
// files in order on 8-byte boundaries, erased (0xFF) after them.
std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, uint32_t volumeSize = 0x100000);

// Bytes of ME payload that fit a volume laid into an area of areaSize bytes
// as a raw file.
uint64_t MeVolumeCapacity(uint64_t areaSize);

// Lays a volume over area (its length rounded down to 4 KiB blocks, the rest
// left as it is). An empty payload gives a volume without files. A
// std::length_error when the ME file does not fit.
void WriteMeVolume(std::span<uint8_t> area, Bytes payload, MeFileForm form = MeFileForm::RawFile);

}  // namespace platform::updateimage
