/*
 * Renders the surroundings of each probe origin into a cube image through temporary cameras, so
 * that water can reflect them. `install` creates the images, stores them in the `Probes` resource
 * and registers `capture`, an update system that steps from waiting to capturing to done and stays
 * there. `start` spawns the cameras and changes the scene for the capture, recording in `Capture`
 * what it altered; `finish` needs that record to put suns and water back. When the dump switch is
 * on, the finished cubes are then read back and saved as image strips.
 */
#include "quor_app/scene/water/water_probe.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/car_reflections.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::water_probe {

namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
namespace view = quor_engine::render::view;
namespace light = quor_engine::render::light;
namespace camera = quor_engine::camera;
namespace warmup = quor_app::pipeline_warmup;

// 0.2 and 1.0 as IEEE half floats.
constexpr std::uint16_t half_fill = 0x3266;
constexpr std::uint16_t half_one = 0x3C00;

std::string flag(bool value) { return value ? "true" : "false"; }

// Tells an unset variable (nullopt) from one set to an empty text, and returns a copy rather than
// the pointer into the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The six faces of one cube as they come back, written as a strip once all are in.
struct Dump {
  std::uint32_t probe = 0;
  std::array<std::vector<std::uint8_t>, 6> faces;
  std::uint32_t arrived = 0;
  bool failed = false;
};

// Spawns six readers per cube, one for each layer. Their observers share one `Dump` through a
// shared pointer, which keeps it alive after this function returns and until the last observer is
// gone.
void start_dump(quor_engine::ecs::World& world, const Probes& probes) {
  for (std::uint32_t p = 0; p < probes.cubes.size(); ++p) {
    auto dump = std::make_shared<Dump>();
    dump->probe = p;
    for (std::uint32_t layer = 0; layer < 6; ++layer) {
      const Entity reader = world.spawn_with(quor_engine::render::capture::Readback{probes.cubes[p], layer, 0});
      world.observe<quor_engine::render::capture::ReadbackComplete>(
          reader, [dump, layer](quor_engine::ecs::World& w, Entity self,
                                const quor_engine::render::capture::ReadbackComplete& done) {
            w.despawn(self);
            // A texel takes 8 bytes: four channels of two-byte half floats. The cast widens the
            // product before it is multiplied out.
            if (done.bytes.size() != static_cast<std::size_t>(size) * size * 8) dump->failed = true;
            dump->faces[layer] = done.bytes;
            // Faces may complete in any order, since each is stored under its own layer. Only the
            // sixth arrival goes on to write the strip, which joins them in layer order.
            if (++dump->arrived < 6) return;
            const auto path = settings::data_dir() / "graphics" / ("water-probe-" + std::to_string(dump->probe) + ".png");
            std::vector<std::uint8_t> bytes;
            for (const auto& face : dump->faces) bytes.insert(bytes.end(), face.begin(), face.end());
            const auto saved = car_reflections::save_cube_strip(bytes, size, path);
            if (saved) {
              quor_base::trace::line("water_probe dump=" + path.string());
            } else {
              quor_base::trace::error_line("water_probe dump=failed " + saved.error());
            }
          });
    }
  }
}

