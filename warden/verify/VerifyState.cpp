#include "warden/verify/VerifyState.h"

constinit VERIFY_STATE VerifyState = {};

constinit const DIGEST_ALGORITHM DigestAlgorithmTable[DIGEST_ALGORITHM_COUNT] = {
    {20, &gEfiHashAlgorithmSha1Guid, &gEfiCertSha1Guid},
    {32, &gEfiHashAlgorithmSha256Guid, &gEfiCertSha256Guid},
    {48, &gEfiHashAlgorithmSha384Guid, &gEfiCertSha384Guid},
    {64, &gEfiHashAlgorithmSha512Guid, &gEfiCertSha512Guid},
};
