/*
 * Turns a texture format value into fixed text through one switch. The returned view points at a
 * string literal, so it stays valid for the whole run.
 */
#include "quor_app/scene/texture_format.hpp"

namespace quor_app {

std::string_view format_name(quor_engine::image::TextureFormat format) {
  using F = quor_engine::image::TextureFormat;
  switch (format) {
    case F::Bc1RgbaUnorm: return "Bc1RgbaUnorm";
    case F::Bc1RgbaUnormSrgb: return "Bc1RgbaUnormSrgb";
    case F::Bc2RgbaUnorm: return "Bc2RgbaUnorm";
    case F::Bc2RgbaUnormSrgb: return "Bc2RgbaUnormSrgb";
    case F::Bc3RgbaUnorm: return "Bc3RgbaUnorm";
    case F::Bc3RgbaUnormSrgb: return "Bc3RgbaUnormSrgb";
    case F::Rgba8Unorm: return "Rgba8Unorm";
    case F::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case F::Etc2Rgba8Unorm: return "Etc2Rgba8Unorm";
    case F::Etc2Rgba8UnormSrgb: return "Etc2Rgba8UnormSrgb";
    case F::Etc2Rgb8UnormSrgb: return "Etc2Rgb8UnormSrgb";
    case F::Rgba16Float: return "Rgba16Float";
    case F::R8Unorm: return "R8Unorm";
  }
  // Reached by a value without a case; leaving out a default label lets compilers warn about a
  // missing enumerator.
  return "unknown";
}

}  // namespace quor_app
