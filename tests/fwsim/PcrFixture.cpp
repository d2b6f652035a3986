#include "PcrFixture.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "support/FwsimRun.h"
#include "support/PeImageBuilder.h"

namespace pcr_test {
namespace {

namespace fs = std::filesystem;

uint32_t Get32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes &b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Dir() {
  static const std::string dir = [] {
    std::string t = (fs::temp_directory_path() / "fwsim_pcr_XXXXXX").string();
    return std::string(mkdtemp(t.data()));
  }();
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup;
  return dir;
}

const char kOwner[] = "5a8e5f1c-3b7d-4c2e-9f10-6d4b2a1c0e37";

// A self-signed certificate and its key: the key's path; the certificate beside it (.crt).
std::string Certificate(const std::string &name) {
  const std::string base = Dir() + "/" + name;
  if (!Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=pcr-test-" + name + " -keyout " + base +
           ".key -out " + base + ".crt"))
    throw std::runtime_error("openssl could not make " + name);
  return base + ".key";
}

std::string Esl(const std::string &name) {
  const std::string base = Dir() + "/" + name;
  if (!Run(std::string("cert-to-efi-sig-list -g ") + kOwner + " " + base + ".crt " + base + ".esl"))
    throw std::runtime_error("cert-to-efi-sig-list failed for " + name);
  return base + ".esl";
}

// An application (subsystem 10) of about size bytes, signed by sbsign with name's key.
std::string SignedApplication(const std::string &file, uint32_t size, uint8_t fill, const std::string &signer) {
  Bytes image = test_support::PeImageBuilder().AddSection(size - 0x400, fill).Build();
  image[0x80 + 24 + 68] = 10;  // the builder's PE header is at 0x80; Subsystem is 68 into the optional header
  image[0x80 + 24 + 69] = 0;
  const std::string unsignedPath = WriteFile(Dir() + "/" + file + ".unsigned", image);
  const std::string base = Dir() + "/" + signer;
  const std::string out = Dir() + "/" + file;
  if (!Run("sbsign --key " + base + ".key --cert " + base + ".crt --output " + out + " " + unsignedPath))
    throw std::runtime_error("sbsign failed for " + file);
  return out;
}

Machine Make() {
  Machine m;
  m.dir = Dir();
  for (const char *name : {"pk", "kek", "signer", "other"}) Certificate(name);
  m.pk = Esl("pk");
  m.kek = Esl("kek");
  m.kekKey = m.dir + "/kek.key";
  m.kekCert = m.dir + "/kek.crt";
  Bytes db = ReadFile(Esl("other"));
  const Bytes signer = ReadFile(Esl("signer"));
  db.insert(db.end(), signer.begin(), signer.end());
  m.db = WriteFile(m.dir + "/db.esl", db);
  const std::vector<Bytes> entries = Entries(db);
  m.otherEntry = entries.at(0);
  m.signerEntry = entries.at(1);
  const Bytes owner = FromHex("1c5f8e5a7d3b2e4c9f106d4b2a1c0e37");
  for (int i = 0; i < 200; ++i) {
    Bytes entry = owner;
    const std::string seed = "revoked image " + std::to_string(i);
    const Bytes digest = Hash("sha256", Bytes(seed.begin(), seed.end()));
    entry.insert(entry.end(), digest.begin(), digest.end());
    m.dbxEntries.push_back(entry);
  }
  m.dbxBytes = SignatureList(kCertSha256, m.dbxEntries);
  m.dbx = WriteFile(m.dir + "/dbx.esl", m.dbxBytes);
  m.chain = {SignedApplication("shimx64.efi", 1u << 20, 0x51, "signer"),
             SignedApplication("grubx64.efi", 5u << 19, 0x52, "signer"),
             SignedApplication("vmlinuz.efi", 12u << 20, 0x53, "other")};
  return m;
}

}  // namespace

const Bytes kGlobalVariable = FromHex("61dfe48bca93d211aa0d00e098032b8c");
const Bytes kImageSecurityDatabase = FromHex("cbb219d73a3d9645a3bcdad00e67656f");
const Bytes kCertSha256 = FromHex("2616c4c14c509240aca941f936934328");

bool HaveTool(const std::string &name) { return Run("command -v " + name); }

std::string MissingTool() {
  for (const char *tool : {"openssl", "sbsign", "cert-to-efi-sig-list", "sign-efi-sig-list"})
    if (!HaveTool(tool)) return tool;
  return "";
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Bytes Hash(const std::string &bank, const Bytes &bytes) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_get_digestbyname(bank.c_str()), nullptr);
  out.resize(size);
  return out;
}

