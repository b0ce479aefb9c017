/*
 * Reads a track's sky package, draws it as a dome centred on the viewer and, on request, lights
 * the scene from it. `install` does the reading and checking, stores a `SourceSky` and, when there
 * is a renderer, registers the shaders, the material kind and the systems. At startup `setup`
 * uploads the slot textures and spawns the dome, leaving `SlotImages` for the time-of-day system
 * to choose from. A `SkyLook` (two slots, their blend, scale and exponent) links the parts:
 * `look_at` computes it, `tone_bytes` packs it and the fragment shader applies it.
 */
#include "quor_app/scene/sky/sky.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/scene/sky/sky_environment.hpp"
#include "quor_app/scene/sky/sky_inputs.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/sky.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::sky {

namespace {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::transform::Transform;

// The dome lies at the far plane: with reversed depth a clip z of 0 is the farthest depth, so
// the dome keeps its projected direction and never covers what the scene drew.
constexpr const char vertex_source[] = R"(#version 450
#include "quor_view.glsl"

layout(location = 0) in vec3 position;
#ifdef VERTEX_UVS
layout(location = 2) in vec2 uv;
#endif

layout(location = 2) out vec2 out_uv;

void main() {
  mat4 model = instances[gl_InstanceIndex].world_from_local;
  vec4 world = model * vec4(position, 1.0);
#ifdef VERTEX_UVS
  out_uv = uv;
#else
  out_uv = vec2(0.0);
#endif
  vec4 clip = view.clip_from_world * world;
  clip.z = 0.0;
  gl_Position = clip;
}
)";

// The binding numbers are written out here, while `extension` and `sky_material` use the `binding`
// constants, so both sides must change together. The block's order is that of `tone_bytes`.
// Negative values are raised to 0 before the power because GLSL leaves pow of a negative base
// undefined.
constexpr const char fragment_source[] = R"(#version 450
#include "quor_view.glsl"

layout(location = 2) in vec2 uv;

layout(set = 1, binding = 100) uniform texture2D first;
layout(set = 1, binding = 101) uniform sampler first_sampler;
layout(set = 1, binding = 102) uniform Tone {
  vec4 tone;  // scale, exponent, blend, 0
} sky;
layout(set = 1, binding = 103) uniform texture2D second;
layout(set = 1, binding = 104) uniform sampler second_sampler;

layout(location = 0) out vec4 out_colour;

void main() {
  vec3 a = texture(sampler2D(first, first_sampler), uv).rgb;
  vec3 b = texture(sampler2D(second, second_sampler), uv).rgb;
  vec3 colour = mix(a, b, sky.tone.z);
  out_colour = vec4(pow(max(colour * sky.tone.x, vec3(0.0)), vec3(sky.tone.y)), 1.0);
}
)";

std::string flag(bool value) { return value ? "true" : "false"; }

// Slot textures repeat across U and are clamped along V, filtered linearly.
quor_engine::image::ImageSampler slot_sampler() {
  quor_engine::image::ImageSampler s;
  s.address_u = quor_engine::image::SamplerAddress::repeat;
  // Clamping keeps linear filtering at the top and bottom edges from mixing in texels of the
  // opposite edge.
  s.address_v = quor_engine::image::SamplerAddress::clamp_to_edge;
  s.address_w = quor_engine::image::SamplerAddress::clamp_to_edge;
  return s;
}

// An empty cube for the environment filter to fill: six layers, one a face, in a half-float format
// that can hold radiance above 1.
Image cube_target(std::uint32_t size, std::uint32_t mips) {
  Image image;
  image.width = image.height = size;
  image.layers = 6;
  image.mip_levels = mips;
  image.dimension = quor_engine::image::Dimension::cube;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  image.sampler.address_u = image.sampler.address_v = image.sampler.address_w =
      quor_engine::image::SamplerAddress::clamp_to_edge;
  return image;
}

// The UVs have to be set as well: without that attribute the vertex stage outputs (0, 0)
// everywhere and the whole dome would show a single texel.
quor_engine::render::mesh::Mesh dome_mesh(const SourceSky& sky) {
  quor_engine::render::mesh::Mesh mesh;
  std::vector<quor_engine::math::Vec3> positions;
  positions.reserve(sky.positions.size());
  for (const auto& p : sky.positions) positions.push_back({p[0], p[1], p[2]});
  mesh.set_f32x3(quor_engine::render::mesh::attribute::position, positions);
  mesh.set_f32x2(quor_engine::render::mesh::attribute::uv0, sky.uvs);
  mesh.indices = sky.indices;
  return mesh;
}

}  // namespace

