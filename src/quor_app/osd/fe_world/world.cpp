/*
 * Turns a scene tree, a texture tree and two XML tweak files into entities: one mesh per drawn
 * part plus a camera. install first reads and checks its inputs, then registers the plugin, builds
 * the materials and meshes, and spawns last. The camera entity carries a WorldCamera, which owns
 * its paths, noise and spring state. The follow system, added by install, steps each WorldCamera
 * in the update stage and writes the resulting Transform. XML values are found by plain text
 * search, so views returned by those helpers point into the caller's text.
 */
#include "quor_app/osd/fe_world/world.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/osd/fe_world/surface.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_glyph.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::fe_world {

namespace osd = quor_formats::osd;
namespace rv = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Vec3;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

// The values are positional, so their order must match the fields of Description. The camera is
// given without its prefix: load_cam is looked up as the nodes camera=load_cam and
// target=load_cam.
Description Description::loading() {
  return {"frontend/fePersistentDatabase.pssg", "frontend/b_persistent.pssg", "loading_root", "load_cam", "loading",
          "reflection_load.dds", "loading", "zone_09"};
}

namespace {

constexpr float per_degree = 0.017453292f;
constexpr float spring_step = 0.1f;

// The result starts at the opening text itself and stops just before the closing text. The first
// closing text after the opening ends it, so nested blocks of the same kind are not balanced.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// The closing quote is part of the key, so asking for r_min cannot match a longer name that starts
// with it.
std::optional<std::string_view> element(std::string_view text, std::string_view name) {
  const std::string key = fmt::format("name=\"{}\"", name);
  const auto start = text.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text.find("/>", start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& root, std::string_view relative) {
  auto bytes = quor_base::file::read(root / relative, viewer_limit);
  if (!bytes) return fail(fmt::format("{}: {}", relative, bytes.error().message()));
  return std::move(*bytes);
}

Result<quor_formats::pssg::Tree> read_tree(const std::vector<std::uint8_t>& bytes, std::string_view name) {
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(fmt::format("{}: {}", name, tree.error().text()));
  return std::move(*tree);
}

// The bytes come from disk and may not be valid UTF-8; the lossy conversion gives the scanners
// text to work on instead of an error.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return quor_base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Linear search; with duplicate names the lowest index wins.
std::optional<std::size_t> named(const osd::Scene& scene, std::string_view name) {
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    if (scene.nodes[i].name() == name) return i;
  }
  return std::nullopt;
}

Vec3 vec(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

// The fixed +Y up vector keeps the view from rolling however the eye and target move.
Transform looking(Vec3 eye, Vec3 target) {
  return Transform::from_translation(eye).looking_at(target, {0.0f, 1.0f, 0.0f});
}

// Material parameters are held as raw 32-bit words, so the bits are reinterpreted as a float; a
// numeric cast would give a wrong value. None when the parameter is absent or has no word at that
// index.
std::optional<float> first_float(const osd::Material& material, std::string_view name, std::size_t at = 0) {
  const auto* words = material.floats(name);
  if (words == nullptr || words->size() <= at) return std::nullopt;
  return std::bit_cast<float>((*words)[at]);
}

// Only Clamp maps to clamping; any other wrap mode repeats. When the tree has no wrap modes for
// the texture, u and v keep the sampler's defaults.
quor_engine::image::ImageSampler sampler_for(const quor_formats::pssg::Tree& tree, std::string_view id) {
  using quor_engine::image::SamplerAddress;
  using quor_formats::texture::Wrap;
  quor_engine::image::ImageSampler sampler;
  sampler.address_w = SamplerAddress::clamp_to_edge;
  if (const auto wrap = quor_formats::texture::wrap(tree, id)) {
    sampler.address_u = wrap->first == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
    sampler.address_v = wrap->second == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
  }
  return sampler;
}

}  // namespace

std::optional<std::string_view> param(std::string_view text, std::string_view group, std::optional<std::string_view> zone,
                                      std::string_view name) {
  const auto group_text = between(text, fmt::format("<ParameterGroup name=\"{}\"", group), "</ParameterGroup>");
  if (!group_text) return std::nullopt;
  if (zone) {
    // A zone that is absent, or present without the element, falls through to the group. With the
    // test's text, r_scale in zone_09 gives 0.4, while ambient, which that zone lacks, comes from
    // the group.
    if (const auto zone_text = between(*group_text, fmt::format("<Zone id=\"{}\"", *zone), "</Zone>")) {
      if (const auto found = element(*zone_text, name)) return found;
    }
  }
  // Cutting at the first zone keeps another zone's value from being taken for the group's. Without
  // zones, find gives npos and substr keeps the whole group text.
  return element(group_text->substr(0, group_text->find("<Zone")), name);
}

std::optional<float> attr(std::string_view element_text, std::string_view key) {
  // The equals sign and quote are part of the search, so the key value does not match valueR.
  const std::string open = fmt::format("{}=\"", key);
  const auto start = element_text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = element_text.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = quor_base::unicode::trim(element_text.substr(from, end - from));
  float out = 0.0f;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // The whole trimmed value must be consumed: " 32 " gives 32, but "1.5x" stops at the x and gives
  // none. An empty value fails in from_chars.
  if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
  return out;
}

Result<WorldParams> read_params(std::string_view text, std::string_view group, std::optional<std::string_view> zone) {
  const auto missing = [&](std::string_view name) { return fail(fmt::format("no {} {}", group, name)); };
  // Reads three attributes of one element. If one of them is missing or malformed, the error names
  // the element, not the attribute.
  const auto three = [&](std::string_view name, std::array<std::string_view, 3> keys) -> Result<std::array<float, 3>> {
    const auto e = param(text, group, zone, name);
    if (!e) return missing(name);
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = attr(*e, keys[i]);
      if (!v) return missing(name);
      out[i] = *v;
    }
    return out;
  };
  const auto one = [&](std::string_view name) -> Result<float> {
    const auto e = param(text, group, zone, name);
    const auto v = e ? attr(*e, "value") : std::nullopt;
    if (!v) return missing(name);
    return *v;
  };
  WorldParams p;
  // The order of these reads decides which name the error carries, since the first failure
  // returns. A caller sees r_min reported before r_gamma when both are missing.
  QUOR_TRY(p.ambient, three("ambient", {"valueR", "valueG", "valueB"}));
  QUOR_TRY(p.r_min, three("r_min", {"valueX", "valueY", "valueZ"}));
  QUOR_TRY(p.r_gamma, one("r_gamma"));
  QUOR_TRY(p.r_max, three("r_max", {"valueX", "valueY", "valueZ"}));
  QUOR_TRY(p.r_scale, one("r_scale"));
  return p;
}

