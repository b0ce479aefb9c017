#include "quor_engine/render/light.hpp"

#include <cmath>

namespace quor_engine::render::light {

float exposure(float ev100) noexcept { return 1.0f / (1.2f * std::exp2(ev100)); }

}  // namespace quor_engine::render::light
