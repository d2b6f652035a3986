// The index write of the standard bank also sets the NMI mask, so the mask
// is read back first; port 0x70 reads back only while the platform register
// allows it.
#include "flashwright/flash/Cmos.h"

#include "kit/Hw.h"

static UINT8 ReadNmiMask() {
  UINT32 Register = MmioRead32(PLATFORM_RTC_CONFIG_REGISTER);
  MmioWrite32(PLATFORM_RTC_CONFIG_REGISTER, Register | PLATFORM_RTC_INDEX_READABLE);
  UINT8 Index = IoRead8(CMOS_STANDARD_INDEX_PORT);
  Register = MmioRead32(PLATFORM_RTC_CONFIG_REGISTER);
  MmioWrite32(PLATFORM_RTC_CONFIG_REGISTER, Register & ~PLATFORM_RTC_INDEX_READABLE);
  return static_cast<UINT8>(Index & CMOS_NMI_MASK);
}

VOID CmosWrite(UINT8 Index, UINT8 Value) {
  BOOLEAN InterruptsWereEnabled = SaveAndDisableInterrupts();
  UINT16 IndexPort = CMOS_UPPER_INDEX_PORT;
  UINT16 DataPort = CMOS_UPPER_DATA_PORT;
  UINT8 Kept = 0;
  if (Index < 0x80) {
    IndexPort = CMOS_STANDARD_INDEX_PORT;
    DataPort = CMOS_STANDARD_DATA_PORT;
    Kept = ReadNmiMask();
  }
  IoWrite8(IndexPort, static_cast<UINT8>(Kept | (Index & 0x7F)));
  IoWrite8(DataPort, Value);
  if (InterruptsWereEnabled) SetInterruptState(TRUE);
}
