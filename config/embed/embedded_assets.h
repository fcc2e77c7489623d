#pragma once
// The front end compiled into the executable, generated at build time from the front-end build
// folder by embed_assets.mjs.
#include <span>

#include "core/assets.h"

namespace app {

// Every file of the front-end build, brotli-compressed, with the hashes of its scripts.
const shell::AssetTable& asset_table();

// The application's icon at 32 x 32 pixels: 8-bit RGBA, rows top to bottom. Windows that name no
// icon of their own get this one.
std::span<const unsigned char, 4096> default_window_icon();

}  // namespace app
