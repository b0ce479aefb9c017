/*
 * Captures the surroundings of the car into an HDR cube and uses it as a local reflection probe.
 * `setup` retries until its inputs exist, then spawns six face cameras and the shared `Cube`; the
 * render side copies the faces and sets `ready`; `activate` then spawns the probe with its filter
 * and starts a read-back audit. For a moving probe, `follow` shifts cameras and probe each frame.
 * The steps signal each other through the flags in `Cube`, and the layer bits keep the car and the
 * probe's own light out of the faces.
 */
#include "quor_app/scene/probe/scene_probe.hpp"

#include <cstring>
#include <set>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/probe/probe_render.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/limits.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::scene_probe {

namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
namespace view = quor_engine::render::view;
namespace light = quor_engine::render::light;
namespace camera = quor_engine::camera;
namespace post = quor_engine::render::post;

inline constexpr std::string_view no_arrays = "scene probe requires native texture binding arrays";
inline constexpr std::string_view no_player = "scene probe requires the reference/player Lacetti";
// Each level halves the edge, so six levels need a cube of at least 32: 32, 16, 8, 4, 2, 1.
inline constexpr std::uint32_t specular_mips = 6;
inline constexpr std::uint32_t diffuse_size = 32;

std::string flag(bool value) { return value ? "true" : "false"; }

std::string vector(Vec3 v) { return quor_base::text::list(std::array<float, 3>{v.x, v.y, v.z}); }

quor_engine::SystemResult stop(World& world, std::string_view message) {
  world.send(quor_engine::AppExit{1});
  return quor_engine::fail(message);
}

Image face_image(std::uint32_t size) {
  Image image;
  image.width = image.height = size;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  return image;
}

// Makes a six-layer half-float cube that can be rendered to. `zeroed` supplies data for one level
// only, so it goes with `mips` of 1. Clamping keeps lookups at a face's border from wrapping to
// its opposite edge.
Image cube_target(std::uint32_t size, std::uint32_t mips, bool zeroed) {
  Image image;
  image.width = image.height = size;
  image.layers = 6;
  image.mip_levels = mips;
  image.dimension = quor_engine::image::Dimension::cube;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  image.sampler.address_u = image.sampler.address_v = image.sampler.address_w =
      quor_engine::image::SamplerAddress::clamp_to_edge;
  // Eight bytes a texel over six faces: size 256 takes 256 * 256 * 48 = 3145728 bytes. The cast
  // comes first so the product is not worked out in 32 bits.
  if (zeroed) image.data.assign(static_cast<std::size_t>(size) * size * 6 * 8, 0);
  return image;
}

// The probe's state on the main side beyond `Cube`: what `activate` and `follow` did.
struct Progress {
  // Keeps `activate` from spawning a second probe, as it runs every update.
  bool activated = false;
  bool second_audit = false;
  bool exit_reported = false;
  // Remembers how far `exit_report` has read the exit messages between runs.
  quor_engine::ecs::MessageCursor exits;
};

// The six layers of one read-back, gathered in layer order; audited once all are in.
struct Gather {
  // Belongs to this one gather, so the second audit is not blocked by the first.
  AuditOnce once;
  std::array<std::vector<std::uint8_t>, 6> layers;
  std::uint32_t arrived = 0;
};

// Starts six read-backs that share one `Gather`, kept alive by the observers' shared pointers. The
// audit itself runs later, inside whichever observer receives the last layer.
void spawn_audit(World& world, const Cube& cube) {
  auto gather = std::make_shared<Gather>();
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    const Entity reader = world.spawn_with(quor_engine::render::capture::Readback{cube.cube, layer, 0});
    world.observe<quor_engine::render::capture::ReadbackComplete>(
        reader, [gather, layer](World& w, Entity self, const quor_engine::render::capture::ReadbackComplete& done) {
          w.despawn(self);
          // Stored by layer, not by arrival, because the read-backs may finish in any order while
          // `audit` takes the face from the byte position.
          gather->layers[layer] = done.bytes;
          if (++gather->arrived != 6) return;
          std::vector<std::uint8_t> bytes;
          for (const auto& part : gather->layers) bytes.insert(bytes.end(), part.begin(), part.end());
          // An observer has no result to return, so the error is written to the trace here; the
          // exit request, if one was made, has already been sent.
          if (auto audited = audit_readback(w, gather->once, bytes); !audited) {
            quor_base::trace::error_line(audited.error());
          }
        });
  }
}

