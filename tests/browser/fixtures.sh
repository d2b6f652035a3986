#!/usr/bin/env bash
# fixtures.sh FWSIM SPOIL_BLOCK EXAMPLES OUT: writes into OUT the reports the
# browser tests open, each with the JSON document --json prints beside it:
#   update.html   an update whose block 5 the flash service refuses
#   boot.html     a measured Secure Boot replay: an image signed by a db
#                 certificate, one by a dbx certificate, an unsigned one
#   verify.html   a dbx check of those three files
#   image.html    image show of the update image, signatures checked
#   long.html     a 30,000-step boot
set -euo pipefail
fwsim=$1 spoil=$2 examples=$3 out=$4
mkdir -p "$out"
cd "$out"

"$fwsim" board init board >/dev/null
cp board/flash.bin new.bin
printf 'fwsim browser test: new BIOS contents' | dd of=new.bin bs=1 seek=$((0xA00000)) conv=notrunc status=none
"$fwsim" pack --flash new.bin --board board -o good.bin >/dev/null
"$spoil" good.bin 5 board/keys/signing-key.pem update.bin
status=0
"$fwsim" update --board board update.bin --no-progress --json --report update.html > update.json || status=$?
[ "$status" -eq 1 ] || { echo "fixtures: the update with a spoiled block should exit 1 (exit $status)" >&2; exit 1; }
status=0
"$fwsim" image show update.bin --board board --json --report image.html > image.json || status=$?
[ "$status" -eq 1 ] || { echo "fixtures: image show should find block 5's signature invalid (exit $status)" >&2; exit 1; }

# Three images: signed by a db certificate, signed by a revoked one, unsigned.
for name in trusted revoked; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=fwsim browser test $name signer" \
    -keyout "$name.key" -out "$name.pem" 2>/dev/null
done
mkdir -p esp
sbsign --key trusted.key --cert trusted.pem --output esp/trusted.efi "$examples/images/bootx64.efi" 2>/dev/null
sbsign --key revoked.key --cert revoked.pem --output esp/revoked.efi "$examples/images/bootx64.efi" 2>/dev/null
cp "$examples/images/driver.efi" esp/unsigned.efi
status=0
"$fwsim" verify --db trusted.pem --db revoked.pem --dbx revoked.pem --json --report verify.html esp > verify.json || status=$?
[ "$status" -eq 1 ] || { echo "fixtures: the dbx check should refuse two files (exit $status)" >&2; exit 1; }

disk='PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)'
file="$disk/HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800,0x100000)"
cat > boot.json.in <<SCENARIO
{
  "description": "Secure Boot and measured boot: one image per verdict, with End-of-DXE and ready-to-lock between",
  "platform": {
    "devices": [{"id": "sata", "kind": "block", "path": "$disk"}],
    "measurement": {},
    "secure-boot": {"db": ["trusted.pem", "revoked.pem"], "dbx": ["revoked.pem"]}
  },
  "steps": [
    {"step": "load"},
    {"step": "install-protocol", "protocol": "verification-trigger"},
    {"step": "end-of-dxe"},
    {"step": "ready-to-lock"},
    {"step": "request-image", "path": "$file/\\\\EFI\\\\trusted.efi", "file": "esp/trusted.efi", "boot-policy": true},
    {"step": "request-image", "path": "$file/\\\\EFI\\\\revoked.efi", "file": "esp/revoked.efi", "boot-policy": true},
    {"step": "request-image", "path": "$file/\\\\EFI\\\\unsigned.efi", "file": "esp/unsigned.efi", "boot-policy": true},
    {"step": "ready-to-boot"}
  ]
}
SCENARIO
mv boot.json.in scenario.json
"$fwsim" boot scenario.json --tpm model --json --report boot.html > boot.json

# 30,000 steps: a path asked about again and again, End-of-DXE half way.
{
  echo '{"description": "30,000 steps", "platform": {"devices": [{"id": "sata", "kind": "block", "path": "'"$disk"'"}]}, "steps": [{"step": "load"},'
  for ((i = 0; i < 14998; ++i)); do echo '{"step": "connect", "path": "'"$disk"'"},'; done
  echo '{"step": "end-of-dxe"},'
  for ((i = 0; i < 14999; ++i)); do echo '{"step": "connect", "path": "'"$disk"'"},'; done
  echo '{"step": "ready-to-boot"}]}'
} > long-scenario.json
"$fwsim" boot long-scenario.json --json --report long.html > long.json
