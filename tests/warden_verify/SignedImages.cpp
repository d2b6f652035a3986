#include "SignedImages.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "DerEdit.h"
#include "support/TempDir.h"

namespace warden_verify {
namespace {

namespace fs = std::filesystem;

const fs::path &Dir() {
  static const fwtest::TempDir dir("warden_verify");
  static const fs::path path(dir.path);
  return path;
}

std::vector<uint8_t> ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path &p, const std::vector<uint8_t> &b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::map<std::string, Signer> &Made() {
  static std::map<std::string, Signer> made;
  return made;
}

const char *Extensions(Role role) {
  switch (role) {
    case Role::CodeSigner:
      return "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
             "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
    case Role::Authority:
      return "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n"
             "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
    case Role::TimeStamping:
      return "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
  }
  return "";
}

std::vector<uint8_t> SignedBy(const std::string &keyFile, const std::vector<uint8_t> &data) {
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(keyFile.c_str(), "r"), fclose);
  if (!f) return {};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1)
    return {};
  std::vector<uint8_t> out(n);
  if (EVP_DigestSign(ctx.get(), out.data(), &n, data.data(), data.size()) != 1) return {};
  out.resize(n);
  return out;
}

// A PEM file that holds exactly these DER bytes (no re-encoding on the way).
void WritePem(const fs::path &p, const std::vector<uint8_t> &der) {
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(p.c_str(), "w"), fclose);
  if (f) PEM_write(f.get(), "CERTIFICATE", "", der.data(), static_cast<long>(der.size()));
}

}  // namespace

std::string TempPath(const std::string &name) { return (Dir() / name).string(); }

const Signer &SelfSigned(const std::string &name) {
  auto it = Made().find(name);
  if (it != Made().end()) return it->second;
  Signer s{(Dir() / (name + ".key")).string(), (Dir() / (name + ".pem")).string(), {}};
  const std::string der = (Dir() / (name + ".der")).string();
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout " + s.key + " -out " + s.cert);
  Run("openssl x509 -in " + s.cert + " -outform DER -out " + der);
  s.der = ReadFile(der);
  return Made().emplace(name, std::move(s)).first->second;
}

const Signer &IssuedBy(const std::string &name, const Signer &issuer, Role role) {
  auto it = Made().find(name);
  if (it != Made().end()) return it->second;
  Signer s{(Dir() / (name + ".key")).string(), (Dir() / (name + ".pem")).string(), {}};
  const fs::path base = Dir() / name;
  const std::string csr = base.string() + ".csr", ext = base.string() + ".ext", der = base.string() + ".der";
  std::ofstream(ext) << Extensions(role);
  Run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + s.key + " -out " + csr);
  Run("openssl x509 -req -days 2 -in " + csr + " -CA " + issuer.cert + " -CAkey " + issuer.key + " -CAserial " +
      base.string() + ".srl -CAcreateserial -extfile " + ext + " -out " + s.cert);
  Run("openssl x509 -in " + s.cert + " -outform DER -out " + der);
  s.der = ReadFile(der);
  return Made().emplace(name, std::move(s)).first->second;
}

std::string PemFile(const std::vector<const Signer *> &certificates) {
  static int n = 0;
  const fs::path out = Dir() / ("certs" + std::to_string(n++) + ".pem");
  std::ofstream f(out, std::ios::binary);
  for (const Signer *s : certificates) {
    std::ifstream in(s->cert, std::ios::binary);
    f << in.rdbuf();
  }
  return out.string();
}

std::vector<uint8_t> SignWith(const std::string &tool, const Signer &signer, const std::vector<uint8_t> &file) {
  if (tool != "sbsign") return Osslsign(signer, file, {});
  static int n = 0;
  const fs::path in = Dir() / ("sb-in" + std::to_string(n) + ".efi");
  const fs::path out = Dir() / ("sb-out" + std::to_string(n++) + ".efi");
  WriteFile(in, file);
  if (!Run("sbsign --key " + signer.key + " --cert " + signer.cert + " --output " + out.string() + " " + in.string()))
    return {};
  return ReadFile(out);
}

