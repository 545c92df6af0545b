/*
 * Wraps the build-generated C asset table and its count in a span for the asset server.
 */
#include "embedded_assets.h"

extern "C" {
extern const tallyvane::EmbeddedAsset tallyvane_asset_table[];
extern const std::uint64_t tallyvane_asset_count;
}

namespace tallyvane {

AssetTable embedded_assets() {
  return {tallyvane_asset_table, static_cast<std::size_t>(tallyvane_asset_count)};
}

}  // namespace tallyvane