// Starts from the default look and replaces only what the sky has data for, so a missing timeline,
// tone or single timeline value leaves the earlier value standing. The bounds at the end apply to
// whatever came out, defaults included.
SkyLook SourceSky::look_at(double day_fraction) const {
  SkyLook out;
  // Slots follow the time of day only in a package of exactly six. Any other count keeps the
  // default pair and blend, even with a timeline.
  if (slot_count == 6 && timeline) {
    if (const auto t = timeline->value("skyTime", day_fraction)) {
      const auto [first, second, blend] = quor_tools::time_of_day::sky_textures(*t);
      out.first = static_cast<std::uint32_t>(first);
      out.second = static_cast<std::uint32_t>(second);
      out.blend = blend;
    }
  }
  // The lighting's values come first and the timeline overrides each on its own. Without a tone
  // the timeline's scale and gamma are not consulted either. The timeline spells its key
  // "skyScale", the lighting "skyscale".
  if (tone) {
    out.scale = tone->first;
    out.exponent = tone->second;
    if (timeline) {
      if (const auto v = timeline->value("skyScale", day_fraction)) out.scale = *v;
      if (const auto v = timeline->value("skygamma", day_fraction)) out.exponent = *v;
    }
  }
  // NaN from a timeline falls to the lower bound.
  auto bounded = [](float v) { return v >= 0.01f ? std::min(v, 16.0f) : 0.01f; };
  // For example 20 becomes 16 and 0 becomes 0.01. A lighting scale of 0, which `tone_controls`
  // accepts, is thus drawn as 0.01.
  out.scale = bounded(out.scale);
  out.exponent = bounded(out.exponent);
  return out;
}

// Both values are required; a lighting with only one of them is refused, not completed with a
// default.
Result<std::pair<float, float>> tone_controls(const quor_formats::track_environment::Lighting& lighting) {
  const auto scale = lighting.scalar("skyscale");
  if (!scale) return fail("lighting skyscale missing");
  const auto exponent = lighting.scalar("skygamma");
  if (!exponent) return fail("lighting skygamma missing");
  // The ranges are tested as negated "inside" conditions, so a NaN, for which every comparison is
  // false, is refused too. The exponent may not reach 0, where the power would turn every positive
  // colour into 1.
  if (!(*scale >= 0.0f && *scale <= 16.0f) || !(*exponent >= 0.01f && *exponent <= 16.0f)) {
    return fail("sky controls outside supported range");
  }
  return std::pair{*scale, *exponent};
}

// The result is relative to the game root: `install` joins it to the root for reading and also
// uses it as the prefix of its error messages.
std::string sky_file(const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  // Only a route without a sky file of its own takes the track's: anything else in its place is
  // the route's, which the read names with its reason.
  std::string own = route.file("sky.pssg");
  if (!quor_base::file::absent(game_root / own)) return own;
  return route.track_file("sky.pssg");
}

// Both views refer to static arrays and stay valid for the whole run.
std::string_view vertex_text() noexcept { return vertex_source; }
std::string_view fragment_text() noexcept { return fragment_source; }

// Describes the dome's material kind to the renderer. The bindings declared here must be the ones
// `sky_material` fills.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::tone};
  e.fragment = fragment_shader;
  e.textures = {{binding::first, binding::first_sampler, material::TextureDimension::d2},
                {binding::second, binding::second_sampler, material::TextureDimension::d2}};
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const material::PipelineKey&) -> std::expected<void, std::string> {
    // The extension names only a fragment shader, so the vertex stage is replaced here. Without
    // this the dome would be drawn at its real depth instead of the far plane.
    d.vertex.shader = quor_engine::render::pipeline::ShaderRef{vertex_shader};
    // The dome writes no depth: it lies behind everything at the far plane.
    if (d.depth) d.depth->write = false;
    return {};
  };
  return e;
}

// The two stages share a label and differ by id; these ids are what `extension` refers to.
void add_shaders(quor_engine::render::shader::Shaders& shaders) {
  using quor_engine::render::shader::Stage;
  shaders.insert(vertex_shader, {std::string(shader_label), Stage::vertex, std::string(vertex_source)});
  shaders.insert(fragment_shader, {std::string(shader_label), Stage::fragment, std::string(fragment_source)});
}

