#include "AuthenticatedFiles.h"

#include "CertificateText.h"
#include "Command.h"
#include "InputFile.h"
#include "TimeText.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

namespace dxe = platform::dxe;
using dxe::SignedVariable;

// The option that gives the keys signing a write of the variable, and those keys.
const char *SignerOption(SignedVariable v) {
  return v == SignedVariable::Pk || v == SignedVariable::Kek ? "--pk" : "--kek";
}

const std::vector<TrustedKey> &SignersOf(SignedVariable v, const SigningKeys &keys) {
  return v == SignedVariable::Pk || v == SignedVariable::Kek ? keys.pk : keys.kek;
}

std::string KeyText(const TrustedKey &k) {
  std::string text = k.option + " " + k.file;
  if (!k.onlyOne) text += " list " + std::to_string(k.list) + " entry " + std::to_string(k.entry);
  const std::string subject = CertificateSubject(k.der.data(), k.der.size());
  return text + " (certificate \"" + subject + "\")";
}

Json KeyJson(const TrustedKey &k) {
  return Json{{"option", k.option},
              {"file", k.file},
              {"list", k.list},
              {"entry", k.entry},
              {"subject", CertificateSubject(k.der.data(), k.der.size())}};
}

Json TimestampJson(const EFI_TIME &t) {
  const auto seconds = EfiTimeSeconds({reinterpret_cast<const uint8_t *>(&t), sizeof t});
  return seconds ? Json(TimeJson(static_cast<int64_t>(*seconds))) : Json(nullptr);
}

std::string TimestampText(const EFI_TIME &t) {
  const auto seconds = EfiTimeSeconds({reinterpret_cast<const uint8_t *>(&t), sizeof t});
  if (seconds) return TimeText(static_cast<int64_t>(*seconds));
  // sign-efi-sig-list -a without -t writes no time at all.
  if (t.Year == 0 && t.Month == 0 && t.Day == 0 && t.Hour == 0 && t.Minute == 0 && t.Second == 0) return "zero";
  return "year " + std::to_string(t.Year) + " month " + std::to_string(t.Month) + " day " + std::to_string(t.Day) +
         " (not a time)";
}

std::vector<TrustedKey> ReadKeys(const std::string &option, const std::string &file, std::span<const uint8_t> content) {
  std::vector<dxe::KeyCertificate> certificates;
  try {
    certificates = dxe::ReadKeyCertificates(content);
  } catch (const dxe::SecureBootFileError &e) {
    throw CommandError(kExitBadInput, option + " " + file + ": " + e.what());
  }
  std::vector<TrustedKey> keys;
  for (const auto &c : certificates) keys.push_back({option, file, c.list, c.entry, c.der, certificates.size() == 1});
  return keys;
}

std::vector<std::vector<uint8_t>> Ders(const std::vector<TrustedKey> &keys) {
  std::vector<std::vector<uint8_t>> out;
  for (const TrustedKey &k : keys) out.push_back(k.der);
  return out;
}

}  // namespace

SigningKeys LoadSigningKeys(const std::vector<std::string> &pkFiles, const std::vector<std::string> &kekFiles) {
  SigningKeys keys;
  for (const std::string &file : pkFiles) {
    const std::vector<uint8_t> content = ReadInput(file, "--pk");
    std::vector<TrustedKey> own = ReadKeys("--pk", file, content);
    if (dxe::LooksLikeAuthenticatedWrite(content)) {
      // A PK write is signed by the PK it enrols.
      SigningKeys self;
      self.pk = own;
      keys.checks.push_back(CheckAuthenticatedFile("--pk", file, content, SignedVariable::Pk, self, false).report);
    }
    keys.pk.insert(keys.pk.end(), own.begin(), own.end());
  }
  for (const std::string &file : kekFiles) {
    const std::vector<uint8_t> content = ReadInput(file, "--kek");
    std::vector<TrustedKey> own = ReadKeys("--kek", file, content);
    if (dxe::LooksLikeAuthenticatedWrite(content))
      keys.checks.push_back(CheckAuthenticatedFile("--kek", file, content, SignedVariable::Kek, keys, false).report);
    keys.kek.insert(keys.kek.end(), own.begin(), own.end());
  }
  return keys;
}

AuthenticatedFileCheck CheckAuthenticatedFile(const std::string &option, const std::string &file,
                                              std::span<const uint8_t> content, SignedVariable variable,
                                              const SigningKeys &keys, bool isUpdate) {
  AuthenticatedFileCheck check;
  const std::string label = option.empty() ? file : option + " " + file;
  try {
    check.write = dxe::ReadAuthenticatedWrite(content);
  } catch (const dxe::SecureBootFileError &e) {
    throw CommandError(kExitBadInput, label + ": " + e.what());
  }
  const std::vector<TrustedKey> &signers = SignersOf(variable, keys);
  check.checked = !signers.empty();
  const std::string name = dxe::SignedVariableText(variable);
  if (check.checked) {
    check.verdict = dxe::Authenticate(check.write, variable, Ders(signers));
    if (!check.verdict.verified) {
      std::string reason = check.verdict.reason;
      if (check.verdict.attributes) {
        reason += " (";
        for (size_t i = 0; i < signers.size(); ++i) reason += (i ? "; " : "") + KeyText(signers[i]);
        reason += ")";
      }
      throw CommandError(kExitBadInput, label + ": refused as a write of " + name + ": " + reason);
    }
  } else {
    check.verdict = dxe::ReadSignedAttributes(check.write, variable);
    if (isUpdate && !check.verdict.attributes)
      throw CommandError(kExitBadInput, label + ": cannot tell whether it appends to " + name +
                                            " or replaces it: " + check.verdict.reason);
  }
  const auto &v = check.verdict;
  check.report.json = Json{{"option", option.empty() ? Json(nullptr) : Json(option)},
                           {"file", file},
                           {"variable", name},
                           {"checked", check.checked},
                           {"verified", v.verified},
                           {"signer", v.signer.empty() ? Json(nullptr) : Json(v.signer)},
                           {"chains_to", v.anchor ? KeyJson(signers[*v.anchor]) : Json(nullptr)},
                           {"attributes", v.attributes ? Json(*v.attributes) : Json(nullptr)},
                           {"append", v.attributes ? Json(v.Append()) : Json(nullptr)},
                           {"timestamp", TimestampJson(check.write.timestamp)},
                           {"reason", check.checked ? Json(nullptr)
                                                    : Json(std::string("no ") + SignerOption(variable) +
                                                           " given: the signature was not checked")}};
  check.report.line = [&] {
    const std::string what =
        v.attributes ? (v.Append() ? "an append write of " : "a replacement of ") + name : "a write of " + name;
    const std::string when = ", timestamp " + TimestampText(check.write.timestamp);
    if (check.checked)
      return label + ": signature verified: signer \"" + v.signer + "\" chains to " + KeyText(signers[*v.anchor]) +
             "; " + what + when;
    const bool byPk = variable == SignedVariable::Pk || variable == SignedVariable::Kek;
    std::string line = label + ": signature NOT checked (no " + SignerOption(variable) + " given): whether " +
                       (byPk ? "the PK" : "a KEK") + " signed it is unknown";
    if (v.attributes)
      line += "; with its own signer's certificate (\"" + v.signer + "\") it verifies as " + what + when;
    else
      line += "; it does not verify even with its own signer's certificate: " + v.reason;
    return line;
  }();
  return check;
}

Json ChecksJson(const std::vector<CheckReport> &reports) {
  Json out = Json::array();
  for (const CheckReport &r : reports) out.push_back(r.json);
  return out;
}

}  // namespace fwsim
