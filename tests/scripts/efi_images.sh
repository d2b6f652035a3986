#!/usr/bin/env bash
# The .efi build yields PE32+ x64 boot-service drivers with no import table.
set -euo pipefail
efi_dir=${2:?efi build directory}
readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj)
status=0
for name in Flashwright Warden; do
  image="$efi_dir/$name.efi"
  if [ ! -f "$image" ]; then echo "missing $image"; status=1; continue; fi
  headers=$("$readobj" --file-headers "$image")
  grep -q 'Machine: IMAGE_FILE_MACHINE_AMD64 (0x8664)' <<<"$headers" || { echo "$name: not x64"; status=1; }
  grep -q 'Magic: 0x20B' <<<"$headers" || { echo "$name: not PE32+"; status=1; }
  grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)' <<<"$headers" || { echo "$name: wrong subsystem"; status=1; }
  imports=$("$readobj" --coff-imports "$image")
  if grep -q 'Import {' <<<"$imports"; then echo "$name: has imports"; status=1; fi
  # Relocatable: the firmware core may load the image at any address.
  grep -q 'IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE' <<<"$headers" || { echo "$name: not relocatable"; status=1; }
  if grep -q 'IMAGE_FILE_RELOCS_STRIPPED' <<<"$headers"; then echo "$name: relocations stripped"; status=1; fi
  echo "$name.efi: PE32+ x64, subsystem 11, no imports"
done
exit $status