// Four floats make the 16 bytes of the shader's vec4. The last is padding, and the order must stay
// scale, exponent, blend.
std::vector<std::uint8_t> tone_bytes(const SkyLook& look) {
  const float values[4] = {look.scale, look.exponent, look.blend, 0.0f};
  std::vector<std::uint8_t> out(sizeof values);
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

// Builds the dome's material for one look. The two handles may name the same texture, in which
// case the blend has no visible effect.
material::StandardMaterial sky_material(Handle<Image> first, Handle<Image> second, const SkyLook& look) {
  material::StandardMaterial m;
  m.unlit = true;
  m.cull = std::nullopt;  // seen from inside, whatever the package's winding
  material::ExtensionData data;
  // The kind has to equal the name given in `extension`, as that is what ties this data to the
  // registered shaders.
  data.kind = std::string(kind_name);
  data.uniforms[binding::tone] = tone_bytes(look);
  data.textures[binding::first] = first;
  data.textures[binding::second] = second;
  m.extension = std::move(data);
  return m;
}

// The fragment shader's arithmetic on the CPU, to be kept in step with it. With 0.2 and 0.6, a
// blend of 0.5, a scale of 2 and an exponent of 2, the mix is 0.4, scaled 0.8, and the result
// 0.64.
std::array<float, 3> shade(std::array<float, 3> first, std::array<float, 3> second, const SkyLook& look) {
  std::array<float, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float mixed = first[k] + (second[k] - first[k]) * look.blend;
    out[k] = std::pow(std::max(mixed * look.scale, 0.0f), look.exponent);
  }
  return out;
}

// Reports the look already stored in the sky, so it is meaningful only after `install` has set it.
// The tone flag repeats the caller's request.
std::string sky_line(const SourceSky& sky, std::string_view file, std::string_view lighting, bool tone_source) {
  return "source_sky file=" + std::string(file) + " slots=" + std::to_string(sky.slot_count) +
         " lighting=" + std::string(lighting) + " tone_source=" + flag(tone_source) +
         " timeline=" + flag(sky.timeline.has_value()) + " start_slots=" + std::to_string(sky.look.first) + "," +
         std::to_string(sky.look.second) + " blend=" + quor_base::text::fixed(sky.look.blend, 3) +
         " scale=" + quor_base::text::plain(sky.look.scale) + " exponent=" + quor_base::text::plain(sky.look.exponent) +
         "; space=linear-adaptation original-sampler-space=unverified";
}

// Reading, decoding and baking all come before the sky is inserted, so a failure in any of them
// leaves no `SourceSky` in the world.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                 bool bake_environment, bool tone_source) {
  QUOR_TRY(const auto environment, quor_tools::environment::Environment::for_route(game_root, route));
  SourceSky sky;
  // Without this request the tone stays empty, and `look_at` then keeps its default scale and
  // exponent.
  if (tone_source) {
    QUOR_TRY(sky.tone, tone_controls(environment.lighting));
  }
  if (environment.supports_time_of_day) {
    QUOR_TRY(sky.timeline, quor_tools::time_of_day::Timeline::load(game_root, route));
  }

  const std::string file = sky_file(game_root, route);
  QUOR_TRY(const std::vector<std::uint8_t> bytes, read(game_root / file));
  auto prefixed = [&](const quor_formats::Error& error) { return fail(file + ": " + error.text()); };
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return prefixed(tree.error());
  const auto package = quor_formats::sky::read(*tree);
  if (!package) return prefixed(package.error());

  sky.positions = package->positions;
  sky.uvs = package->uvs;
  sky.indices = package->indices;
  sky.slot_count = static_cast<std::uint32_t>(package->slots.size());
  // Each slot is validated here, so that the dome's set-up has nothing left to refuse.
  for (std::size_t i = 0; i < package->slots.size(); ++i) {
    const auto dds = package->texture(i).validated_dds();
    auto image = texture_upload::image_with_color_space(dds.bytes, slot_sampler(), true);
    if (!image) {
      return fail(file + ": validated source sky DDS of slot " + std::to_string(i) + " refused: " + image.error());
    }
    // Images are kept in package order, because the slot numbers in a `SkyLook` index this list.
    sky.slot_images.push_back(std::move(*image));
  }
  // Must follow the slot count, tone and timeline set above, since `look_at` reads all three. The
  // trace line and the bake below use the result.
  sky.look = sky.look_at(static_start());
  quor_base::trace::line(sky_line(sky, file, environment.lighting_path, tone_source));

  // The bake takes the first slot with the starting scale and exponent; the second slot and the
  // blend do not enter. It happens once, and the later time-of-day changes touch only the dome's
  // material.
  if (bake_environment) {
    QUOR_TRY(sky.environment,
             sky_environment::bake_sized(sky.positions, sky.uvs, sky.indices, package->texture(sky.look.first),
                                         {sky.look.scale, sky.look.exponent}, environment_size));
  }
  const auto& slot0 = package->texture(0);
  quor_base::trace::line("source_sky vertices=" + std::to_string(sky.positions.size()) +
                         " triangles=" + std::to_string(sky.indices.size() / 3) + " texture=" +
                         std::to_string(slot0.width) + "x" + std::to_string(slot0.height));

  // Noted before the next statement moves the sky away.
  const bool timeline = sky.timeline.has_value();
  app.world().insert_resource(std::move(sky));
  // A run without a renderer has read and checked the sky; there is no dome to draw.
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return {};
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  auto* kinds = app.world().resource_mut<material::Kinds>();
  if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
  add_shaders(*shaders);
  QUOR_TRY(kinds->add(extension()));
  app.add_system(quor_engine::Stage::startup, std::string(setup_label), setup);
  // One stage after startup, so that a viewer camera spawned by a startup system can be found.
  app.add_system(quor_engine::Stage::post_startup, std::string(setup_environment_label), setup_environment);
  // Moving the dome before transforms are propagated lets its world matrix carry this frame's
  // centre; afterwards it would trail the camera by a frame.
  app.add_system(quor_engine::Stage::post_update, std::string(follow_camera_label), follow_camera)
      .before(quor_engine::labels::transform_propagation);
  // Without a timeline the look does not depend on the time of day, so there is nothing to follow.
  if (timeline) app.add_system(quor_engine::Stage::update, std::string(follow_time_of_day_label), follow_time_of_day);
  if (bake_environment) {
    app.add_system_fn(quor_engine::Stage::update, std::string(dispatch_ready_label), environment_dispatch_ready());
  }
  return {};
}

