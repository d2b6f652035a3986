#include "platform/measure/MeasurementEventLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform::dxe {
namespace {

constexpr uint16_t kAlgSha256 = 0x000B;
constexpr uint16_t kAlgSha384 = 0x000C;

void Put8(std::vector<uint8_t> &out, uint8_t v) { out.push_back(v); }
void Put16(std::vector<uint8_t> &out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <typename C>
void PutBytes(std::vector<uint8_t> &out, const C &bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// TCG_EfiSpecIDEventStruct: PC Client platform class, specification 2.0
// errata 0, UINTN of 64 bits, the two banks, no vendor data.
std::vector<uint8_t> SpecIdEvent() {
  std::vector<uint8_t> e;
  static const char kSignature[16] = "Spec ID Event03";
  e.insert(e.end(), kSignature, kSignature + sizeof kSignature);
  Put32(e, 0);  // platformClass
  Put8(e, 0);   // specVersionMinor
  Put8(e, 2);   // specVersionMajor
  Put8(e, 0);   // specErrata
  Put8(e, 2);   // uintnSize: UINT64
  Put32(e, 2);  // numberOfAlgorithms
  Put16(e, kAlgSha256);
  Put16(e, 32);
  Put16(e, kAlgSha384);
  Put16(e, 48);
  Put8(e, 0);  // vendorInfoSize
  return e;
}

}  // namespace

std::string EventTypeName(uint32_t type) {
  switch (type) {
    case EV_NO_ACTION: return "EV_NO_ACTION";
    case EV_SEPARATOR: return "EV_SEPARATOR";
    case EV_EFI_VARIABLE_DRIVER_CONFIG: return "EV_EFI_VARIABLE_DRIVER_CONFIG";
    case EV_EFI_BOOT_SERVICES_APPLICATION: return "EV_EFI_BOOT_SERVICES_APPLICATION";
    case EV_EFI_BOOT_SERVICES_DRIVER: return "EV_EFI_BOOT_SERVICES_DRIVER";
    case EV_EFI_RUNTIME_SERVICES_DRIVER: return "EV_EFI_RUNTIME_SERVICES_DRIVER";
    case EV_EFI_GPT_EVENT: return "EV_EFI_GPT_EVENT";
    case EV_EFI_VARIABLE_AUTHORITY: return "EV_EFI_VARIABLE_AUTHORITY";
  }
  return "EV_UNKNOWN";
}

std::vector<uint8_t> EventLog::Bytes() const {
  std::vector<uint8_t> out;
  // TCG_PCR_EVENT in the SHA-1 format: PCR 0, EV_NO_ACTION, a zero digest.
  const std::vector<uint8_t> specId = SpecIdEvent();
  Put32(out, 0);
  Put32(out, EV_NO_ACTION);
  out.insert(out.end(), 20, 0);
  Put32(out, static_cast<uint32_t>(specId.size()));
  PutBytes(out, specId);
  for (const LoggedEvent &e : events_) {
    Put32(out, e.pcr);
    Put32(out, e.type);
    Put32(out, 2);  // TPML_DIGEST_VALUES.count
    Put16(out, kAlgSha256);
    PutBytes(out, e.sha256);
    Put16(out, kAlgSha384);
    PutBytes(out, e.sha384);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    PutBytes(out, e.data);
  }
  return out;
}

bool EventLog::WriteFile(const std::string &path, std::string *error) const {
  const std::vector<uint8_t> bytes = Bytes();
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      *error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    *error = "cannot rename " + temporary + " to " + path + ": " + ec.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform::dxe