// Curves replace all three coordinates of the stored position. The result is then moved by the
// parent matrix, which is column-major: elements 12 to 14 are its translation. The node's own
// rotation and scale play no part, as only its origin is followed.
std::array<float, 3> Path3::at(float t) const {
  std::array<float, 3> p = position;
  if (curves) {
    for (std::size_t i = 0; i < 3; ++i) p[i] = (*curves)[i].sample(t);
  }
  const auto& m = parent;
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Path3 path(const osd::Scene& scene, std::size_t node) {
  Path3 out;
  const osd::Node& n = scene.nodes[node];
  out.position = {n.local[12], n.local[13], n.local[14]};
  // Without a valid parent the matrix stays identity, so the local position is already the world
  // position. The parent's world is captured once here; animation of the parent is not followed by
  // at.
  if (n.parent && *n.parent < scene.nodes.size()) out.parent = scene.world(*n.parent);
  for (const auto& animation : scene.animations) {
    for (const auto& channel : animation.channels) {
      if (channel.semantic != osd::Semantic::Translation || channel.curves.size() != 3) continue;
      // A channel may address its node by id or by name, so it is skipped only when neither
      // matches.
      if (channel.target != n.id && channel.target != n.name()) continue;
      out.curves = std::array{channel.curves[0], channel.curves[1], channel.curves[2]};
      return out;
    }
  }
  return out;
}

// Walks the expansion in order, where level 0 is the scene's own nodes and higher levels are
// content grafted from glyph instances. It relies on grafted parts coming after the instance that
// placed them.
Drawn drawn(const osd::Scene& scene, std::size_t root) {
  const std::array<const osd::Scene*, 1> scenes{&scene};
  Drawn out;
  // Holds the decision of the latest level 0 part for the grafted parts that follow it. Each new
  // level 0 part sets it afresh, so a normal node after a screen ends the skipping.
  bool leaving_out = false;
  for (const auto& p : quor_formats::osd_glyph::expand(scenes, 0, root)) {
    const bool grafted = p.level > 0;
    if (!grafted) {
      const std::string_view name = scene.nodes[p.node].name();
      leaving_out = name.starts_with("screen/") && quor_formats::osd_glyph::instance_glyph(name).has_value();
      if (leaving_out) ++out.screens_left;
    } else if (leaving_out) {
      continue;
    }
    out.parts.push_back(Part{p.node, p.world, grafted});
  }
  return out;
}

// Zero or negative time gives no steps, so the spring then stays where it is.
std::vector<float> Spring::steps(float seconds) {
  std::vector<float> out;
  // Whole steps counted, not subtracted, so that 0.25 s is 0.1, 0.1 and 0.05.
  while (seconds > 0.0f) {
    const float step = std::min(seconds, spring_step);
    out.push_back(step);
    seconds -= step;
    // Repeated float subtraction can leave a tiny remainder; stopping here keeps it from becoming
    // an extra step.
    if (seconds < 1e-6f) break;
  }
  return out;
}

// The pull target is set once from this frame's input, then position and velocity are integrated
// over the short steps. A long frame is split because one large step could make a stiff spring
// overshoot or diverge. When disabled, all state is left untouched.
void Spring::advance(const camera_spring::Tweaks& t, std::array<float, 2> input, float seconds) {
  if (!enabled) return;
  const std::array<float, 2> limit{t.spring_limit_x, t.spring_limit_y};
  const std::array<float, 2> threshold{t.spring_threshold_x, t.spring_threshold_y};
  for (std::size_t i = 0; i < 2; ++i) {
    // The limits must not be negative, as std::clamp needs its lower bound to be no greater than
    // its upper one.
    const float clamped = std::clamp(input[i], -limit[i], limit[i]);
    // The sign is reversed and the size halved: input 1 with limit 1 gives target -0.5. The
    // threshold is compared with this halved value, so a threshold of 0.05 needs an input above
    // 0.1.
    target[i] = -0.5f * clamped;
    active[i] = std::abs(target[i]) > threshold[i] ? 1.0f : 0.0f;
  }
  for (const float step : steps(seconds)) {
    for (std::size_t i = 0; i < 2; ++i) {
      // The user term counts only while active; the centring term is applied on every step. With
      // user tension 12, centring tension 8 and target -0.5, the two balance at -0.5 * 12 / 20 =
      // -0.3.
      const float accel = active[i] * ((target[i] - position[i]) * t.user_tension - velocity[i] * t.user_damping) +
                          (-position[i] * t.centering_tension - velocity[i] * t.centering_damping);
      // Velocity is updated before position, and the position uses the new velocity (semi-implicit
      // Euler). This order is more stable for springs than moving by the old velocity.
      velocity[i] += accel * step;
      position[i] += velocity[i] * step;
    }
  }
}

std::array<float, 2> spring_input(const input::Actions* actions) {
  if (actions == nullptr) return {0.0f, 0.0f};
  using input::Action;
  const auto v = [&](Action a) { return actions->state(a).value; };
  return {v(Action::fe_view_tweak_right) - v(Action::fe_view_tweak_left),
          v(Action::fe_view_tweak_up) - v(Action::fe_view_tweak_down)};
}

// Noise and spring are not consulted, so calling this leaves their state unchanged.
Transform WorldCamera::transform() const { return looking(vec(camera.at(0.0f)), vec(target.at(0.0f))); }

// Evaluates both paths at t, then turns the eye about the look point, first by the noise and then
// by the spring. The spring's state is carried from call to call, so call this once per frame for
// each camera.
Transform WorldCamera::step(float t, float dt, std::array<float, 2> input) {
  Vec3 eye = vec(camera.at(t));
  const Vec3 look = vec(target.at(t));
  if (noise_enabled) {
    // The noise is given the frame's length scaled by the rate, not the absolute time t.
    const float h = dt * noise.tweaks.rotation_rate;
    const float pitch = noise.tweaks.noise_rotation_x * noise.pitch_noise.eval(h);
    const float yaw = noise.tweaks.noise_rotation_y * noise.yaw_noise.eval(h);
    eye = camera_noise::orbit(eye, look, pitch, yaw);
  }
  if (spring.enabled) {
    spring.advance(spring_tweaks, input, dt);
    // The axes cross over here: orbit takes pitch before yaw, so the spring's y (up and down)
    // comes first and its x second.
    eye = camera_noise::orbit(eye, look, spring_tweaks.final_scale_y * spring.position[1],
                              spring_tweaks.final_scale_x * spring.position[0]);
  }
  return looking(eye, look);
}

// Without a time resource both times are 0, which holds the cameras at the start of their paths.
// The player's input is read once and shared by all cameras, while each one advances its own
// spring.
void follow(World& world) {
  const auto* time = world.resource<quor_engine::time::Time>();
  const float dt = time != nullptr ? time->delta_secs() : 0.0f;
  const float t = time != nullptr ? static_cast<float>(time->elapsed_secs_f64()) : 0.0f;
  const auto input = spring_input(world.resource<input::Actions>());
  for (const Entity e : world.query<WorldCamera, Transform>().entities()) {
    auto* camera = world.get_mut<WorldCamera>(e);
    const Transform moved = camera->step(t, dt, input);
    (void)world.set_if_neq(e, moved);
  }
}

// The inputs are read and checked before the app is touched, so a missing file, group, cube map,
// root, camera or tweak group fails without changing it. Errors carry the name of what was not
// found, and the checks run in the order written.
Result<Entity> install(quor_engine::App& app, const std::filesystem::path& root, const Description& d) {
  QUOR_TRY(const auto scene_bytes, read_file(root, d.scene_file));
  QUOR_TRY(const auto scene_tree, read_tree(scene_bytes, d.scene_file));
  auto scene_read = osd::read_scene(scene_tree);
  if (!scene_read) return fail(fmt::format("{}: {}", d.scene_file, scene_read.error().text()));
  const osd::Scene& scene = *scene_read;
  QUOR_TRY(const auto texture_bytes, read_file(root, d.texture_file));
  QUOR_TRY(const auto textures, read_tree(texture_bytes, d.texture_file));

  QUOR_TRY(const auto param_bytes, read_file(root, param_file));
  // The decoded text is a temporary, which is fine because WorldParams holds plain floats and
  // keeps no view into it.
  QUOR_TRY(const WorldParams params, read_params(text_of(param_bytes), d.param_group, d.zone));

  const auto cubemaps = osd::read_cubemaps(textures);
  if (!cubemaps) return fail(fmt::format("{}: {}", d.texture_file, cubemaps.error().text()));
  const auto cubemap = std::ranges::find(*cubemaps, d.reflection, &osd::Cubemap::id);
  if (cubemap == cubemaps->end()) return fail(fmt::format("{}: no {}", d.texture_file, d.reflection));
  QUOR_TRY(auto cube, osd_scene::material::cube(*cubemap));

  const auto root_node = named(scene, d.root);
  if (!root_node) return fail(fmt::format("no {}", d.root));
  const Drawn parts = drawn(scene, *root_node);

  const std::string camera_name = "camera=" + d.camera;
  const auto camera_node = named(scene, camera_name);
  // The node alone is not enough: a camera record must also refer to its index. Either one missing
  // gives the same error.
  const auto camera_record = camera_node ? std::ranges::find(scene.cameras, *camera_node, &osd::Camera::node)
                                         : scene.cameras.end();
  if (camera_record == scene.cameras.end()) return fail(fmt::format("no {}", camera_name));
  const auto target_node = named(scene, "target=" + d.camera);
  if (!target_node) return fail(fmt::format("no target={}", d.camera));

  QUOR_TRY(const auto render_bytes, read_file(root, render_file));
  const std::string render_text = text_of(render_bytes);
  const auto noise_tweaks = camera_noise::Tweaks::read(render_text, d.tweak_group);
  if (!noise_tweaks) return fail(fmt::format("no {} camera tweaks", d.tweak_group));
  const auto spring_tweaks = camera_spring::Tweaks::read(render_text, d.tweak_group);
  if (!spring_tweaks) return fail(fmt::format("no {} spring tweaks", d.tweak_group));

  // Spring and noise are left enabled by their defaults; only the paths and tweaks come from the
  // files.
  WorldCamera follower;
  follower.camera = path(scene, *camera_node);
  follower.target = path(scene, *target_node);
  follower.spring_tweaks = *spring_tweaks;
  follower.noise = camera_noise::CameraNoise::make(*noise_tweaks);
  // The file's angle is in degrees and the projection takes radians: 50 becomes about 0.873. The
  // near plane is raised to at least 0.1, since a zero near plane breaks a perspective projection.
  const rv::Perspective perspective{camera_record->fov * per_degree, std::max(camera_record->near, 0.1f),
                                    camera_record->far};

  QUOR_TRY(plugin(app));

  auto& world = app.world();
  auto& images = world.insert_resource_if_absent<Assets<quor_engine::image::Image>>();
  auto& meshes = world.insert_resource_if_absent<Assets<quor_engine::render::mesh::Mesh>>();
  auto& materials = world.insert_resource_if_absent<Assets<quor_engine::render::material::StandardMaterial>>();
  const ImageHandle reflection = images.add(std::move(cube));
  std::optional<ImageHandle> fallback;

  // Keyed by texture name, so materials naming the same texture share one image. An empty entry
  // records a texture that is not in the tree, so it is not searched for again.
  std::map<std::string, std::optional<ImageHandle>, std::less<>> texture_cache;
  std::map<std::size_t, quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> surfaces;
  // Collected first and spawned after the loop, so a texture that fails to decode returns before a
  // single part has been spawned.
  std::vector<std::tuple<quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>,
                         quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>, Transform>>
      spawns;
  std::size_t grafted = 0;
  for (const Part& part : parts.parts) {
    const osd::Node& node = scene.nodes[part.node];
    // Parts without a mesh, or with a material index out of range, are left out and not counted as
    // grafted either.
    if (!node.render || node.render->material >= scene.materials.size()) continue;
    if (part.grafted) ++grafted;
    const std::size_t material_index = node.render->material;
    auto surface_at = surfaces.find(material_index);
    if (surface_at == surfaces.end()) {
      const osd::Material& material = scene.materials[material_index];
      const std::string* texture_name = material.texture("TDiffuseMap");
      // TDiffuseMap is preferred; DiffuseMap is used only when the material does not name the
      // first.
      if (texture_name == nullptr) texture_name = material.texture("DiffuseMap");
      std::optional<ImageHandle> diffuse;
      if (texture_name != nullptr) {
        auto cached = texture_cache.find(*texture_name);
        if (cached == texture_cache.end()) {
          const std::array<std::string_view, 1> ids{*texture_name};
          const auto read = quor_formats::texture::read_named(textures, ids);
          // A read error ends the install, whereas a texture that simply is not there gives an
          // empty result and falls back to white below.
          if (!read) return fail(fmt::format("{}: {}: {}", d.texture_file, *texture_name, read.error().text()));
          std::optional<ImageHandle> image;
          if (!read->empty()) {
            const auto dds = read->front().validated_dds();
            auto uploaded = texture_upload::image_with_color_space(dds.bytes, sampler_for(textures, *texture_name), false);
            if (!uploaded) return fail(fmt::format("{}: {}", *texture_name, uploaded.error()));
            uploaded->keep_cpu_copy = false;
            image = images.add(std::move(*uploaded));
          }
          cached = texture_cache.emplace(*texture_name, image).first;
        }
        diffuse = cached->second;
      }
      if (!diffuse) {
        // One white pixel is made on first need and shared. White leaves the colour to the surface
        // factor alone.
        if (!fallback) fallback = images.add(live_art::white_pixel());
        diffuse = fallback;
      }
      // White unless the material gives at least three words; a shorter parameter is ignored
      // whole.
      std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
      if (const auto* words = material.floats("DiffuseColour"); words != nullptr && words->size() >= 3) {
        for (std::size_t i = 0; i < 3; ++i) colour[i] = std::bit_cast<float>((*words)[i]);
      }
      const float e = first_float(material, "Emmisive").value_or(0.0f);
      SurfaceParams s;
      s.min_gamma = {params.r_min[0], params.r_min[1], params.r_min[2], params.r_gamma};
      s.max_scale = {params.r_max[0], params.r_max[1], params.r_max[2], params.r_scale};
      for (std::size_t i = 0; i < 3; ++i) {
        const float a = params.ambient[i] / 255.0f;
        // The emissive value moves the light from the ambient level towards full: 0 leaves the
        // ambient, 1 gives 1. With ambient 16, e 0.1 and colour 0.7: a is 0.0627, the light 0.1565
        // and the factor about 0.110.
        s.factor[i] = (a + (1.0f - a) * e) * colour[i];
      }
      s.factor[3] = 1.0f;
      // Without these parameters the surface gets minimum 0, maximum 0 and power 1.
      s.fresnel = {first_float(material, "FresnelMin").value_or(0.0f), first_float(material, "FresnelMax").value_or(0.0f),
                   first_float(material, "FresnelPower").value_or(1.0f), 0.0f};
      surface_at = surfaces.emplace(material_index, materials.add(surface(s, *diffuse, reflection))).first;
    }
    // The material is shared through its handle, but each part adds its own mesh, even when two
    // parts come from the same node.
    spawns.emplace_back(meshes.add(osd_scene::text::engine_mesh(node.render->mesh)), surface_at->second,
                        matrix4::transform_of(part.world));
  }
  for (auto& [mesh, material, placed] : spawns) {
    world.spawn_with(quor_engine::render::mesh::Mesh3d{mesh}, quor_engine::render::material::MeshMaterial3d{material},
                     placed, GlobalTransform{});
  }
  // Counts only names that led to an image, so textures that were not found and the white fallback
  // are left out.
  const std::size_t texture_count =
      static_cast<std::size_t>(std::ranges::count_if(texture_cache, [](const auto& t) { return t.second.has_value(); }));
  quor_base::trace::line(fmt::format(
      "fe_world root={} parts={} grafted={} screens_left={} materials={} textures={} reflection={} r_gamma={} "
      "r_scale={} camera={} fov={}",
      d.root, spawns.size(), grafted, parts.screens_left, surfaces.size(), texture_count, d.reflection, params.r_gamma,
      params.r_scale, d.camera, camera_record->fov));

  app.add_system(quor_engine::Stage::update, "quor_app::fe_world::follow", follow);
  // Taken before the spawn because follower is moved in that call, and the order in which
  // arguments are evaluated is not fixed.
  const Transform first = follower.transform();
  return world.spawn_with(std::move(follower), quor_engine::camera::Camera{}, rv::Projection{perspective}, first,
                          GlobalTransform{});
}

}  // namespace quor_app::fe_world