// Looks up everything it needs before adding anything, so a missing resource leaves no half-made
// dome behind.
quor_engine::SystemResult setup(quor_engine::ecs::World& world) {
  const auto* sky = world.resource<SourceSky>();
  auto* images = world.resource_mut<Assets<Image>>();
  auto* meshes = world.resource_mut<Assets<quor_engine::render::mesh::Mesh>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (sky == nullptr || images == nullptr || meshes == nullptr || materials == nullptr) {
    return std::unexpected(std::string("Resource does not exist"));
  }
  SlotImages slots;
  for (const Image& image : sky->slot_images) slots.images.push_back(images->add(image));
  // Must precede the lookup below, whose "size - 1" would wrap around on an empty list.
  if (slots.images.empty()) return std::unexpected(std::string("validated source sky DDS"));
  // A slot beyond the list takes the last image: with a single texture, slot 3 resolves to 0.
  const auto at = [&](std::uint32_t slot) { return slots.images[std::min<std::size_t>(slot, slots.images.size() - 1)]; };
  const auto mesh = meshes->add(dome_mesh(*sky));
  const auto material = materials->add(sky_material(at(sky->look.first), at(sky->look.second), sky->look));
  // The lookup above refers to this list, so the material has to be built before the list is moved
  // into the world.
  world.insert_resource(std::move(slots));
  // The dome encloses the scene, so it takes no part in shadows: as a caster it could block the
  // light from everything inside. Culling is off because the dome has to be drawn whichever way
  // the camera looks.
  world.spawn_with(SkyDome{}, quor_engine::ecs::Name{"Source sky"}, quor_engine::render::mesh::Mesh3d{mesh},
                   material::MeshMaterial3d{material}, Transform{}, quor_engine::render::view::NoFrustumCulling{},
                   quor_engine::render::shadow::NotShadowCaster{}, quor_engine::render::shadow::NotShadowReceiver{});
  return {};
}

// Does nothing when no environment was baked, or when there is not exactly one viewer camera to
// carry the light.
quor_engine::SystemResult setup_environment(quor_engine::ecs::World& world) {
  const auto* sky = world.resource<SourceSky>();
  if (sky == nullptr || !sky->environment) return {};
  const auto viewers = world.query<const ViewerCamera>().entities();
  if (viewers.size() != 1) return {};
  auto* images = world.resource_mut<Assets<Image>>();
  if (images == nullptr) return std::unexpected(std::string("Resource does not exist"));
  quor_engine::render::post::EnvironmentPrefilter filter;
  filter.source = images->add(*sky->environment);
  filter.specular = images->add(cube_target(specular_size, specular_mips));
  filter.diffuse = images->add(cube_target(diffuse_size, 1));
  // The light receives the handles of two still empty cubes, which the prefilter fills later. It
  // has to be inserted before the filter that holds those handles is moved into its entity.
  world.insert(viewers.front(), quor_engine::render::light::EnvironmentMapLight{filter.diffuse, filter.specular,
                                                                              environment_intensity, {}});
  world.spawn_with(quor_engine::ecs::Name{"Source sky environment"}, std::move(filter));
  quor_base::trace::line(
      "source_sky_ibl requested=true intensity_cd_m2=8000 filtering=prefilter source=sky-mesh-uv lower=authored-ground");
  return {};
}

