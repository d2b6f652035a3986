// A machine's Secure Boot variables and a boot chain made by tools no one
// here wrote (openssl, efitools' cert-to-efi-sig-list and sign-efi-sig-list,
// sbsign), once per test process, and the TCG PC Client measurements of
// them computed here from the files with OpenSSL, apart from the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TpmYaml.h"

namespace pcr_test {

using Bytes = std::vector<uint8_t>;

bool HaveTool(const std::string &name);
// The tools the fixture needs, or the first one missing ("" when all are there).
std::string MissingTool();

Bytes ReadFile(const std::string &path);
std::string WriteFile(const std::string &path, const Bytes &bytes);
Bytes FromHex(const std::string &hex);
std::string Lower(std::string s);

// The hash ("sha256", "sha384") of bytes; a TPM extend, new = H(old || digest).
Bytes Hash(const std::string &bank, const Bytes &bytes);
Bytes Extend(const std::string &bank, const Bytes &old, const Bytes &digest);
// PCR from zero extended by each digest in turn.
Bytes Replay(const std::string &bank, const std::vector<Bytes> &digests);

// GUIDs as their bytes lie in memory.
extern const Bytes kGlobalVariable, kImageSecurityDatabase, kCertSha256;
// UEFI_VARIABLE_DATA: VariableName, UnicodeNameLength (characters) and
// VariableDataLength (UINT64 each), the name in UTF-16 without terminator, the data.
Bytes VariableData(const Bytes &vendor, const std::string &name, const Bytes &data);
// One EFI_SIGNATURE_LIST of type holding the entries (each owner GUID + data), no header.
Bytes SignatureList(const Bytes &type, const std::vector<Bytes> &entries);
// The EFI_SIGNATURE_DATA entries of a variable's lists, in order.
std::vector<Bytes> Entries(const Bytes &lists);

struct Machine {
  std::string dir;
  std::string pk, kek, db, dbx;  // variable files (.esl)
  Bytes dbxBytes;
  std::vector<Bytes> dbxEntries;  // 200 SHA-256 entries
  Bytes signerEntry, otherEntry;  // the two db entries (EFI_SIGNATURE_DATA)
  std::string kekKey, kekCert;
  std::vector<std::string> chain;  // three signed applications: two by the signer, the last by the other
};
// Made once per process: PK, KEK, a db of two certificates (another's, then
// the signer's), a dbx of 200 SHA-256 digests, and a chain of three
// applications of 1 MiB, 2.5 MiB and 12 MiB.
const Machine &TheMachine();

// An .auth that sign-efi-sig-list made with the KEK for dbx (append: -a).
std::string DbxAuth(const std::string &name, const Bytes &lists, bool append);

// The variables as a machine holds them; nullopt for an absent one.
struct Policy {
  std::optional<Bytes> secureBoot, pk, kek, db, dbx;
};
// PCR 7 after ready-to-boot, as the TCG PC Client profile has the firmware
// measure it: SecureBoot, PK, KEK, db and dbx (an absent one with no data),
// the separator, then the authorities.
Bytes ExpectedPcr7(const std::string &bank, const Policy &policy, const std::vector<Bytes> &authorities);
// The same for TheMachine() (SecureBoot 1, its PK, KEK and db) with dbx.
Bytes ExpectedPcr7(const std::string &bank, const Bytes &dbx, const std::vector<Bytes> &authorities);
// PCR 4: the separator, then the Authenticode digest of each file.
Bytes ExpectedPcr4(const std::string &bank, const std::vector<std::string> &files);

using fwtest::YamlPcrs;

// `fwsim pcr predict --json` on TheMachine() with extra arguments before the chain.
nlohmann::json Predict(const std::vector<std::string> &extra, int *exitCode = nullptr,
                       const std::vector<std::string> &chain = {});

}  // namespace pcr_test
