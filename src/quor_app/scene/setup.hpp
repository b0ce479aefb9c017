#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/lamps/lamp_materials.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/paint_mask_resources.hpp"
#include "quor_app/scene/tread_sources.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"

namespace quor_engine::gpu {
struct Features;
}
namespace quor_app {
struct Field;
struct Orbit;
}
namespace quor_app::graphics {
struct Settings;
}

// The start-up system that turns the loaded race packages into the race scene, in a fixed order
// of steps: textures and masks up, lamp materials, the track, the cars, the glowing materials,
// the start lights, the sun, the camera and the driving text, inserting the resources later
// systems read as it goes.
namespace quor_app::scene_setup {

struct Services;

// What the steps share while the scene is spawned.
struct Context {
  quor_engine::ecs::World& world;
  Car& car;
  const Field& field;
  const graphics::Settings& graphics;
  const Orbit& orbit;
  const quor_engine::gpu::Features& adapter;
  PaintMaskResources masks;
  const Services& services;

  // Texture key to its image, from the player car's packages (overrides in their place).
  std::map<std::string, quor_engine::assets::Handle<quor_engine::image::Image>> textures;
  // The track's emissive table; none when object emission is switched off.
  std::optional<object_materials::EmissiveTable> emissive;
  // The car spawn's choices of reflection response, by car material.
  car_reflection_overlay::Reflective reflective;
  // What the track spawn drew: glowing materials, start-light parts, ornaments.
  std::vector<object_materials::NightEmissive::Entry> glowing;
  std::vector<quor_engine::ecs::Entity> start_light_parts;
  std::vector<quor_engine::ecs::Entity> ornaments;
  std::optional<quor_engine::ecs::Entity> camera;
  // One tread source per car of the field, and the normal map each one got.
  std::vector<TreadSource> tread_sources;
  std::vector<std::optional<quor_engine::assets::Handle<quor_engine::image::Image>>> tread_normals;
  // The lamp receipts of the cars' parts, by material key, draw id and joint name.
  std::map<std::tuple<std::string, std::string, std::string>, lamp_association::Receipt> receipts;
  // The car pieces spawned: part entities, all car draw entities, mesh assets.
  struct Pieces {
    std::size_t parts = 0;
    std::size_t draws = 0;
    std::size_t meshes = 0;
  } pieces;
};

using Call = std::function<Result<>(Context&)>;

// The calls into the modules that spawn the cars and prepare the lamps and glowing materials.
// The lamp materials, the emissive materials and the lamp receipts may be left empty while their
// modules are not built: the start-up then goes on without what they give, printing "{what}
// ({name}) is not built yet; the run goes on without it" once on standard error. Any other call
// that fails ends the start-up. Tests replace them with doubles that record their calls.
struct Services {
  Call tread_sources;          // tread sources and part models of every car of the field
  Call upload_tread_normals;   // one optional normal map per tread source
  // The player car's lamp banks as prepared materials; none when they are missing.
  std::function<Result<std::optional<lamp_materials::Prepared>>(Context&)> upload_lamp_materials;
  std::function<Result<object_materials::EmissiveTable>(const Car&)> emissive_materials;
  Call lamp_receipts;          // each player part's lamp association receipt
  // Facing cards for the spawned tree and foliage draws ("trees/", "trees/sheet/", "trees/leaf/"),
  // called only when the track has some.
  std::function<Result<>(Context&, std::span<const quor_engine::ecs::Entity>)> tree_cards;
  Call refine_tyres;           // the player car's tyre meshes
  Call spawn_player;           // the player car's parts
  Call spawn_opponents;        // the opponents, then their batches
  // The player car's pose from the running drive (`Driving`), when a drive runs.
  std::function<std::optional<Matrix4>(const quor_engine::ecs::World&)> driving_pose;
  // Opponent `car`'s pose (its place in the field) from the running drive, when it has one.
  std::function<std::optional<Matrix4>(const quor_engine::ecs::World&, std::size_t car)> opponent_pose;
  // Whether a render capture (`capture::Capture`) waits for the camera's image.
  std::function<bool(const quor_engine::ecs::World&)> capture;

  // The services as this build has them.
  static Services current();
};

// What the start-up names the services it may go without.
inline constexpr std::string_view lamp_materials_service = "the lamp materials (lamp_materials::upload_normal)";
inline constexpr std::string_view emissive_materials_service =
    "the emissive track materials (object_materials::emissive_materials)";
inline constexpr std::string_view lamp_receipts_service = "the lamp receipts (lamp_signals::receipt_in)";

struct Step {
  std::string_view name;
  Result<> (*run)(Context&);
};

// The steps in the order they run.
std::span<const Step> steps();

// The context of one run: the required resources, "Resource does not exist" when one is missing.
[[nodiscard]] Result<Context> fetch(quor_engine::ecs::World& world, const Services& services);

// "renderer adapter={} backend={} driver={} driver_info={} features={}".
std::string adapter_line(const quor_engine::gpu::Features& features);

// The sun's shadow cascades as the set-up chooses them. The engine's cascade component comes with
// the shadow renderer; until then the sun carries this record.
struct SunCascades {
  bool engine_default = false;  // the engine's own layout; the fields below are unused then
  bool enabled = true;
  std::uint32_t count = 3;
  std::vector<float> far_bounds;  // each cascade's far bound, when set explicitly
  std::optional<float> first_far;  // else the first cascade's far bound, the rest spread up to
  float maximum_distance = 0.0f;   // this distance
  float overlap = 0.2f;
  float minimum_distance = 0.1f;
  float depth_bias = 0.02f;
  float normal_bias = 1.8f;
  bool operator==(const SunCascades&) const = default;
};

// The cascades for the graphics settings; `engine_layout` is the QUOR_SHADOW_LAYOUT choice of
// the engine's own arrangement. With the layout on, also the shadow map size and the
// "shadow_layout quality={} map_size={} maps={} world_far={}" record.
struct ShadowLayout {
  SunCascades cascades;
  std::optional<std::uint32_t> map_size;
  std::optional<std::string> record;
};
ShadowLayout shadow_layout(const graphics::Settings& settings, bool engine_layout);

// The sun's light and the engine's cascades for the record: the shadow switch and the biases on
// the light; explicit far bounds, or a progression from the first far bound; none for the
// engine's own arrangement (its default cascades).
quor_engine::render::light::DirectionalLight sun_light(const SunCascades& cascades);
std::optional<quor_engine::render::shadow::CascadeShadowConfig> sun_cascade_config(const SunCascades& cascades);

}  // namespace quor_app::scene_setup

namespace quor_app {

inline constexpr std::string_view setup_label = "quor_app::setup";

// The start-up system: runs the steps in order; the first failure ends the start-up with its
// message.
quor_engine::SystemResult setup(quor_engine::ecs::World& world);

}  // namespace quor_app
