// The parts of fwsim boot's report beyond the steps: what measured boot left
// (each measurement and PCRs 0 to 7) and what Secure Boot verification left
// (the image execution information table and VERIFIED_CERT_LOCATION).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ExecutionInfoTable.h"
#include "Output.h"
#include "platform/scenario/BootReplay.h"

namespace fwsim {

// Read from the platform before it goes (ReplayOptions::inspect).
struct SecureBootView {
  bool tablePresent = false;
  std::vector<ExecutionRecord> records;
  struct CertLocation {
    uint32_t offset, size;
    std::string where;    // "db list 0 entry 1", or why the offset names no entry
    std::string subject;  // of the certificate there, when it is one
  };
  std::optional<CertLocation> certLocation;
};
SecureBootView ReadSecureBootView(platform::Platform &platform, const platform::dxe::Scenario &scenario);

void PrintMeasured(const platform::dxe::MeasuredBootResult &m);
void PrintSecureBoot(const SecureBootView &view);

// {"pcr","event_type","sha256","sha384","name"}
Json MeasurementJson(const platform::dxe::Measurement &m);
// "hex" of a PCR's bank value.
std::string DigestHex(const platform::dxe::Sha256Digest &d);
std::string DigestHex(const platform::dxe::Sha384Digest &d);

// "measurements", "pcrs", "tpm" and "measurement_notes" members.
void AddMeasuredJson(Json &out, const platform::dxe::MeasuredBootResult &m);
// "execution_info" and "verified_cert_location" members.
void AddSecureBootJson(Json &out, const SecureBootView &view);

}  // namespace fwsim
