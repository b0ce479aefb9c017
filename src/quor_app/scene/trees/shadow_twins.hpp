#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"

// A sheet that turns towards the camera would cast a shadow that swings with the viewer, so every
// shadow-casting sheet has a twin: a copy of its mesh turned once towards the sun, at the same
// place, on a layer no camera draws, which stands in for the sheet in the sun's shadow cascades.
namespace quor_app::source_trees {

// On the sheet: its twin's mesh (owned through the handle) and the twin.
struct ShadowTwin {
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  quor_engine::ecs::Entity twin;
};
// On the twin: its sheet.
struct TwinOf {
  quor_engine::ecs::Entity sheet;
};

// The only layer the twins are on; no camera draws it.
inline constexpr std::uint32_t twin_layer = 29;
// The sun has moved when the cosine between this frame's direction and the last is below this
// (about 0.26 degrees).
inline constexpr float sun_still = 0.99999f;

// Creates the twins of the sheets that have none yet and turns them all again when the sun
// moves; keeps the sun direction of the frame before.
class ShadowTwins {
 public:
  // The twin meshes built or rebuilt this frame.
  std::size_t run(quor_engine::ecs::World& world);

 private:
  std::optional<quor_engine::math::Vec3> last_;
};

struct Swapped {
  std::size_t replaced = 0;  // sheet entries that became their twins
  std::size_t dropped = 0;   // twins the engine had placed itself
  std::size_t marked = 0;    // twins marked visible this frame
};
// In every cascade list of every directional light, a sheet with a twin becomes its twin, and a
// twin the engine placed by itself leaves; each twin drawn is marked seen once.
Swapped swap_shadow_twins(quor_engine::ecs::World& world);

inline constexpr std::string_view shadow_twins_label = "quor_app::source_trees::shadow_twins";
inline constexpr std::string_view swap_shadow_twins_label = "quor_app::source_trees::swap_shadow_twins";

// Registers both: the twins in the update stage, the swap in post-update between the light
// visibility check and the shadow-caster cull.
void install_shadow_twins(quor_engine::App& app);

}  // namespace quor_app::source_trees
