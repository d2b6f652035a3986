// Signed Secure Boot variable updates as efitools writes them
// (cert-to-efi-sig-list, hash-to-efi-sig-list, sign-efi-sig-list), and ones
// signed by openssl over bytes a test chose, completed by sign-efi-sig-list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Peers.h"

namespace fwsim_verify {

inline constexpr const char *kSignTime = "2024-01-02 03:04:05";
inline constexpr const char *kOwnerGuid = "11111111-2222-3333-4444-555555555555";

// cert-to-efi-sig-list of the signer's certificate; the .esl's path.
std::string CertEsl(const Signer &signer);
// hash-to-efi-sig-list of an EFI file (its Authenticode SHA-256); the .esl's path.
std::string HashEsl(const std::string &efiFile);
// Signature lists concatenated into one file; its path.
std::string JoinFiles(const std::string &name, const std::vector<std::string> &files);

struct SignedUpdate {
  std::string variable = "db";  // as sign-efi-sig-list names it
  std::string esl;
  const Signer *signer = nullptr;
  bool append = false;
};
// sign-efi-sig-list -t kSignTime; the .auth's path ("" when it failed).
std::string SignEfiSigList(const SignedUpdate &update);

// The same update signed by openssl cms over bundle (sign-efi-sig-list -o's
// output, changed by the test), completed with sign-efi-sig-list -i: the
// signature keeps its ContentInfo. "" when a tool failed.
std::string SignBundle(const SignedUpdate &update, const std::function<void(Bytes &bundle)> &change);

}  // namespace fwsim_verify
