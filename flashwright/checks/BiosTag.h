// Identity and version check of the running firmware's BIOS tag.
#pragma once
#include "board/BiosTag.h"

// 0, or UPDATE_ERR_TAG_PROJECT / _PROJECT2 / _VENDOR / UPDATE_ERR_IMAGE_OUTDATED / UPDATE_ERR_TAG_MISSING.
UINT32 CheckBiosTag();
