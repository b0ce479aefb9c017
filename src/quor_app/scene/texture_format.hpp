#pragma once

#include <string_view>

#include "quor_engine/assets/image.hpp"

namespace quor_app {

// The texture format as the trace records name it ("Bc1RgbaUnormSrgb").
std::string_view format_name(quor_engine::image::TextureFormat format);

}  // namespace quor_app
