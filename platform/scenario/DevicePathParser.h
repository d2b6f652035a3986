// Device paths in the UEFI text form, as scenario files and users write
// them: Parse turns text such as PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)
// into the binary path (End Entire included) or says why it cannot.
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

#include "platform/core/DevicePathBytes.h"
#include "platform/dxe/DevicePathFormat.h"

namespace platform::dxe {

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

}  // namespace platform::dxe
