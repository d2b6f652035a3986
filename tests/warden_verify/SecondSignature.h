// A second Authenticode signature appended to a signed image's certificate
// table: sbsign makes it detached over the unsigned image, sbattach adds it.
#pragma once

#include <vector>

#include "SignedImages.h"

namespace warden_verify {

// signedImage with a second entry by signer over unsignedImage; empty when a
// tool failed.
std::vector<uint8_t> AddSecondSignature(const Signer &signer, const std::vector<uint8_t> &unsignedImage,
                                        const std::vector<uint8_t> &signedImage);

}  // namespace warden_verify
