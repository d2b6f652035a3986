// Placeholder until the BIOS-tag search is built: it finds no tag, so a run
// stops here with UPDATE_ERR_TAG_MISSING and writes nothing.
#include "flashwright/checks/BiosTag.h"

UINT32 CheckBiosTag() { return 0x80000010u; }
