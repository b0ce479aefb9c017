#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_app {

// The loaded images in BC1 or BC3 (linear or sRGB), both index- and id-addressed.
std::size_t count_bc1_bc3(const quor_engine::assets::Assets<quor_engine::image::Image>& images);

// The texture-state report, a system of the last stage: on its first run only, prints
// "graphics_texture_state poststartup=true bc1_bc3_assets={} {}" with the count and the texture
// upload summary that `summary` gives (the texture upload module's summary text).
quor_engine::SystemFn graphics_texture_state(std::function<std::string()> summary);

}  // namespace quor_app
