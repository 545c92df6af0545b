// The table of the page's files that the build embeds into the program.
#pragma once

#include "assets.h"

namespace tallyvane {

AssetTable embedded_assets();

}  // namespace tallyvane