Bytes Extend(const std::string &bank, const Bytes &old, const Bytes &digest) {
  Bytes in = old;
  in.insert(in.end(), digest.begin(), digest.end());
  return Hash(bank, in);
}

Bytes Replay(const std::string &bank, const std::vector<Bytes> &digests) {
  Bytes pcr(bank == "sha256" ? 32 : 48, 0);
  for (const Bytes &d : digests) pcr = Extend(bank, pcr, d);
  return pcr;
}

Bytes VariableData(const Bytes &vendor, const std::string &name, const Bytes &data) {
  Bytes out = vendor;
  Put64(out, name.size());
  Put64(out, data.size());
  for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes SignatureList(const Bytes &type, const std::vector<Bytes> &entries) {
  Bytes out = type;
  size_t body = 0;
  for (const Bytes &e : entries) body += e.size();
  Put32(out, static_cast<uint32_t>(28 + body));
  Put32(out, 0);
  Put32(out, entries.empty() ? 0 : static_cast<uint32_t>(entries[0].size()));
  for (const Bytes &e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

std::vector<Bytes> Entries(const Bytes &lists) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + 28 <= lists.size();) {
    const uint32_t listSize = Get32(lists, at + 16), header = Get32(lists, at + 20), size = Get32(lists, at + 24);
    for (size_t e = at + 28 + header; size != 0 && e + size <= at + listSize; e += size)
      out.emplace_back(lists.begin() + static_cast<ptrdiff_t>(e), lists.begin() + static_cast<ptrdiff_t>(e + size));
    at += listSize;
  }
  return out;
}

const Machine &TheMachine() {
  static const Machine machine = Make();
  return machine;
}

std::string DbxAuth(const std::string &name, const Bytes &lists, bool append) {
  const Machine &m = TheMachine();
  const std::string esl = WriteFile(m.dir + "/" + name + ".esl", lists);
  const std::string auth = m.dir + "/" + name + ".auth";
  if (!Run(std::string("sign-efi-sig-list ") + (append ? "-a " : "") + "-k " + m.kekKey + " -c " + m.kekCert + " dbx " +
           esl + " " + auth))
    throw std::runtime_error("sign-efi-sig-list failed for " + name);
  return auth;
}

Bytes ExpectedPcr7(const std::string &bank, const Policy &policy, const std::vector<Bytes> &authorities) {
  const auto measured = [&](const Bytes &vendor, const char *name, const std::optional<Bytes> &data) {
    return Hash(bank, VariableData(vendor, name, data.value_or(Bytes{})));
  };
  std::vector<Bytes> digests = {
      measured(kGlobalVariable, "SecureBoot", policy.secureBoot),
      measured(kGlobalVariable, "PK", policy.pk),
      measured(kGlobalVariable, "KEK", policy.kek),
      measured(kImageSecurityDatabase, "db", policy.db),
      measured(kImageSecurityDatabase, "dbx", policy.dbx),
      Hash(bank, Bytes(4, 0)),
  };
  for (const Bytes &a : authorities) digests.push_back(Hash(bank, VariableData(kImageSecurityDatabase, "db", a)));
  return Replay(bank, digests);
}

Bytes ExpectedPcr7(const std::string &bank, const Bytes &dbx, const std::vector<Bytes> &authorities) {
  const Machine &m = TheMachine();
  return ExpectedPcr7(bank, Policy{Bytes{1}, ReadFile(m.pk), ReadFile(m.kek), ReadFile(m.db), dbx}, authorities);
}

Bytes ExpectedPcr4(const std::string &bank, const std::vector<std::string> &files) {
  std::vector<Bytes> digests = {Hash(bank, Bytes(4, 0))};
  for (const std::string &f : files) digests.push_back(test_support::AuthenticodeDigest(ReadFile(f), bank));
  return Replay(bank, digests);
}

nlohmann::json Predict(const std::vector<std::string> &extra, int *exitCode, const std::vector<std::string> &chain) {
  const Machine &m = TheMachine();
  std::vector<std::string> args = {"pcr", "predict", "--json", "--pk",  m.pk, "--kek",
                                   m.kek, "--db",    m.db,     "--dbx", m.dbx};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::vector<std::string> &files = chain.empty() ? m.chain : chain;
  args.insert(args.end(), files.begin(), files.end());
  const fwtest::FwsimRun run = fwtest::RunFwsim(args);
  if (exitCode != nullptr) *exitCode = run.exitCode;
  EXPECT_TRUE(run.exitCode == 0 || exitCode != nullptr) << run.err;
  return run.Json();
}

}  // namespace pcr_test
