/*
 * Names tonemapping and multisampling settings as views of string literals, which stay valid for
 * good.
 */
#include "quor_engine/scene/camera.hpp"

namespace quor_engine::camera {

std::string_view debug(Tonemapping value) noexcept {
  switch (value) {
    case Tonemapping::None: return "None";
    case Tonemapping::Reinhard: return "Reinhard";
    case Tonemapping::AgX: return "AgX";
  }
  // Reached only when a cast produced a value that no enumerator names.
  return "None";
}

std::string_view debug(Msaa value) noexcept {
  switch (value) {
    case Msaa::Off: return "Off";
    case Msaa::Sample2: return "Sample2";
    case Msaa::Sample4: return "Sample4";
    case Msaa::Sample8: return "Sample8";
  }
  return "Off";
}

}  // namespace quor_engine::camera
