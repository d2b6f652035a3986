// Test builders for the ME side of an update image. The ME images, FFS files,
// sections and volumes are the tool's own (platform/updateimage/MeImageBuild.h
// and MeVolume.h); this adds the ME's default image and a large signed update
// image with a given ME area.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/updateimage/MeImageBuild.h"
#include "platform/updateimage/MeVolume.h"

namespace fwtest {

using platform::updateimage::BuildFfsFile;
using platform::updateimage::BuildMeFile;
using platform::updateimage::BuildMeImage;
using platform::updateimage::BuildMePartition;
using platform::updateimage::BuildVolume;
using platform::updateimage::MeFileForm;
using platform::updateimage::MeImageSpec;
using platform::updateimage::MePartitionSpec;
using platform::updateimage::MeVersion;
using platform::updateimage::Section;

// The ME's own partitions at version, with the ME's default variant keys.
MeImageSpec MeSpecAt(const MeVersion &version);

// A large update image (BIOS regions of the e2e flash) with area laid at the
// ME volume offset (the rest of the ME area erased), signed with the board key.
std::vector<uint8_t> LargeImageWithMeArea(const std::vector<uint8_t> &area);

}  // namespace fwtest
