/*
 * Answers each audit call with the same error text, without reading the camera, the size or the
 * pixel.
 */
#include "quor_app/trials/geometry_ray.hpp"

namespace quor_app::geometry_ray {

std::expected<void, std::string> audit(const quor_engine::transform::Transform&, std::uint32_t, std::uint32_t,
                                       std::array<float, 2>) {
  return std::unexpected("the geometry ray audit is not built yet");
}

}  // namespace quor_app::geometry_ray
