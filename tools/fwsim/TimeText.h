// Times as the tool shows them, and a dbx revocation time read the way the
// firmware reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fwsim {

// "2019-12-31 23:59:59 UTC", for people.
std::string TimeText(int64_t seconds);
// "2019-12-31T23:59:59Z", in JSON.
std::string TimeJson(int64_t seconds);

// An EFI_TIME (Year, Month, Day, Hour, Minute, Second at its start) in
// seconds since 1970-01-01, as the firmware converts a revocation time: the
// zone is ignored and the day is not checked against its month; nullopt for
// a time the firmware refuses (before 1970, a month past 12, ...). The
// firmware takes both a refused time and 0 as "revoked at any time".
std::optional<uint64_t> EfiTimeSeconds(std::span<const uint8_t> efiTime);

}  // namespace fwsim
