#include "quor_app/scene/object_materials.hpp"

namespace quor_app::object_materials {

float emissive_unit(bool enhanced) noexcept { return enhanced ? 41380.285f : 5729.5776f; }

}  // namespace quor_app::object_materials