quor_engine::SystemResult follow_camera(quor_engine::ecs::World& world) {
  std::optional<quor_engine::math::Vec3> centre;
  // A centre set by the water probe takes precedence over the viewer, so the dome surrounds the
  // point the probe names.
  if (const auto* set = world.resource<water_probe::SkyCentre>(); set != nullptr && set->point) {
    centre = set->point;
  } else {
    auto viewer = world.query<const ViewerCamera, const Transform>().single();
    // Index 0 is the entity and 1 the camera marker. Only the translation is taken: the sky must
    // not turn with the camera.
    if (viewer) centre = std::get<2>(*viewer).translation;
  }
  // With neither a probe point nor a single viewer, the dome stays where it was.
  if (!centre) return {};
  world.query<const SkyDome, Transform>().for_each([&](Entity, const SkyDome&, Transform& t) {
    if (t.translation.x != centre->x || t.translation.y != centre->y || t.translation.z != centre->z) {
      t.translation = *centre;
    }
  });
  return {};
}

// Recomputes the look from the event's clock and rewrites the dome's material only when it
// changed. Swapping handles among the textures `setup` uploaded means no image is loaded while
// driving.
quor_engine::SystemResult follow_time_of_day(quor_engine::ecs::World& world) {
  const auto* event = world.resource<le_mans_event::LeMansEvent>();
  const auto* slots = world.resource<SlotImages>();
  // No event, or no slot images yet, is a normal state and not an error.
  if (event == nullptr || slots == nullptr || slots->images.empty()) return {};
  const auto* stored = world.resource<SourceSky>();
  if (stored == nullptr) return std::unexpected(std::string("Resource does not exist"));
  const SkyLook look = stored->look_at(event->time_of_day);
  // Most of the work is skipped here while the look holds still; the sky and the materials are
  // opened for writing only past this point.
  if (look == stored->look) return {};
  world.resource_mut<SourceSky>()->look = look;
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (materials == nullptr) return std::unexpected(std::string("Resource does not exist"));
  const auto at = [&](std::uint32_t slot) { return slots->images[std::min<std::size_t>(slot, slots->images.size() - 1)]; };
  world.query<const SkyDome, const material::MeshMaterial3d>().for_each(
      [&](Entity, const SkyDome&, const material::MeshMaterial3d& m) {
        // The textures and the tone are replaced together, so the blend is applied to the pair it
        // was computed for.
        if (auto* mat = materials->get_mut(m.material); mat != nullptr && mat->extension) {
          mat->extension->textures[binding::first] = at(look.first);
          mat->extension->textures[binding::second] = at(look.second);
          mat->extension->uniforms[binding::tone] = tone_bytes(look);
        }
      });
  return {};
}

// Returns a system that reports once when the environment filter has run. The flag is shared, so
// copies of the function still make a single report between them.
quor_engine::SystemFn environment_dispatch_ready() {
  auto reported = std::make_shared<bool>(false);
  return [reported](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
    if (*reported) return {};
    // Finished entities are collected first and changed afterwards, because removing a component
    // during the query would alter what is being iterated.
    std::vector<Entity> done;
    world.query<const quor_engine::render::post::EnvironmentPrefilter>().for_each(
        [&](Entity e, const quor_engine::render::post::EnvironmentPrefilter& p) {
          // The counter may not exist yet, so it is tested before it is read.
          if (p.done && p.done->load() >= 1) done.push_back(e);
        });
    if (done.empty()) return {};
    for (const Entity e : done) {
      quor_base::trace::line("source_sky_ibl gpu_dispatch_ready=true source_size=" + std::to_string(environment_size) +
                             " diffuse_size=" + std::to_string(diffuse_size) + " specular_mips=" +
                             std::to_string(specular_mips) + " scope=pipelines-and-bind-groups-not-readback");
      // Only the filter component goes. The entity stays, and the viewer's light holds its own
      // handles to the filtered cubes.
      world.remove<quor_engine::render::post::EnvironmentPrefilter>(e);
    }
    *reported = true;
    return {};
  };
}

}  // namespace quor_app::sky
