#pragma once

#include <optional>

#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_engine/scene/math.hpp"

// Two records the sky follows, owned by modules that fill them: the water probes' sky centre and
// the 24-hour event's clock. The sky only reads them; while those modules are not built nothing
// inserts them and the sky follows the viewer and keeps its start look.
namespace quor_app::water_probe {

// Where the sky dome is centred while a water probe captures; none: the viewer.
struct SkyCentre {
  std::optional<quor_engine::math::Vec3> point;
};

}  // namespace quor_app::water_probe

