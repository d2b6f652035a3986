// Configuration-table lookup in the system table.
#pragma once
#include "uefi/Base.h"

// The table registered under Guid, or NULL.
VOID *FindConfigurationTable(const EFI_GUID *Guid);
