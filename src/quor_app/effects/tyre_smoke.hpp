#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_formats/track/track_lighting.hpp"
#include "quor_tools/tyre_smoke/library.hpp"
#include "quor_tools/tyre_smoke/smoke.hpp"

namespace quor_app {
struct Driving;
}
namespace quor_app::replay::frame {
struct Snapshot;
}
namespace quor_tools::contact_surfaces {
class Surfaces;
}

// Tyre smoke in the race: the smoke model advanced once a simulation tick from the cars' wheels,
// and its sprites turned into camera-facing (or ground-flat) quads, sorted far to near and
// grouped by effect texture for drawing.
namespace quor_app::tyre_smoke {

using quor_tools::tyre_smoke::Vec3;
using Light = quor_formats::track_lighting::ParticleLight;

// The last tick the model advanced at: a tick seen twice advances once, and any other jump than
// one tick forward (or a restart) clears the model first.
struct LastSeen {
  bool valid = false;
  std::uint64_t epoch = 0;
  std::uint64_t tick = 0;
};

// What one fixed tick does to the model.
struct Step {
  bool clear = false;
  bool advance = false;
  bool operator==(const Step&) const = default;
};
// `held`: the run is paused or stopped, or has ended; it advances nothing but is remembered.
Step step(LastSeen& last, std::uint64_t epoch, std::uint64_t tick, bool held);

// An atlas frame's texture rectangle.
struct Rect {
  float u_min = 0.0f;
  float v_min = 0.0f;
  float u_max = 1.0f;
  float v_max = 1.0f;
  bool operator==(const Rect&) const = default;
};
// Frame `frame` of an atlas of `columns` x `rows` frames, row by row from the top left.
Rect atlas_frame(std::uint32_t frame, std::uint32_t columns, std::uint32_t rows);

struct Quad {
  std::array<Vec3, 4> positions{};
  std::array<Vec3, 4> normals{};
  std::array<std::array<float, 2>, 4> uvs{};
  std::array<float, 4> colour{};  // linear
};

// One draw: its texture, quads in drawing order, their bounds and its sort centre.
struct Draw {
  std::uint32_t texture = 0;
  std::vector<Quad> quads;
  Vec3 min{};
  Vec3 max{};
  Vec3 centre{};
};
// One effect texture's draw on a device: its material, its mesh of quads and the entity drawing
// them (with per-sprite order, one such draw per sprite shown).
struct Group {
  std::uint32_t texture = 0;
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
  mesh_stream::MeshHandle mesh;
  quor_engine::ecs::Entity entity;
  mesh_stream::QuadMesh quads;
};

// The resource: the model, what the tick last saw and the frame counter of the sample trace.
struct TyreSmoke {
  explicit TyreSmoke(std::shared_ptr<const quor_tools::tyre_smoke::Library> library_)
      : library(library_), smoke(std::move(library_)) {}
  std::shared_ptr<const quor_tools::tyre_smoke::Library> library;
  quor_tools::tyre_smoke::Smoke smoke;
  LastSeen last;
  std::uint64_t frames = 0;
  std::uint32_t particle_limit = 0;
  bool per_sprite = false;
  Light light;
  // The quads of the last frame's draws, in drawing order.
  std::vector<Draw> draws;
  // Set up on a device: one group per uploaded texture, in library order; with per-sprite
  // order, the draws of single sprites, grown as needed.
  std::vector<Group> groups;
  std::vector<Group> sprite_draws;
};

// The image bound at the reduced-depth binding of every smoke material: a 1 x 1 placeholder
// until the reduced smoke buffer replaces it with the reduced scene depth.
struct SmokeDepth {
  quor_engine::render::material::ImageHandle image;
};

// The textures still to upload, taken out by the set-up.
struct Pending {
  std::vector<quor_tools::tyre_smoke::TextureEntry> textures;
};

// The quad of one sprite: corners 0..3 at centre -w.a -h.b, +w.a -h.b, +w.a +h.b, -w.a +h.b,
// with a and b the camera's right and up turned by the sprite's angle (the world X and Z for a
// flat sprite), texture coordinates from the frame's bottom left round to its top left.
Quad sprite_quad(const quor_tools::tyre_smoke::Sprite& sprite, const Vec3& right, const Vec3& up, const Rect& frame);

// The sprites' indices far to near from the camera; sprites at equal distance keep their order.
std::vector<std::size_t> far_to_near(std::span<const quor_tools::tyre_smoke::Sprite> sprites, const Vec3& camera);

// The frame's draws: one per texture with sprites, in texture order, each holding its sprites
// far to near; with `per_sprite`, one per sprite, far to near.
std::vector<Draw> draws(std::span<const quor_tools::tyre_smoke::Sprite> sprites,
                                   const quor_tools::tyre_smoke::Library& library, const Vec3& right, const Vec3& up,
                                   const Vec3& camera, bool per_sprite);

// "tyre_smoke version=1 event=loaded ..." of the installation.
std::string loaded_line(std::size_t systems, std::size_t textures, std::uint32_t limit, const Light& light);
// "tyre_smoke event=tick ..." every 25th tick.
std::string tick_line(std::uint64_t tick, const quor_tools::tyre_smoke::Smoke& smoke);

// The car inputs of a tick: the player's car first, then the other cars of a race in order.
std::vector<quor_tools::tyre_smoke::CarInput> car_inputs(const Driving& driving,
                                                         const quor_tools::tyre_smoke::Library& library);

// The car inputs of a replay sample, for the smoke of replay playback: the same list the live
// read gives (the first car as the player's), from the cars the sample holds, their surfaces
// named by the drive's contact-surface table. A sample without cars gives none.
std::vector<quor_tools::tyre_smoke::CarInput> replayed_input(
    const replay::frame::Snapshot& sample, const quor_tools::tyre_smoke::Library& library,
    const quor_tools::contact_surfaces::Surfaces& surfaces);

// The track's particle light from the route's "lighting.xml" (relative to the game root); white
// for all three when it cannot be read.
Light particle_light(const std::filesystem::path& game_root, const std::string& lighting_path);

// Loads the library and its textures, prints the loaded line, inserts `TyreSmoke` and `Pending`
// and adds the tick (after the drive's tick) and the per-frame draw. A failure to load is the
// error; nothing is added then.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, bool per_sprite,
                               const Light& light);

// The start-up's work: uploads the pending textures and makes one material, mesh and entity per
// texture. A texture that cannot be uploaded is reported ("tyre smoke texture {name}: {error}")
// and has no group. Without the stores of a renderer it only drops what was pending.
void setup(quor_engine::ecs::World& world);

// The mesh of a group with nothing to draw yet: a triangle list of one quad folded to a point,
// fully transparent, with positions, normals, texture coordinates and colours.
quor_engine::render::mesh::Mesh empty_mesh();

// The fixed tick's work on the world: advances the model from `Driving` once per new tick.
void tick(quor_engine::ecs::World& world);
// The frame's work: the draws from the viewer camera; nothing without exactly one.
void draw(quor_engine::ecs::World& world);
// The frame's draws of these sprites from the viewer camera, written into the groups' meshes.
void show(quor_engine::ecs::World& world, std::span<const quor_tools::tyre_smoke::Sprite> sprites);

}  // namespace quor_app::tyre_smoke
