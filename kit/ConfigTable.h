// Configuration-table lookup in the system table the entry glue recorded.
#pragma once
#include "uefi/Base.h"

// The table registered under Guid, or NULL.
VOID *FindConfigurationTable(const EFI_GUID *Guid);
