// Publishing where in db the certificate that verified the last image lies.
#pragma once
#include "uefi/Base.h"

// Installs the table on first use, then overwrites it in place; clears
// VerifyState's match either way.
VOID PublishVerifiedCertLocation();
