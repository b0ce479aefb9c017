// The wheel debris in the application: its resource, the fixed step after each new wheel sample
// and the sprite meshes drawn each frame.
#include <atomic>
#include <chrono>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/debris/wheel_debris.hpp"
#include "quor_app/effects/ground_effect_assets.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::wheel_debris {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::assets::Assets;

namespace {

// Shared by simulate and present. It is a plain sum that no other data depends on, so relaxed
// ordering is enough.
std::atomic<std::uint64_t> spent_time{0};

// Adds the time from its construction to the end of its scope, so early returns are counted as
// well. Copying is deleted because each copy would add the same span again.
class Timed {
 public:
  Timed() : began_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    const auto spent = std::chrono::steady_clock::now() - began_;
    spent_time.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
        std::memory_order_relaxed);
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  std::chrono::steady_clock::time_point began_;
};

// The one viewer camera's placement, none unless exactly one.
std::optional<math::Affine> viewer_affine(quor_engine::ecs::World& world) {
  const auto viewers = world.query<const ViewerCamera>().entities();
  // With no camera or several there is no single view to face, so callers get none: simulate then
  // keeps the last viewer position and present leaves the meshes as they are.
  if (viewers.size() != 1) return std::nullopt;
  if (const auto* global = world.get<quor_engine::transform::GlobalTransform>(viewers[0])) return global->affine;
  // The local transform is used only when the camera carries no global one.
  if (const auto* local = world.get<quor_engine::transform::Transform>(viewers[0])) {
    math::Affine a;
    a.translation = local->translation;
    a.columns = {local->local_x(), local->local_y(), local->local_z()};
    return a;
  }
  return std::nullopt;
}

// Normalizing removes any scale on the camera, which would otherwise stretch the sprites built
// from these axes.
Vec3 axis(const math::Affine& a, std::size_t column) {
  return math::normalize(Vec3{a.columns[column].x, a.columns[column].y, a.columns[column].z});
}

}  // namespace

// Runs at most one fixed step per call, and only when the wheel sample's generation has changed.
// Frames without a new sample therefore don't speed up the debris.
quor_engine::SystemResult simulate(quor_engine::ecs::World& world) {
  const Timed timed;
  const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::tick);
  auto* debris = world.resource_mut<WheelDebris>();
  const auto* ground = world.resource<wheel_ground::WheelGround>();
  if (debris == nullptr || ground == nullptr || ground->generation == debris->seen_generation) return {};
  // Recorded before the reset and the step, so the same sample isn't used twice. The reset leaves
  // this value alone.
  debris->seen_generation = ground->generation;
  // Old particles and owed fractions go first; the step below then still throws from the new
  // sample.
  if (ground->reset) debris->reset();
  std::optional<Vec3> viewer;
  if (const auto a = viewer_affine(world)) viewer = a->translation;
  debris->step(ground->cars, viewer);
  if (settings::diagnostics().ground_trace) {
    if (const auto* driving = world.resource<Driving>()) {
      const std::uint64_t tick = wheel_ground::seen(*driving).tick;
      // Writes only on ticks divisible by 16. The emitted figure is a running total that a reset
      // doesn't clear, unlike the live count.
      if (tick % 16 == 0) quor_base::trace::line(trace_line(tick, debris->emitted, debris->store.size()));
    }
  }
  return {};
}

// Turns what install read into the running resource. Taking PendingDebris out of the world makes
// this happen once, and later runs return at once. Until then simulate and present find no
// WheelDebris and do nothing.
quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto pending = world.remove_resource<PendingDebris>();
  if (!pending) return {};
  Table& table = pending->loaded.table;
  WheelDebris debris;
  // Only systems and kicks are moved out here; the texture entries are still read below.
  debris.systems = std::move(table.systems);
  debris.kicks = std::move(table.kicks);
  auto* images = world.resource_mut<Assets<quor_engine::image::Image>>();
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  // A run without a renderer throws the debris without drawing it.
  if (images != nullptr && meshes != nullptr && materials != nullptr) {
    const quor_engine::image::ImageSampler sampler;
    for (std::size_t i = 0; i < table.textures.size(); ++i) {
      const TextureEntry& entry = table.textures[i];
      material::StandardMaterial m;
      m.alpha_mode = material::AlphaMode::blend;
      m.unlit = !entry.lit;
      m.cull = std::nullopt;
      // When the image can't be made, the entry still gets its mesh and material, without a
      // texture. Skipping it would shift the later sprites away from the group numbers stored in
      // the particles.
      auto image = texture_upload::image_with_color_space(pending->loaded.texture_bytes[i], sampler, true);
      if (image) {
        m.base_colour_texture = images->add(std::move(*image));
      } else {
        quor_base::trace::error_line("warning: kick-up texture " + entry.name + ": " + image.error());
      }
      Sprites sprites;
      sprites.mesh = meshes->add(tyre_smoke::empty_mesh());
      const auto handle = materials->add(std::move(m));
      // Particle positions are already in world space, so the entity keeps a default transform.
      // The mesh starts empty and present refills it, so bounds taken at spawn would say nothing
      // about where the sprites are.
      world.spawn_with(quor_engine::ecs::Name{"wheel debris " + entry.name}, mesh::Mesh3d{sprites.mesh},
                       material::MeshMaterial3d{handle}, quor_engine::transform::Transform{},
                       quor_engine::render::view::NoFrustumCulling{}, quor_engine::render::shadow::NotShadowCaster{});
      debris.sprites.push_back(std::move(sprites));
    }
  }
  world.insert_resource(std::move(debris));
  return {};
}

// Rebuilds the sprite meshes from the current particles and the camera's axes. Without a renderer
// the sprite list is empty and it returns before looking for a camera.
quor_engine::SystemResult present(quor_engine::ecs::World& world) {
  const Timed timed;
  const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::debris);
  auto* debris = world.resource_mut<WheelDebris>();
  if (debris == nullptr || debris->sprites.empty()) return {};
  const auto viewer = viewer_affine(world);
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  if (!viewer || meshes == nullptr || stream == nullptr) return {};
  const Vec3 right = axis(*viewer, 0);
  const Vec3 up = axis(*viewer, 1);
  // The index serves as both sprite position and particle group. Groups without a live particle
  // are passed on as well, so that sprites of an earlier frame don't remain.
  for (std::size_t group = 0; group < debris->sprites.size(); ++group) {
    Sprites& sprites = debris->sprites[group];
    const auto quads = debris->store.build(group, right, up);
    sprites.quads.update(quads, particles::quad_corners, sprites.mesh, *meshes, *stream);
  }
  return {};
}

std::uint64_t nanoseconds() noexcept { return spent_time.load(std::memory_order_relaxed); }

// The files are read before anything is added to the application, so a failed load returns its
// error and leaves no resource or system behind.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root) {
  QUOR_TRY(Loaded loaded, load(game_root));
  // The line must be made before the next statement moves the table away.
  quor_base::trace::line(install_line(loaded.table));
  app.world().insert_resource(PendingDebris{std::move(loaded)});
  app.add_system(quor_engine::Stage::update, "quor_app::wheel_debris::start", start);
  // The sprites face the camera where the frame's transforms put it.
  app.add_system(quor_engine::Stage::post_update, "quor_app::wheel_debris::present", present)
      .after(quor_engine::labels::transform_propagation);
  // The wheel sample is refreshed in the frame's update after each new tick: the step follows it.
  app.add_system(quor_engine::Stage::update, "quor_app::wheel_debris::simulate", simulate)
      .after("quor_app::wheel_ground::update");
  return {};
}

}  // namespace quor_app::wheel_debris