std::vector<uint8_t> Osslsign(const Signer &signer, const std::vector<uint8_t> &file, const OsslsignOptions &o) {
  static int n = 0;
  const fs::path in = Dir() / ("in" + std::to_string(n) + ".efi");
  const fs::path out = Dir() / ("out" + std::to_string(n++) + ".efi");
  WriteFile(in, file);
  std::string command =
      "osslsigncode sign -h sha256 -key " + signer.key + " -certs " + (o.certs.empty() ? signer.cert : o.certs);
  if (o.tsa != nullptr)
    command += " -TSA-certs " + o.tsaCerts + " -TSA-key " + o.tsa->key + " -TSA-time " + std::to_string(o.tsaTime);
  if (!Run(command + " -in " + in.string() + " -out " + out.string())) return {};
  return ReadFile(out);
}

std::vector<uint8_t> RawTbs(const std::vector<uint8_t> &certificate) {
  const std::vector<Der> parts = Children(certificate);
  return parts.empty() ? std::vector<uint8_t>{} : parts[0];
}

std::vector<uint8_t> ReencodedTbs(const std::vector<uint8_t> &certificate) {
  const unsigned char *p = certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                X509_free);
  unsigned char *tbs = nullptr;
  const int n = x ? i2d_re_X509_tbs(x.get(), &tbs) : -1;
  std::vector<uint8_t> out;
  if (n > 0) out.assign(tbs, tbs + n);
  OPENSSL_free(tbs);
  return out;
}

std::vector<uint8_t> Hash(const std::string &algorithm, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  const EVP_MD *md = EVP_get_digestbyname(algorithm.c_str());
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

EFI_TIME UtcTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  EFI_TIME out{};
  out.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  out.Month = static_cast<uint8_t>(tm.tm_mon + 1);
  out.Day = static_cast<uint8_t>(tm.tm_mday);
  out.Hour = static_cast<uint8_t>(tm.tm_hour);
  out.Minute = static_cast<uint8_t>(tm.tm_min);
  out.Second = static_cast<uint8_t>(tm.tm_sec);
  return out;
}

std::vector<uint8_t> CertificateHashEntry(const std::string &algorithm, const std::vector<uint8_t> &tbs,
                                          const EFI_TIME &revokedAt) {
  std::vector<uint8_t> entry = Hash(algorithm, tbs);
  const auto *when = reinterpret_cast<const uint8_t *>(&revokedAt);
  entry.insert(entry.end(), when, when + sizeof revokedAt);
  return entry;
}

Signer NonCanonical(const Signer &signer, const Signer &issuer, LongForm where) {
  const std::vector<Der> parts = Children(signer.der);
  if (parts.size() != 3) return {};
  const Der &tbs = parts[0];
  const auto header = ReadDer(tbs);
  Der rewritten;
  if (where == LongForm::TbsHeader) {
    // 30 82 hi lo becomes 30 83 00 hi lo.
    Der length(tbs.begin() + 1, tbs.begin() + static_cast<ptrdiff_t>(header->header));
    if (length[0] & 0x80) length.erase(length.begin());
    rewritten = {0x30, static_cast<uint8_t>(0x80 | (length.size() + 1)), 0x00};
    rewritten.insert(rewritten.end(), length.begin(), length.end());
    const Der content = header->Content(tbs);
    rewritten.insert(rewritten.end(), content.begin(), content.end());
  } else {
    Der content = header->Content(tbs);
    if (content.size() < 2 || content[0] != 0xA0 || content[1] != 0x03) return {};
    content[1] = 0x03;
    content.insert(content.begin() + 1, 0x81);
    rewritten = Tlv(0x30, content);
  }
  const std::vector<uint8_t> signature = SignedBy(issuer.key, rewritten);
  if (signature.empty()) return {};
  Der bits{0x00};
  bits.insert(bits.end(), signature.begin(), signature.end());
  static int n = 0;
  Signer out{signer.key, (Dir() / ("noncanonical" + std::to_string(n++) + ".pem")).string(),
             Tlv(0x30, Concat({rewritten, parts[1], Tlv(0x03, bits)}))};
  WritePem(out.cert, out.der);
  return out;
}

}  // namespace warden_verify
