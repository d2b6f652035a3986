#include "platform/measure/TpmSwtpm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace platform::dxe {
namespace {

// A listening loopback socket on port, or -1.
int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The TCTI reaches the control channel at the command port plus one: a pair
// of consecutive ports that are free now. swtpm binds them itself, so
// another process may take one meanwhile; Start then tries another pair.
bool ListenPair(int *port, int *server, int *ctrl) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int candidate = pick(random);
    const int s = Listen(candidate);
    if (s < 0) continue;
    const int c = Listen(candidate + 1);
    if (c < 0) {
      close(s);
      continue;
    }
    *port = candidate, *server = s, *ctrl = c;
    return true;
  }
  return false;
}

std::string RcText(TSS2_RC rc) { return Tss2_RC_Decode(rc); }

}  // namespace

struct SwtpmTpm::Esys {
  TSS2_TCTI_CONTEXT *tcti = nullptr;
  ESYS_CONTEXT *context = nullptr;
  ~Esys() {
    if (context != nullptr) Esys_Finalize(&context);
    if (tcti != nullptr) Tss2_TctiLdr_Finalize(&tcti);
  }
};

std::string FindSwtpm() {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/swtpm";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

SwtpmTpm::SwtpmTpm() = default;

std::unique_ptr<SwtpmTpm> SwtpmTpm::Start(std::string *why) {
  const std::string binary = FindSwtpm();
  if (binary.empty()) {
    *why = "swtpm is not installed";
    return nullptr;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<SwtpmTpm> tpm(new SwtpmTpm());
    if (tpm->Launch(binary, why) && tpm->Connect(why)) return tpm;
  }
  return nullptr;
}

bool SwtpmTpm::Launch(const std::string &binary, std::string *why) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fwsim-swtpm-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *why = std::string("no temporary state directory: ") + std::strerror(errno);
    return false;
  }
  stateDir_ = pattern;
  int server = -1, ctrl = -1;
  if (!ListenPair(&port_, &server, &ctrl)) {
    *why = "no free pair of loopback ports for swtpm";
    return false;
  }
  const std::vector<std::string> args = {binary,
                                         "socket",
                                         "--tpm2",
                                         "--tpmstate",
                                         "dir=" + stateDir_,
                                         "--server",
                                         "type=tcp,port=" + std::to_string(port_) + ",bindaddr=127.0.0.1",
                                         "--ctrl",
                                         "type=tcp,port=" + std::to_string(port_ + 1) + ",bindaddr=127.0.0.1",
                                         "--flags",
                                         "not-need-init",
                                         "--log",
                                         "file=" + stateDir_ + "/swtpm.log"};
  close(server);
  close(ctrl);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (pid_ < 0) {
    *why = std::string("cannot start swtpm: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool SwtpmTpm::Connect(std::string *why) {
  // Until swtpm listens, the first connection is refused.
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_ + 1));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (up) break;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "swtpm exited at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  esys_ = std::make_unique<Esys>();
  TSS2_RC rc = Tss2_TctiLdr_Initialize(TctiConfig().c_str(), &esys_->tcti);
  if (rc == TSS2_RC_SUCCESS) rc = Esys_Initialize(&esys_->context, esys_->tcti, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    *why = "cannot reach swtpm: " + RcText(rc);
    return false;
  }
  rc = Esys_Startup(esys_->context, TPM2_SU_CLEAR);
  if (rc != TSS2_RC_SUCCESS && rc != TPM2_RC_INITIALIZE) {
    *why = "TPM2_Startup failed: " + RcText(rc);
    return false;
  }
  return true;
}

std::string SwtpmTpm::TctiConfig() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

SwtpmTpm::~SwtpmTpm() {
  if (esys_ && esys_->context != nullptr)
    Esys_Shutdown(esys_->context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_SU_CLEAR);
  esys_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (!stateDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }
}

void SwtpmTpm::Disconnect() { esys_.reset(); }

bool SwtpmTpm::Extend(unsigned pcr, const Sha256Digest &sha256, const Sha384Digest &sha384) {
  if (!esys_) {
    error_ = "the connection to swtpm is closed";
    return false;
  }
  if (pcr >= kTpmPcrCount) {
    error_ = "PCR " + std::to_string(pcr) + " does not exist";
    return false;
  }
  TPML_DIGEST_VALUES values{};
  values.count = 2;
  values.digests[0].hashAlg = TPM2_ALG_SHA256;
  std::memcpy(values.digests[0].digest.sha256, sha256.data(), sha256.size());
  values.digests[1].hashAlg = TPM2_ALG_SHA384;
  std::memcpy(values.digests[1].digest.sha384, sha384.data(), sha384.size());
  const TSS2_RC rc =
      Esys_PCR_Extend(esys_->context, ESYS_TR_PCR0 + pcr, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &values);
  if (rc != TSS2_RC_SUCCESS) {
    error_ = "TPM2_PCR_Extend failed: " + RcText(rc);
    return false;
  }
  return true;
}

bool SwtpmTpm::Read(unsigned pcr, PcrValue *value) {
  if (!esys_) {
    error_ = "the connection to swtpm is closed";
    return false;
  }
  if (pcr >= kTpmPcrCount || value == nullptr) return false;
  TPML_PCR_SELECTION selection{};
  selection.count = 2;
  const TPMI_ALG_HASH banks[2] = {TPM2_ALG_SHA256, TPM2_ALG_SHA384};
  for (int i = 0; i < 2; ++i) {
    selection.pcrSelections[i].hash = banks[i];
    selection.pcrSelections[i].sizeofSelect = 3;
    selection.pcrSelections[i].pcrSelect[pcr / 8] = static_cast<uint8_t>(1u << (pcr % 8));
  }
  UINT32 counter = 0;
  TPML_PCR_SELECTION *out = nullptr;
  TPML_DIGEST *digests = nullptr;
  const TSS2_RC rc =
      Esys_PCR_Read(esys_->context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &selection, &counter, &out, &digests);
  if (rc != TSS2_RC_SUCCESS) {
    error_ = "TPM2_PCR_Read failed: " + RcText(rc);
    return false;
  }
  bool ok = digests != nullptr && digests->count == 2 && digests->digests[0].size == value->sha256.size() &&
            digests->digests[1].size == value->sha384.size();
  if (ok) {
    std::memcpy(value->sha256.data(), digests->digests[0].buffer, value->sha256.size());
    std::memcpy(value->sha384.data(), digests->digests[1].buffer, value->sha384.size());
  } else {
    error_ = "the TPM has no SHA-256 and SHA-384 banks for PCR " + std::to_string(pcr);
  }
  Esys_Free(out);
  Esys_Free(digests);
  return ok;
}

OpenedTpm OpenTpm(TpmChoice choice) {
  OpenedTpm opened;
  if (choice == TpmChoice::Swtpm) {
    std::string why;
    opened.tpm = SwtpmTpm::Start(&why);
    if (opened.tpm) return opened;
    opened.fallbackReason = why + "; using the built-in PCR bank";
  }
  opened.tpm = MakeModelTpm();
  return opened;
}

}  // namespace platform::dxe
