// The two security architecture protocols through which the core asks about
// every image it starts and every device path it connects.
#pragma once
#include "uefi/Base.h"

// Installs Security2 and then Security on SecurityHandle with one call.
VOID InstallSecurityProtocols();