// Needs at least one origin, because the sky centre is taken from the first; `capture` checks this
// before calling. The viewer's exposure, environment light and fog are carried over to the face
// cameras, so the cubes are lit like the main view.
void start(quor_engine::ecs::World& world, Capture& state, Probes& probes, Entity viewer, bool warm) {
  float ev100 = 9.7f;
  if (const auto* exposure = world.get<camera::Exposure>(viewer)) ev100 = exposure->ev100;
  // Copies: spawning the cameras may move the viewer's components.
  std::optional<light::EnvironmentMapLight> environment;
  if (const auto* e = world.get<light::EnvironmentMapLight>(viewer)) environment = *e;
  std::optional<camera::DistanceFog> fog;
  if (const auto* f = world.get<camera::DistanceFog>(viewer)) fog = *f;
  // `install` adds origins without faces when there is no image store, so the shorter list bounds
  // the loop and keeps `faces[p]` in range.
  const std::size_t count = std::min(probes.origins.size(), probes.faces.size());
  for (std::size_t p = 0; p < count; ++p) {
    const auto& o = probes.origins[p];
    for (std::uint32_t f = 0; f < 6; ++f) {
      // The first camera value is unique to each face: probe 0 gets -40 to -35, and probe 1 face 2
      // gets 6 + 2 - 40 = -32. The global transform is set from the same face transform here, so
      // the world placement is right from the moment of spawning.
      const Entity e = world.spawn_with(
          Face{}, quor_engine::ecs::Name{"water probe " + std::to_string(p) + " face " + std::to_string(f)},
          camera::Camera{static_cast<std::int32_t>(6 * p + f) - 40, true, true},
          view::RenderTarget{view::ImageTarget{probes.faces[p][f]}}, view::TargetScaleFactor{1.0f},
          view::ClearColour{fill}, view::Projection{view::Perspective{quor_engine::render::post::face_fov, near, far}},
          car_reflections::face_transform({o[0], o[1], o[2]}, f),
          quor_engine::transform::GlobalTransform{car_reflections::face_transform({o[0], o[1], o[2]}, f).affine()},
          camera::Exposure{ev100},
          camera::Tonemapping::None, camera::Msaa::Off, light::ClusterConfig::single());
      if (environment) world.insert(e, *environment);
      if (fog) world.insert(e, *fog);
    }
    if (p < probes.cubes.size()) {
      // Every copier receives the same `copies` counter, so the total that `capture` waits on
      // covers all probes together.
      quor_engine::render::post::CubeCopy copy{probes.faces[p], probes.cubes[p], probes.copies};
      world.spawn_with(Copier{}, std::move(copy));
    }
  }
  world.query<light::DirectionalLight>().for_each([&](Entity e, light::DirectionalLight& sun) {
    // Suns that already cast no shadows are left out of the record; otherwise `finish` would
    // switch shadows on for them.
    if (!sun.shadows_enabled) return;
    sun.shadows_enabled = false;
    state.suns.push_back(e);
  });
  // Hiding the water keeps it out of its own reflection. The earlier visibility is stored with
  // each entity, with nullopt marking one that had no such component.
  for (const Entity e : world.query<const WaterSurface>().entities()) {
    const auto* before = world.get<view::Visibility>(e);
    state.hidden.emplace_back(e, before == nullptr ? std::nullopt : std::optional(*before));
    world.insert(e, view::Visibility::hidden);
  }
  if (auto* centre = world.resource_mut<SkyCentre>()) {
    // There is a single centre, so with several probes all of them share the first origin.
    const auto& o = probes.origins.front();
    centre->point = quor_engine::math::Vec3{o[0], o[1], o[2]};
  }
  probes.active = true;
  state.state = State::capturing;
  quor_base::trace::line("water_probe capture=start cameras=" + std::to_string(6 * probes.origins.size()) +
                         " suns_unshadowed=" + std::to_string(state.suns.size()) +
                         " water_hidden=" + std::to_string(state.hidden.size()) + " warmup=" + flag(warm));
}

// Undoes `start` from the lists in `Capture`, after removing the face cameras and copiers. The
// cubes themselves stay, held by `Probes`.
void finish(quor_engine::ecs::World& world, Capture& state, Probes& probes) {
  for (const Entity e : world.query<const Face>().entities()) world.despawn(e);
  for (const Entity e : world.query<const Copier>().entities()) world.despawn(e);
  std::size_t restored = 0;
  for (const Entity e : state.suns) {
    // A sun may have been despawned or lost its light during the capture, so `restored` can be
    // lower than the number recorded.
    if (auto* sun = world.get_mut<light::DirectionalLight>(e)) {
      sun->shadows_enabled = true;
      ++restored;
    }
  }
  for (const auto& [e, before] : state.hidden) {
    if (!world.alive(e)) continue;
    // An entity that had none goes back to inheriting: removing the component would leave the
    // hidden result of the propagation behind.
    world.insert(e, before.value_or(view::Visibility::inherited));
  }
  if (auto* centre = world.resource_mut<SkyCentre>()) centre->point.reset();
  probes.active = false;
  state.state = State::done;
  quor_base::trace::line("water_probe capture=done frames=" + std::to_string(state.frames) +
                         " copies=" + std::to_string(probes.copies->load()) + " suns_restored=" + std::to_string(restored));
  if (state.dump) start_dump(world, probes);
}

}  // namespace

// Only the exact text "1" turns the dump on; "true", an empty value or an unset variable leave it
// off.
bool dump_on(const std::optional<std::string>& value) { return value && *value == "1"; }

std::string probes_line(const std::vector<Point>& origins) {
  return "water_probe probes=" + std::to_string(origins.size()) + " size=" + std::to_string(size) +
         " far=2000 origins=" + quor_base::text::list(origins, [](const Point& p) { return quor_base::text::list(p); });
}