// The point the moving probe should be at, or none when no car can be followed. A replay being
// shown wins over live driving, so the probe stays with the car in the picture; a snapshot without
// cars falls through to the live one.
std::optional<Vec3> followed_centre(const World& world) {
  if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && replay->showing) {
    const auto& cars = replay->showing->snapshot.cars;
    if (!cars.empty()) {
      const auto& v = cars.front().body.v;  // columns of three: right, up, forward, origin
      // Origin plus the car's up axis times the lift height, so the point tilts with the car. With
      // up (0, 1, 0) and origin (10, 2, 5) it is (10, 2 + lift.y, 5).
      return Vec3{v[3] * lift.y + v[9], v[4] * lift.y + v[10], v[5] * lift.y + v[11]};
    }
  }
  // A live car is followed only when there are no opponents.
  if (const auto* driving = world.resource<Driving>(); driving != nullptr && driving->world && !driving->opponents) {
    const auto pose = driving->car().pose();
    return Vec3{pose[1][0] * lift.y + pose[3][0], pose[1][1] * lift.y + pose[3][1], pose[1][2] * lift.y + pose[3][2]};
  }
  return std::nullopt;
}

}  // namespace

// The render side writes this point while `follow` and `exit_report` read it; the lock keeps a
// reader from seeing coordinates of two different centres.
Vec3 Cube::last_capture_centre() const {
  const std::lock_guard hold(capture_centre->lock);
  return capture_centre->point;
}

// Can be const because the point lies behind a pointer: the render world holds only a const copy
// of the cube, yet its write reaches the main side.
void Cube::set_capture_centre(Vec3 point) const {
  const std::lock_guard hold(capture_centre->lock);
  capture_centre->point = point;
}

// `setup` and `follow` both place the cameras through here, so a face keeps its direction when the
// probe moves.
quor_engine::transform::Transform face_transform(std::uint32_t face, Vec3 centre) {
  QUOR_ASSERT(face < 6);
  return car_reflections::face_transform(centre, face);
}

