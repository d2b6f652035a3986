#include "Peers.h"
#include "support/Capture.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace fwsim_verify {
namespace {

namespace fs = std::filesystem;

// Keeps the shell from splitting or expanding a path; s must not contain a single quote itself.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

Signer Make(const std::string &name, const Signer *ca) {
  Signer s{name, Path(name + ".key"), Path(name + ".pem"), Path(name + ".der"), ca ? ca->cert : ""};
  if (ca == nullptr) {
    RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name +
            " -addext basicConstraints=critical,CA:TRUE -keyout " + s.key + " -out " + s.cert);
  } else {
    const std::string csr = Path(name + ".csr");
    RunTool("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + s.key + " -out " + csr);
    RunTool("openssl x509 -req -days 1 -in " + csr + " -CA " + ca->cert + " -CAkey " + ca->key +
            " -set_serial 7 -out " + s.cert);
  }
  RunTool("openssl x509 -in " + s.cert + " -outform DER -out " + s.der);
  return s;
}

std::map<std::string, Signer> &Made() {
  // References into a std::map survive later insertions, so a Signer handed out stays valid while
  // others are made.
  static std::map<std::string, Signer> made;
  return made;
}

// pesign signs from an NSS database holding the signer's key (and its CA).
std::string NssFor(const Signer &signer) {
  const std::string db = Path("nss-" + signer.name);
  if (fs::exists(db)) return db;
  fs::create_directory(db);
  const std::string p12 = Path(signer.name + ".p12");
  RunTool("openssl pkcs12 -export -out " + p12 + " -inkey " + signer.key + " -in " + signer.cert + " -name " +
          signer.name + " -passout pass:");
  RunTool("certutil -N -d " + db + " --empty-password");
  RunTool("pk12util -i " + p12 + " -d " + db + " -W ''");
  if (!signer.issuer.empty()) RunTool("certutil -A -d " + db + " -n ca -t CT,CT,CT -i " + signer.issuer);
  return db;
}

// Shared by SignWith() and AddSignature(), so repeated signing never reuses an output name.
int counter = 0;

}  // namespace

std::string Dir() {
  // Removed when the test binary exits.
  static const fwtest::TempDir dir("fwsim_verify");
  return dir.path;
}

std::string Path(const std::string &file) { return Dir() + "/" + file; }

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string WriteFile(const std::string &file, const Bytes &bytes) {
  const std::string path = Path(file);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

int RunTool(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Capture(const std::string &command) { return fwtest::CaptureCommand(command + " 2>/dev/null"); }

const Signer &SelfSigned(const std::string &name) {
  auto it = Made().find(name);
  if (it == Made().end()) it = Made().emplace(name, Make(name, nullptr)).first;
  return it->second;
}

const Signer &IssuedBy(const std::string &name, const Signer &ca) {
  // The name alone is the key, shared with SelfSigned(), so a name must not be used for two
  // different signers.
  auto it = Made().find(name);
  if (it == Made().end()) it = Made().emplace(name, Make(name, &ca)).first;
  return it->second;
}

std::string SignWith(const std::string &tool, const Signer &signer, const std::string &in) {
  const std::string out = Path("signed" + std::to_string(counter++) + "-" + tool + ".efi");
  std::string command;
  if (tool == "sbsign") {
    command = "sbsign --key " + signer.key + " --cert " + signer.cert + " --output " + out + " " + Quote(in);
  } else if (tool == "osslsigncode") {
    command = "osslsigncode sign -h sha256 -key " + signer.key + " -certs " + signer.cert + " -in " + Quote(in) +
              " -out " + out;
  } else {
    command = "pesign -n " + NssFor(signer) + " -c " + signer.name + " -s -i " + Quote(in) + " -o " + out;
  }
  return RunTool(command) == 0 ? out : "";
}

std::string AddSignature(const Signer &signer, const std::string &unsigned_, const std::string &signed_) {
  const std::string sig = Path("detached" + std::to_string(counter++) + ".sig");
  const std::string out = Path("double" + std::to_string(counter++) + ".efi");
  if (RunTool("sbsign --key " + signer.key + " --cert " + signer.cert + " --detached --output " + sig + " " +
              Quote(unsigned_)) != 0)
    return "";
  fs::copy_file(signed_, out);
  return RunTool("sbattach --attach " + sig + " " + out) == 0 ? out : "";
}

const Signer &TimestampAuthority(const std::string &name) {
  auto it = Made().find(name);
  if (it != Made().end()) return it->second;
  Signer s{name, Path(name + ".key"), Path(name + ".pem"), Path(name + ".der"), ""};
  RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name +
          " -addext basicConstraints=critical,CA:FALSE -addext extendedKeyUsage=critical,timeStamping"
          " -addext keyUsage=critical,digitalSignature -keyout " +
          s.key + " -out " + s.cert);
  RunTool("openssl x509 -in " + s.cert + " -outform DER -out " + s.der);
  return Made().emplace(name, s).first->second;
}

std::string SignTimestamped(const Signer &signer, const Signer &tsa, const std::string &in, int64_t unixTime) {
  const std::string out = Path("signed" + std::to_string(counter++) + "-timestamped.efi");
  const std::string command = "osslsigncode sign -h sha256 -key " + signer.key + " -certs " + signer.cert +
                              " -TSA-certs " + tsa.cert + " -TSA-key " + tsa.key + " -TSA-time " +
                              std::to_string(unixTime) + " -in " + Quote(in) + " -out " + out;
  return RunTool(command) == 0 ? out : "";
}

Bytes TbsSha256(const Signer &signer) {
  const std::string tbs = Path(signer.name + ".tbs");
  // The certificate is a SEQUENCE whose first element, at offset 4, is the TBS part.
  if (RunTool("openssl asn1parse -in " + signer.cert + " -strparse 4 -noout -out " + tbs) != 0) return {};
  const std::string hash = Path(signer.name + ".tbs.sha256");
  if (RunTool("openssl dgst -sha256 -binary -out " + hash + " " + tbs) != 0) return {};
  return ReadFile(hash);
}

std::string PesignHash(const std::string &file) {
  const std::string line = Capture("pesign -h -i " + Quote(file));
  const size_t at = line.find("hash: ");
  // "hash: " is 6 characters long. For "hash: ab12\n", at is 0 and the line end is at 10, so 10 -
  // 0 - 6 = 4 characters are taken.
  return at == std::string::npos ? "" : line.substr(at + 6, line.find_first_of("\r\n", at) - at - 6);
}

}  // namespace fwsim_verify
