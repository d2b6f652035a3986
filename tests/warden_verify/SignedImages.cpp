/*
 * Makes test signers and signed images by running the openssl, sbsign and osslsigncode command
 * lines on files in one temporary directory. SelfSigned creates a key and certificate on first use
 * of a name and caches them for the life of the process; SignWith writes the image out, signs it
 * with those files and reads the result back. Tool output is discarded, so a failure shows only as
 * empty bytes.
 */
#include "SignedImages.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace warden_verify {
namespace {

namespace fs = std::filesystem;

const fs::path &Dir() {
  static const fs::path dir = [] {
    // mkdtemp overwrites the X characters in place, so it needs this mutable string and not a
    // temporary path's buffer.
    std::string t = (fs::temp_directory_path() / "warden_verify_XXXXXX").string();
    return fs::path(mkdtemp(t.data()));
  }();
  return dir;
}

std::vector<uint8_t> ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path &p, const std::vector<uint8_t> &b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

const Signer &SelfSigned(const std::string &name) {
  // Map nodes do not move, so references handed out earlier stay valid as names are added.
  static std::map<std::string, Signer> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  Signer s{(Dir() / (name + ".key")).string(), (Dir() / (name + ".pem")).string(), {}};
  const std::string der = (Dir() / (name + ".der")).string();
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout " + s.key + " -out " + s.cert);
  Run("openssl x509 -in " + s.cert + " -outform DER -out " + der);
  s.der = ReadFile(der);
  return made.emplace(name, std::move(s)).first->second;
}

std::vector<uint8_t> SignWith(const std::string &tool, const Signer &signer, const std::vector<uint8_t> &file) {
  static int n = 0;
  const fs::path in = Dir() / ("in" + std::to_string(n) + ".efi");
  // The counter advances only here, after both names have used it, so each call gets its own
  // matching pair.
  const fs::path out = Dir() / ("out" + std::to_string(n++) + ".efi");
  WriteFile(in, file);
  const std::string command =
      tool == "sbsign" ? "sbsign --key " + signer.key + " --cert " + signer.cert + " --output " + out.string() + " " + in.string()
                       : "osslsigncode sign -h sha256 -key " + signer.key + " -certs " + signer.cert + " -in " + in.string() +
                             " -out " + out.string();
  if (!Run(command)) return {};
  return ReadFile(out);
}

}  // namespace warden_verify