// Every texel starts as (0.2, 0.2, 0.2, 1.0), so water that samples the cube before the first copy
// sees an even grey instead of undefined content.
Image cube_image() {
  Image image;
  image.width = image.height = size;
  image.layers = 6;
  image.dimension = quor_engine::image::Dimension::cube;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  image.sampler.address_u = image.sampler.address_v = image.sampler.address_w =
      quor_engine::image::SamplerAddress::clamp_to_edge;
  const std::array<std::uint16_t, 4> texel{half_fill, half_fill, half_fill, half_one};
  image.data.resize(static_cast<std::size_t>(size) * size * 6 * sizeof texel);
  // The buffer length is a whole number of 8-byte texels, so the last copy ends exactly at its
  // end.
  for (std::size_t at = 0; at < image.data.size(); at += sizeof texel) std::memcpy(&image.data[at], texel.data(), sizeof texel);
  return image;
}

// Carries no pixel data, unlike the cube: a face is drawn by its camera before its content
// matters.
Image face_image() {
  Image image;
  image.width = image.height = size;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  return image;
}

// Returns this call's cubes in the order of `origins`, so a probe slot indexes the result
// directly. The result is empty when there are no origins or no image store, and callers must
// allow for both.
std::vector<ImageHandle> install(quor_engine::App& app, const std::vector<Point>& origins) {
  if (origins.empty()) return {};
  auto& world = app.world();
  auto* images = world.resource_mut<Assets<Image>>();
  std::vector<ImageHandle> cubes;
  std::vector<std::array<ImageHandle, 6>> faces;
  if (images != nullptr) {
    for (std::size_t p = 0; p < origins.size(); ++p) {
      cubes.push_back(images->add(cube_image()));
      std::array<ImageHandle, 6> six;
      for (auto& face : six) face = images->add(face_image());
      faces.push_back(six);
    }
  }
  quor_base::trace::line(probes_line(origins));
  // A later call appends to the existing lists and returns before the system is registered again,
  // so `capture` still runs once per update. Origins, cubes and faces grow together to keep their
  // indices aligned.
  if (auto* probes = world.resource_mut<Probes>()) {
    probes->origins.insert(probes->origins.end(), origins.begin(), origins.end());
    probes->cubes.insert(probes->cubes.end(), cubes.begin(), cubes.end());
    probes->faces.insert(probes->faces.end(), faces.begin(), faces.end());
    return cubes;
  }
  Probes probes;
  probes.origins = origins;
  probes.cubes = cubes;
  probes.faces = faces;
  world.insert_resource(std::move(probes));
  Capture state;
  state.dump = dump_on(env("QUOR_WATER_PROBE_DUMP"));
  world.insert_resource(std::move(state));
  world.insert_resource_if_absent<SkyCentre>();
  // Without an image store nothing can be captured: the run draws nothing.
  if (images != nullptr) app.add_system(quor_engine::Stage::update, std::string(capture_label), capture);
  return cubes;
}

// Runs each update and does at most one state change per call. Missing `Capture` or `Probes` is
// reported as an error, while a missing warm-up resource is a normal case with its own timing.
quor_engine::SystemResult capture(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<Capture>();
  auto* probes = world.resource_mut<Probes>();
  if (state == nullptr || probes == nullptr) return std::unexpected(std::string("Resource does not exist"));
  const auto* warm = world.resource<warmup::Warmup>();
  switch (state->state) {
    case State::waiting: {
      if (probes->origins.empty()) return {};
      // With a warm-up present, the capture holds off until the restore phase.
      if (warm != nullptr && warm->phase != warmup::Phase::Restore) return {};
      const auto viewers = world.query<const ViewerCamera>().entities();
      // Exactly one viewer is required, as its settings are copied to the faces; with none or
      // several, the next update tries again.
      if (viewers.size() != 1) return {};
      start(world, *state, *probes, viewers.front(), warm != nullptr);
      return {};
    }
    case State::capturing: {
      ++state->frames;
      const std::uint64_t copies = probes->copies->load();
      if (warm != nullptr) {
        if (warm->phase == warmup::Phase::Restore) {
          // Waits only while both counts are short: enough stable frames end the wait early, and
          // `warmup_frames` caps it if the scene never settles. The copies must still reach
          // `wanted_copies` afterwards.
          if (warm->stable < quiet_frames && warm->frame < warmup_frames) return {};
          if (copies < wanted_copies) return {};
        } else if (warm->phase != warmup::Phase::Done) {
          return {};
        }
      } else if (state->frames <= plain_frames) {
        return {};
      }
      finish(world, *state, *probes);
      return {};
    }
    case State::done:
      return {};
  }
  return {};
}

}  // namespace quor_app::water_probe
