#include "AuthPeers.h"

#include <functional>

namespace fwsim_verify {
namespace {

int counter = 0;

std::string Next(const std::string &what) { return Path(what + std::to_string(counter++)); }

std::string SignFlags(const SignedUpdate &u) { return std::string(u.append ? "-a " : "") + "-t '" + kSignTime + "' "; }

}  // namespace

std::string CertEsl(const Signer &signer) {
  const std::string out = Next(signer.name + "-") + ".esl";
  return RunTool(std::string("cert-to-efi-sig-list -g ") + kOwnerGuid + " " + signer.cert + " " + out) == 0 ? out : "";
}

std::string HashEsl(const std::string &efiFile) {
  const std::string out = Next("hash-") + ".esl";
  return RunTool("hash-to-efi-sig-list '" + efiFile + "' " + out) == 0 ? out : "";
}

std::string JoinFiles(const std::string &name, const std::vector<std::string> &files) {
  Bytes all;
  for (const std::string &f : files) {
    const Bytes b = ReadFile(f);
    all.insert(all.end(), b.begin(), b.end());
  }
  return WriteFile(name, all);
}

std::string SignEfiSigList(const SignedUpdate &u) {
  const std::string out = Next(u.variable + "-update-") + ".auth";
  const std::string command = "sign-efi-sig-list " + SignFlags(u) + "-k " + u.signer->key + " -c " + u.signer->cert +
                              " " + u.variable + " " + u.esl + " " + out;
  return RunTool(command) == 0 ? out : "";
}

std::string SignBundle(const SignedUpdate &u, const std::function<void(Bytes &bundle)> &change) {
  const std::string bundle = Next(u.variable + "-bundle-");
  if (RunTool("sign-efi-sig-list -o " + SignFlags(u) + u.variable + " " + u.esl + " " + bundle) != 0) return "";
  Bytes bytes = ReadFile(bundle);
  change(bytes);
  const std::string changed = WriteFile(bundle.substr(Dir().size() + 1) + ".changed", bytes);
  const std::string signature = bundle + ".p7";
  if (RunTool("openssl cms -sign -binary -noattr -md sha256 -in " + changed + " -signer " + u.signer->cert +
              " -inkey " + u.signer->key + " -outform DER -out " + signature) != 0)
    return "";
  const std::string out = bundle + ".auth";
  return RunTool("sign-efi-sig-list " + SignFlags(u) + "-i " + signature + " " + u.variable + " " + u.esl + " " +
                 out) == 0
             ? out
             : "";
}

}  // namespace fwsim_verify
