// Device paths in the UEFI text form, for scenario files and for printing.
// Parse turns text such as PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)
// into the binary path (End Entire included) or says why it cannot;
// Format prints a binary path through the kit's formatter, in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}

namespace platform::dxe {

using DevicePathBytes = std::vector<uint8_t>;

struct DevicePathParse {
  DevicePathBytes bytes;  // empty when the text was refused
  std::string error;      // why it was refused; empty on success
  bool Ok() const { return error.empty(); }
};

// Nodes understood: Pci, PcCard, MemoryMapped, VenHw, Ctrl, BMC, Acpi,
// PciRoot, PcieRoot, AcpiEx, AcpiExp, AcpiAdr, Ata, Scsi, USB, MAC, IPv4,
// IPv6, Sata, NVMe, Uri, VenMsg, HD, CDROM, VenMedia, a file path (text
// starting with '\', or File(...)), Media, FvFile, Fv, Offset, BBS, and the
// generic Path(type,subtype,hexdata): every form the kit's formatter prints.
// Numbers are decimal or 0x-prefixed hexadecimal. Only single-instance paths.
DevicePathParse ParseDevicePathText(std::string_view text);

// The kit's text form of a binary path read within maxSize bytes, in UTF-8;
// "<end>" for the empty path. A malformed path is formatted up to the bad
// node, followed by "/<malformed>".
std::string FormatDevicePath(const void *path, size_t maxSize);
inline std::string FormatDevicePath(const DevicePathBytes &path) { return FormatDevicePath(path.data(), path.size()); }

// Size of a well-formed path (End Entire included) within maxSize, else 0.
// Its End Entire node must be 4 bytes long.
size_t DevicePathSize(const void *path, size_t maxSize);

}  // namespace platform::dxe
