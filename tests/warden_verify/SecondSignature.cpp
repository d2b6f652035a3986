#include "SecondSignature.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TempDir.h"

namespace warden_verify {
namespace {

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::vector<uint8_t> AddSecondSignature(const Signer &signer, const std::vector<uint8_t> &unsignedImage,
                                        const std::vector<uint8_t> &signedImage) {
  const fwtest::TempDir dir("warden-second-signature");
  if (dir.path.empty()) return {};
  const std::string plain = dir.path + "/plain.efi", signature = dir.path + "/second.p7", out = dir.path + "/twice.efi";
  WriteFile(plain, unsignedImage);
  WriteFile(out, signedImage);
  if (!Run("sbsign --key " + signer.key + " --cert " + signer.cert + " --detached --output " + signature + " " + plain))
    return {};
  if (!Run("sbattach --attach " + signature + " " + out)) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace warden_verify
