// The whole-file reads and writes live in platform/core/Files.h, where the
// loader below this layer reads with them too. This header keeps their
// update-image names for the fwsim commands that still use them; it goes
// when those include the core header.
#pragma once

#include "platform/core/Files.h"

namespace platform::updateimage {

using platform::FileAccess;
using platform::FileContents;
using platform::FileError;
using platform::ReadBinaryFile;
using platform::WriteBinaryFile;
using platform::WriteFilesTogether;
using platform::WriteTextFile;

}  // namespace platform::updateimage