// Column-major with the translation in m[12] to m[14]; the bottom row is not used, so the matrix
// must be affine. An identity with m[12] = 5 takes (1, 2, 3) to (6, 2, 3).
Vec3 apply(const std::array<float, 16>& m, Vec3 p) {
  return Vec3{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
              m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

std::string limits_line(const quor_engine::gpu::BindingLimits& limits) {
  return "scene_probe binding_array_limits textures=" + std::to_string(limits.textures) +
         " samplers=" + std::to_string(limits.samplers);
}

std::string setup_line(std::uint32_t size, Vec3 centre, std::size_t excluded, bool moving) {
  return "scene_probe capture_setup=true size=" + std::to_string(size) + " center=" + vector(centre) +
         " excluded_player_parts=" + std::to_string(excluded) +
         " format=Rgba16Float ev100=13 tonemapping=None moving=" + flag(moving);
}

std::string copy_line(std::uint32_t size, std::uint64_t copies, Vec3 centre) {
  return "scene_probe GPU_copy_submitted=true faces=6 size=" + std::to_string(size) + " copies=" +
         std::to_string(copies) + " center=" + vector(centre) + " HDR=true scope=queue-submission-not-readback";
}

// Fixed text apart from `moving`, so it must be changed along with the constants it quotes. The
// intensity 9830.4 is 1.2 * 2^13, which undoes the exposure at the EV100 of 13 that `setup_line`
// quotes.
std::string applied_line(bool moving) {
  return "scene_probe applied=true moving=" + flag(moving) +
         " influence=60x60x60 parallax_box=60x30x60 transform=isotropic falloff=0.25 sky_fallback=retained "
         "intensity=9830.4 radiometry=inverse-capture-exposure filtering=runtime-prefilter-ggx";
}

std::string exit_line(bool moving, std::uint64_t copies, Vec3 centre, bool ready) {
  return "scene_probe exit moving=" + flag(moving) + " copies=" + std::to_string(copies) +
         " last_capture_center=" + vector(centre) + " ready=" + flag(ready);
}

// A still probe stops after its first copy, a moving one passes each frame. Both wait out the
// warm-up (a frame equal to `warmup_frames` passes), and pipelines still waiting hold the copy
// back, since views drawn without them could lack parts of the scene.
bool copy_due(const CopyGate& gate) {
  if (gate.ready && !gate.moving) return false;
  if (gate.frame < warmup_frames) return false;
  return gate.pipelines_waiting == 0 && gate.textures;
}

Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                 Options options) {
  // A slot that cannot be read returns here, before any resource or system has been added.
  QUOR_TRY(const auto slot, grid_slot(game_root, route, "slot_00"));
  auto& world = app.world();
  world.insert_resource(Position{apply(slot, lift)});
  world.insert_resource(options);
  world.insert_resource(Progress{});
  app.add_system(quor_engine::Stage::update, "quor_app::scene_probe::setup", setup);
  // Setup comes first, so `activate` sees a cube in the same update that made it.
  app.add_system(quor_engine::Stage::update, "quor_app::scene_probe::activate", activate)
      .after("quor_app::scene_probe::setup");
  // Moved transforms have to be in place before propagation, or cameras and probe would be drawn
  // one frame behind.
  app.add_system(quor_engine::Stage::post_update, "quor_app::scene_probe::follow", follow)
      .before(quor_engine::labels::transform_propagation);
  app.add_system(quor_engine::Stage::last, "quor_app::scene_probe::exit_report", exit_report);
  if (auto* render = quor_engine::render::app::render_app(app)) install_render(*render);
  return {};
}

// Runs each update and returns quietly until one viewer, its loaded sky maps and the GPU features
// are there. The finished `Cube` resource marks the work as done, so everything before its
// insertion happens once in a successful run.
quor_engine::SystemResult setup(World& world) {
  if (world.resource<Cube>() != nullptr) return {};
  const auto* options = world.resource<Options>();
  const auto* position = world.resource<Position>();
  auto* images = world.resource_mut<Assets<Image>>();
  if (options == nullptr || position == nullptr || images == nullptr) return quor_engine::resource_missing();
  const auto viewers = world.query<const ViewerCamera>().entities();
  if (viewers.size() != 1) return {};
  const Entity viewer = viewers.front();
  const auto* environment = world.get<light::EnvironmentMapLight>(viewer);
  if (environment == nullptr) return {};
  if (images->get(environment->diffuse_map) == nullptr || images->get(environment->specular_map) == nullptr) return {};
  const auto* features = world.resource<quor_engine::gpu::Features>();
  if (features == nullptr) return {};  // no device yet
  const auto* limits = world.resource<quor_engine::gpu::BindingLimits>();
  // Logged before the feature check, so a run that stops there still shows its limits.
  quor_base::trace::line(limits_line(limits != nullptr ? *limits : quor_engine::gpu::BindingLimits{}));
  if (!features->descriptor_indexing) return stop(world, no_arrays);

  // Copied out because the viewer this points into is changed below, and the face cameras need the
  // sky later.
  const light::EnvironmentMapLight sky = *environment;
  const std::uint32_t size = options->size;
  const bool moving = options->moving;
  const Vec3 centre = position->point;

  // The viewer sees both layers; the player's car only the probe's own, so no face captures it.
  world.insert(viewer, view::RenderLayers{0b11});
  std::vector<Entity> parts;
  world.query<const MovingPart>().for_each([&](Entity e, const MovingPart&) { parts.push_back(e); });
  if (parts.empty()) return stop(world, no_player);
  // The capture cameras have layer 0b01, which shares no bit with 0b10, while the viewer's 0b11
  // does.
  for (const Entity e : parts) world.insert(e, view::RenderLayers{0b10});
  std::vector<Entity> suns;
  world.query<const light::DirectionalLight>().for_each([&](Entity e, const light::DirectionalLight&) { suns.push_back(e); });
  // Directional lights need both bits to light the car on 0b10 as well as the scene the faces see
  // on 0b01.
  for (const Entity e : suns) world.insert(e, view::RenderLayers{0b11});

  Cube cube;
  cube.size = size;
  cube.moving = moving;
  cube.target_centre = centre;
  cube.set_capture_centre(centre);
  cube.cube = images->add(cube_target(size, 1, true));
  for (std::uint32_t face = 0; face < 6; ++face) {
    cube.faces[face] = images->add(face_image(size));
    const auto at = face_transform(face, centre);
    // Orders run from -10 for face 0 to -5 for face 5. Without tonemapping, radiance above 1
    // survives in the half-float faces, and the sky lights these views in place of the probe, so
    // the cube never feeds on itself.
    world.spawn_with(quor_engine::ecs::Name{"HDR probe face " + std::to_string(face)}, ProbeCamera{face},
                     camera::Camera{static_cast<std::int32_t>(face) - 10, true, true},
                     view::RenderTarget{view::ImageTarget{cube.faces[face]}}, view::TargetScaleFactor{1.0f},
                     view::Projection{view::Perspective{post::face_fov, near, far}}, at,
                     quor_engine::transform::GlobalTransform{at.affine()}, camera::Exposure{capture_ev100},
                     camera::Tonemapping::None, camera::Msaa::Off, view::RenderLayers{0b01}, sky);
  }
  world.insert_resource(cube);
  quor_base::trace::line(setup_line(size, centre, parts.size(), moving));
  return {};
}

quor_engine::SystemResult activate(World& world) {
  auto* progress = &world.insert_resource_if_absent<Progress>();
  const auto* cube = world.resource<Cube>();
  if (cube == nullptr) return {};
  // Tested before `activated`, because recursion can be found after the probe has been placed,
  // when the next line would already return.
  if (cube->recursion->load()) return stop(world, recursion_message);
  if (progress->activated || !cube->ready->load() || cube->off->load()) return {};
  const auto* position = world.resource<Position>();
  auto* images = world.resource_mut<Assets<Image>>();
  if (position == nullptr || images == nullptr) return quor_engine::resource_missing();
  // Set before anything is spawned, so later updates do not repeat the work.
  progress->activated = true;
  // The copy shares the flags and image handles with the resource and stays valid while entities
  // are removed and spawned below.
  const Cube shared = *cube;
  if (!shared.moving) {
    // The one copy a still probe needs has been made, so its cameras would only cost drawing time.
    for (const Entity e : world.query<const ProbeCamera>().entities()) world.despawn(e);
  }
  post::EnvironmentPrefilter filter;
  filter.source = shared.cube;
  filter.specular = images->add(cube_target(shared.size, specular_mips, false));
  filter.diffuse = images->add(cube_target(diffuse_size, 1, false));
  // The render side reads this same counter and holds its binding report until it is above zero.
  filter.done = shared.filtered;
  quor_engine::transform::Transform at = quor_engine::transform::Transform::from_translation(position->point);
  at.scale = Vec3{influence, influence, influence};
  // The probe sits on layer 0b10, which the viewer has and the capture cameras lack; putting it on
  // 0b01 would let the faces reflect earlier captures of themselves.
  world.spawn_with(quor_engine::ecs::Name{"Donington HDR reflection probe"}, SceneProbe{}, view::RenderLayers{0b10}, at,
                   quor_engine::transform::GlobalTransform{at.affine()}, light::LightProbe{{falloff, falloff, falloff}},
                   light::EnvironmentMapLight{filter.diffuse, filter.specular, intensity, {}}, std::move(filter));
  spawn_audit(world, shared);
  quor_base::trace::line(applied_line(shared.moving));
  return {};
}

quor_engine::SystemResult follow(World& world) {
  auto* progress = &world.insert_resource_if_absent<Progress>();
  auto* cube = world.resource_mut<Cube>();
  if (cube == nullptr || !cube->moving || cube->off->load()) return {};
  // With no car to follow, the last target is kept.
  if (const auto centre = followed_centre(world)) cube->target_centre = *centre;
  const Vec3 target = cube->target_centre;
  world.query<const ProbeCamera, quor_engine::transform::Transform>().for_each(
      [&](Entity, const ProbeCamera& probe, quor_engine::transform::Transform& t) { t = face_transform(probe.face, target); });
  // The probe goes where the latest copied faces were taken, not to the new target: its picture
  // belongs to that point, and moving it ahead of the copy would shift the reflections.
  const Vec3 captured = cube->last_capture_centre();
  world.query<const SceneProbe, quor_engine::transform::Transform>().for_each(
      [&](Entity, const SceneProbe&, quor_engine::transform::Transform& t) { t.translation = captured; });
  // A second look at a cube that has been copied repeatedly while moving. It waits for the first
  // audit to pass and for the binding report, and runs once.
  if (!progress->second_audit && cube->verified->load() && cube->bound->load() &&
      cube->copies->load() >= second_audit_copies) {
    progress->second_audit = true;
    spawn_audit(world, *cube);
  }
  return {};
}

// Runs in the last stage, so an exit asked for earlier in the frame is reported in that frame.
// Nothing is printed if no cube was ever made.
quor_engine::SystemResult exit_report(World& world) {
  auto* progress = &world.insert_resource_if_absent<Progress>();
  if (progress->exit_reported) return {};
  bool exiting = false;
  world.messages<quor_engine::AppExit>().read(progress->exits, [&](const quor_engine::AppExit&) { exiting = true; });
  const auto* cube = world.resource<Cube>();
  if (!exiting || cube == nullptr) return {};
  progress->exit_reported = true;
  const Vec3 captured = cube->last_capture_centre();
  if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && replay->showing) {
    // The car's shown centre is printed beside the captured one so that the two can be compared;
    // without a car the target stands in.
    const Vec3 shown = followed_centre(world).value_or(cube->target_centre);
    quor_base::trace::line("scene_probe replay_exit shown_tick=" + std::to_string(replay->showing->snapshot.tick) +
                           " shown_center=" + vector(shown) + " capture_center=" + vector(captured) +
                           " scope=shown-snapshot-not-runtime");
  }
  quor_base::trace::line(exit_line(cube->moving, cube->copies->load(), captured, cube->ready->load()));
  return {};
}

}  // namespace quor_app::scene_probe
