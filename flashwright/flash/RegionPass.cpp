// Placeholder until the region passes are built: the table is empty.
#include "flashwright/flash/RegionPass.h"

const REGION_PASS RegionPassTable[] = {nullptr};
