/*
 * Lays environment reflections and sun highlights over car parts as a second, premultiplied layer.
 * Tuning reads numbers per material from an archive, Controls joins them with a part's shader
 * constants, and uniforms packs the result for the fragment shader kept here as text. The Follow
 * system then gives each part with a reflective material a child entity that has the part's mesh
 * and an overlay material. It does nothing until the world holds the Reflective and Environment
 * resources. install registers the shader, the material kind and the system.
 */
#include "quor_app/cars/car_reflection_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/env.hpp"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/jpk.hpp"

namespace quor_app::car_reflection_overlay {

namespace {

constexpr std::string_view tuning_file = "materials.xml";

// A constant holding exactly one float.
std::optional<float> single(const std::map<std::string_view, std::vector<float>>& constants, std::string_view name) {
  // A missing constant and one with several values are treated alike, so callers need only one
  // check.
  const auto found = constants.find(name);
  if (found == constants.end() || found->second.size() != 1) return std::nullopt;
  return found->second.front();
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && quor_base::ascii::iequals(text.substr(0, prefix.size()), prefix);
}


// The overlay's fragment stage: the environment reflection weighted by a Fresnel curve, for
// paint the sun's metallic tint, and the sun's highlight, as premultiplied colour over the lit
// part (colour is what the part gains, alpha the share of it replaced).
constexpr const char overlay_text[] = R"(#version 450
#include "quor_view.glsl"
#include "quor_pbr.glsl"
#include "quor_lighting.glsl"

layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float packed_fade;
#ifdef VERTEX_UVS_B
layout(location = 6) in vec2 uv_b;
#endif

layout(set = 1, binding = 100) uniform Environment { vec4 environment; };
layout(set = 1, binding = 101) uniform Fresnel { vec4 fresnel; };
layout(set = 1, binding = 102) uniform textureCube reflection_cube;
layout(set = 1, binding = 103) uniform sampler reflection_sampler;
layout(set = 1, binding = 104) uniform texture2D base_texture;
layout(set = 1, binding = 105) uniform sampler base_sampler;
layout(set = 1, binding = 106) uniform texture2D paint_map;
layout(set = 1, binding = 107) uniform sampler paint_sampler;
layout(set = 1, binding = 108) uniform Paint { vec4 paint; };
layout(set = 1, binding = 109) uniform SunTerms { vec4 sun_terms; };
layout(set = 1, binding = 110) uniform SunProgram { vec4 sun_program; };
layout(set = 1, binding = 111) uniform Ghost { vec4 ghost; };

layout(location = 0) out vec4 out_colour;

bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

float saturate(float x) { return clamp(x, 0.0, 1.0); }

void main() {
  vec3 P = world_position;
  vec3 V = normalize(view.position.xyz - P);
  vec3 N = normalize(world_normal);
  if (!gl_FrontFacing) N = -N;
  float program = sun_program.y;
  bool window_glass = program > 1.5;

  float c = saturate(dot(N, V));
  float t = 1.0 / (1.0 + pow(max(environment.w, 1e-4), 20.0 * c - 10.0));
  float weight = mix(fresnel.x, fresnel.y, t);
  vec4 texel = texture(sampler2D(base_texture, base_sampler), uv);
  if (!window_glass) weight *= mix(1.0, texel.a, fresnel.z);
  vec2 controls = vec2(0.0);
#ifdef VERTEX_UVS_B
  controls = vec2(1.0) - uv_b;
#endif
  vec3 r = reflect(-V, N);
  vec3 env = textureLod(samplerCube(reflection_cube, reflection_sampler), quor_cube(r), 0.0).rgb * environment.rgb;

  // The sun: the light that casts shadows, else the first.
  bool has_sun = view.counts.x > 0u;
  uint sun = view.shadow_params.y > 0.5 ? uint(view.shadow_params.x) : 0u;
  vec4 m1 = vec4(1.0);
  float s = 1.0;
  if (paint.x > 0.0 || program > 0.0) {
    if (paint.x > 0.0) m1 = texture(sampler2D(paint_map, paint_sampler), uv);
    if (gl_FrontFacing || program < 1.5) {
      float lit = has_sun ? quor_directional_shadow(sun, P, N) : 1.0;
      s = max(lit, ghost.w);
    }
  }
  float dust = saturate(1.0 - 2.0 * m1.r * sun_program.z);
  if (paint.x > 0.0) {
    weight *= mix(1.0, saturate(2.0 * m1.a), saturate(paint.x));
    weight *= dust * (1.0 - controls.y) * saturate(1.1 - controls.x);
    env *= saturate(1.0 + paint.y * (m1.g - 1.0) + paint.z);
    env *= saturate(s + paint.w);
  } else if (window_glass) {
    env *= saturate(s + paint.w);
  }
  if (window_glass) weight *= dust;
  weight = saturate(weight);
  vec3 colour = env * weight;
  float keep = 1.0 - weight;

  vec3 glint = vec3(0.0);
  float raise = 0.0;
  if (program > 0.0 && has_sun) {
    vec3 sun_colour = view.light_colour[sun].rgb * view.position.w / 3.14159265358979;
    float lr = max(dot(view.light_direction[sun].xyz, r), 1e-6);
    float lobe = pow(saturate(lr), sun_terms.x);
    vec3 highlight = sun_colour * s * min(sun_terms.y * lobe, 1.0);
    if (program < 1.5) {
      float metal = saturate((m1.a - 0.3) * 8.0);
      float darken = 1.0 + metal * (saturate(dot(N, V) + sun_program.x) - 1.0);
      float k = saturate(pow(saturate(lr), sun_terms.z) * s * m1.a * dust);
      vec3 tint = sun_colour * (texel.rgb * sun_terms.w + 0.5) * metal;
      colour = colour * (1.0 - k) + tint * k + highlight * m1.a * dust;
      keep *= darken * (1.0 - k);
    } else {
      glint = highlight * 0.5 * dust;
      raise = s * sun_terms.y * lobe * 0.5 * dust;
    }
  }
  if (window_glass) {
    float a = texel.a;
    float raised = mix(a, 1.0, weight * ghost.z);
    float lifted = saturate(saturate(4.5 * a) * (raised + raise));
    float pane = mix(raised, lifted, ghost.z) * ghost.x;
    colour = pane * (env * weight + glint);
    keep = clamp((1.0 - pane) / max(1.0 - a, 1e-3), 0.0, 1.0);
  }
  float alpha = 1.0 - keep;
  vec3 fogged = quor_fog(colour, P, V);
  vec3 fog_only = quor_fog(vec3(0.0), P, V);
  out_colour = vec4(fogged - fog_only * keep, alpha);
  if (quor_never()) out_colour.rgb += quor_all_inputs();
}
)";

// Copies the four floats as they lie in memory, 16 bytes in all, which is the size of the single
// vec4 in each of the shader's uniform blocks.
std::vector<std::uint8_t> bytes_of(const std::array<float, 4>& v) {
  std::vector<std::uint8_t> out(sizeof v);
  std::memcpy(out.data(), v.data(), sizeof v);
  return out;
}

}  // namespace

// Finds the tuning document in the archive and turns it into one record per known material. A
// missing entry, a wrong root or an unreadable number fails the whole read, so a caller gets no
// half-filled tuning.
Result<Tuning> Tuning::read(const std::filesystem::path& folder) {
  QUOR_TRY(const auto archive, quor_app::read(folder / "raceload.jpk"));
  QUOR_TRY(const auto index, reader(quor_formats::jpk::inspect(archive)));
  const auto entry = std::ranges::find_if(index.entries, [](const auto& e) { return e.name == tuning_file; });
  if (entry == index.entries.end()) return fail("raceload.jpk lacks materials.xml");
  // The entry's bytes are handed to the document reader as they lie in the archive, which works
  // only if they are stored uncompressed. A stored length that differs from the declared size is
  // taken as the sign of compression.
  if (entry->end - entry->start != entry->declared_size) return fail("compressed materials.xml unsupported");
  const auto bytes = std::span(archive).subspan(entry->start, entry->end - entry->start);
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes)));
  const auto& root = document.elements.front();
  if (root.name != "materials") return fail("materials.xml's root is not `materials`");

  Tuning out;
  // The records start from the defaults, so a material or parameter that the document lacks keeps
  // its default value.
  out.records.fill(default_record);
  for (std::size_t m = 0; m < material_names.size(); ++m) {
    std::string element(material_names[m]);
    // Element names cannot contain spaces, so a material name is looked up with underscores in
    // their place.
    std::ranges::replace(element, ' ', '_');
    // The children are indices into the document's flat element list. The loop does not stop at
    // the first match, so when a value occurs twice the later one wins.
    for (const std::size_t child : root.children) {
      const auto& material = document.elements[child];
      if (material.name != element) continue;
      for (const std::size_t p : material.children) {
        const auto& param = document.elements[p];
        if (param.name != "param") continue;
        for (const auto& attribute : param.attributes) {
          // The position in parameter_names is also the position in the record, and from_constants
          // reads the record by fixed positions. Reordering the names would send values to the
          // wrong controls. Unknown attributes are skipped.
          const auto slot = std::ranges::find(parameter_names, attribute.name);
          if (slot == parameter_names.end()) continue;
          const auto value = quor_base::parse::f32(quor_base::unicode::trim(attribute.value));
          if (!value) return fail(std::string(value.error().message()));
          out.records[m][static_cast<std::size_t>(slot - parameter_names.begin())] = *value;
        }
      }
    }
  }
  return out;
}

// The first call decides for the whole process: its folder is the one read, and a failure is kept
// as well, so later calls neither retry nor look at their own folder. The reference stays valid
// because the value is static.
const std::optional<Tuning>& Tuning::read_once(const std::filesystem::path& folder) {
  static std::once_flag once;
  static std::optional<Tuning> cached;
  std::call_once(once, [&] {
    auto tuning = read(folder);
    if (tuning) {
      cached = std::move(*tuning);
      quor_base::trace::line("car_reflections tuning=raceload.jpk#materials.xml");
    } else {
      quor_base::trace::error_line("car_reflections tuning unavailable: " + tuning.error());
    }
  });
  return cached;
}

// Matches by prefix without regard to case, so a name with a suffix still finds its material. The
// first match wins, which makes the order of material_names matter if one name begins with
// another.
std::optional<Record> Tuning::record(std::string_view name) const {
  for (std::size_t m = 0; m < material_names.size(); ++m) {
    if (starts_with_ignoring_case(name, material_names[m])) return records[m];
  }
  return std::nullopt;
}

// Works out how a material reflects, or none if it does not. The environment colour comes from the
// shader constants in either case. With a tuning record the Fresnel values come from the record;
// without one all three must be present as constants.
std::optional<Controls> Controls::from_constants(std::string_view shader,
                                                 const std::map<std::string_view, std::vector<float>>& constants,
                                                 const std::optional<Record>& tuning) {
  const auto colour = constants.find("EnvironmentColour");
  if (colour == constants.end() || colour->second.size() < 3) return std::nullopt;
  Controls c;
  c.colour = {colour->second[0], colour->second[1], colour->second[2]};
  c.glass = shader == "carglass.fx";
  if (tuning) {
    const Record& r = *tuning;
    const bool paint = shader == "carpaint_metallic.fx";
    c.paint_gate = paint;
    // The sun terms exist only for tuned paint and tuned glass. Other shaders with a record take
    // just its Fresnel values and the two floors.
    c.sun_terms_present = paint || c.glass;
    if (c.sun_terms_present) {
      c.sun_terms = {r[0], r[1], r[2], r[3]};
      c.metallic_falloff = r[4];
    }
    if (paint) c.occlusion_map_scale = r[5];
    c.fresnel_power = r[6];
    c.fresnel_min = r[7];
    c.fresnel_max = r[8];
    // In the shader this floor is added to the occlusion and the next one to the sun's shadow
    // factor. With a map scale of 1, a mask green of 0 still leaves 0.25 of the reflection, and
    // full shadow leaves 0.5.
    c.occlusion_floor = 0.25f;
    c.shadow_floor = 0.5f;
  } else {
    const auto power = single(constants, "FresnelPower");
    const auto min = single(constants, "FresnelMin");
    const auto max = single(constants, "FresnelMax");
    if (!power || !min || !max) return std::nullopt;
    c.fresnel_power = *power;
    c.fresnel_min = *min;
    c.fresnel_max = *max;
    if (shader == "carpaint_metallic.fx") {
      // Untuned paint reads its mask but has no sun terms, so program gives 0 for it and the
      // shader skips the highlight.
      c.paint_gate = true;
      c.occlusion_map_scale = single(constants, "OcclusionMapScale").value_or(1.0f);
    }
  }
  const float brightest = std::max({c.colour[0], c.colour[1], c.colour[2]});
  // fmax ignores a NaN operand; NaN comparisons fail, so a NaN colour does not reflect.
  if (!(brightest > 0.0f) || !(std::fmax(c.fresnel_min, c.fresnel_max) > 0.0f)) return std::nullopt;
  return c;
}

// Picks the shader's branch: 0 has no sun highlight, 1 is paint and 2 is glass. The shader tests
// against 0 and 1.5, so the values must stay on these sides. Sun terms without the paint gate mean
// glass, since from_constants sets them for no other shader.
float program(const Controls& c) {
  if (!c.sun_terms_present) return 0.0f;
  return c.paint_gate ? 1.0f : 2.0f;
}

// Packs the controls into the vec4 layout that the shader reads by component. The ghost block is
// not set here and keeps the default from Uniforms.
Uniforms uniforms(const Controls& c, const std::optional<std::array<float, 4>>& paint) {
  Uniforms u;
  u.environment = {c.colour[0], c.colour[1], c.colour[2], c.fresnel_power};
  // The third value lets the base texture's alpha scale the reflection weight. The shader applies
  // it only outside program 2, so it matters for glass without tuning.
  u.fresnel = {c.fresnel_min, c.fresnel_max, c.glass ? 1.0f : 0.0f, 0.0f};
  if (c.sun_terms_present) u.sun_terms = c.sun_terms;
  // The third value scales the mask's red channel in the shader's dust term; at 0 that term is 1
  // and changes nothing.
  u.sun_program = {c.sun_terms_present ? c.metallic_falloff : 0.0f, program(c), 0.0f, 0.0f};
  if (c.paint_gate) {
    // An override replaces all four paint values together, including those that came from the
    // tuning.
    u.paint = paint ? *paint : std::array{1.0f, c.occlusion_map_scale, c.occlusion_floor, c.shadow_floor};
  } else {
    // A first value of 0 keeps the shader out of its paint branch. The shadow floor is still
    // passed because the glass program reads it.
    u.paint = {0.0f, 0.0f, c.occlusion_floor, c.shadow_floor};
  }
  return u;
}

// Items that are not numbers are dropped before the count, so "1,x,2,3,4" gives four values and is
// accepted, while "1,2,3" gives none.
std::optional<std::array<float, 4>> paint_override(std::string_view text) {
  std::vector<float> numbers;
  for (const auto item : quor_base::split_trimmed(text, ',')) {
    if (const auto value = quor_base::parse::f32(item)) numbers.push_back(*value);
  }
  if (numbers.size() != 4) return std::nullopt;
  // The shader enters its paint branch only when the first value is above 0, so the lower bound
  // keeps an override of 0 from switching the paint off altogether.
  return std::array{std::max(numbers[0], 0.001f), numbers[1], numbers[2], numbers[3]};
}

// The variable is read on the first call only; a later change to it has no effect.
const std::optional<std::array<float, 4>>& paint_override_from_environment() {
  static const std::optional<std::array<float, 4>> value = [] {
    const auto text = quor_base::env::var("QUOR_CAR_REFLECTIONS_PAINT");
    return text ? paint_override(*text) : std::nullopt;
  }();
  return value;
}

std::string_view fragment_text() noexcept { return overlay_text; }

// Declares the overlay's material kind. The bindings listed here, the layout numbers in the shader
// text and the entries filled in by overlay_material describe the same six uniform blocks and
// three textures, so a change to one needs the other two.
quor_engine::render::material::Extension extension() {
  namespace material = quor_engine::render::material;
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::environment, binding::fresnel, binding::paint,
                        binding::sun_terms,   binding::sun_program, binding::ghost};
  e.fragment = fragment_shader;
  e.textures = {{binding::cube, binding::cube_sampler, material::TextureDimension::cube},
                {binding::base, binding::base_sampler, material::TextureDimension::d2},
                {binding::paint_map, binding::paint_sampler, material::TextureDimension::d2}};
  return e;
}

std::expected<void, std::string> register_kind(quor_engine::render::material::Kinds& kinds) {
  return kinds.add(extension());
}

// Stores the text under the same fragment_shader that extension names; the kind finds its shader
// through it.
void add_shader(quor_engine::render::shader::Shaders& shaders) {
  shaders.insert(fragment_shader,
                 {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(overlay_text)});
}

// Builds the material that is drawn over a part, with its uniforms stored as raw bytes under their
// bindings.
quor_engine::render::material::StandardMaterial overlay_material(const Uniforms& uniforms,
                                                                 const OverlayTextures& textures) {
  namespace material = quor_engine::render::material;
  material::StandardMaterial m;
  // The shader outputs colour already weighted, with alpha as the share of the part it covers: an
  // alpha of 0.2 keeps 0.8 of what lies beneath and adds the colour on top.
  m.alpha_mode = material::AlphaMode::premultiplied;
  m.base_colour_texture = textures.base;
  m.unlit = true;
  m.cull.reset();  // the shader turns the normal of back faces; the glass program lights them
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[binding::environment] = bytes_of(uniforms.environment);
  data.uniforms[binding::fresnel] = bytes_of(uniforms.fresnel);
  data.uniforms[binding::paint] = bytes_of(uniforms.paint);
  data.uniforms[binding::sun_terms] = bytes_of(uniforms.sun_terms);
  data.uniforms[binding::sun_program] = bytes_of(uniforms.sun_program);
  data.uniforms[binding::ghost] = bytes_of(uniforms.ghost);
  // Absent textures get no entry at all, so the map holds only real handles.
  if (textures.cube) data.textures[binding::cube] = *textures.cube;
  if (textures.base) data.textures[binding::base] = *textures.base;
  if (textures.paint_map) data.textures[binding::paint_map] = *textures.paint_map;
  m.extension = std::move(data);
  return m;
}

// Converts and uploads the paint mask of each car. One mask that does not upload fails the whole
// call, and the message names its car slot.
Result<Masks> Masks::prepare(const body_occlusion::Package& package, const body_occlusion::Cars& cars) {
  // The paint program reads every channel of the mask: red the dust, green the shading, alpha the
  // metal flake and the paint share.
  const body_occlusion::Converter whole = [](std::span<const std::uint8_t> dds) {
    // Returns each pixel unchanged, so all four channels reach the shader.
    return body_occlusion::derive_with(dds, [](body_occlusion::Pixel p) { return p; });
  };
  QUOR_TRY(const auto maps, body_occlusion::prepare_with(package, cars, whole));
  Masks masks;
  for (const auto& [slot, dds] : maps) {
    auto image = texture_upload::image_with_color_space(dds, {}, false);
    if (!image) return fail("source paint mask car=" + std::to_string(slot) + " did not upload: " + image.error());
    // The list is indexed by car slot and grows as needed: slots 0 and 3 give four entries, with 1
    // and 2 left at their default.
    if (masks.images.size() <= slot) masks.images.resize(slot + 1);
    masks.images[slot] = std::move(*image);
  }
  return masks;
}

std::optional<quor_engine::render::material::ImageHandle> Reflective::paint_map(const Material& material) const {
  const auto found = std::ranges::find_if(paint_maps, [&](const auto& entry) { return entry.first == material; });
  if (found == paint_maps.end()) return std::nullopt;
  return found->second;
}

// The result points into the materials list, so use it only while that list stays unchanged.
const Response* Reflective::find(const Material& material) const {
  const auto found = std::ranges::find_if(materials, [&](const auto& entry) { return entry.first == material; });
  return found == materials.end() ? nullptr : &found->second;
}

// Brings the overlays in line with the parts that changed since the last run. It gathers those
// parts first, then removes, creates or updates one overlay for each.
void Follow::operator()(quor_engine::ecs::World& world) {
  namespace material = quor_engine::render::material;
  namespace view = quor_engine::render::view;
  using quor_engine::ecs::Entity;
  const auto* reflective = world.resource<Reflective>();
  auto* store = world.resource_mut<quor_engine::assets::Assets<material::StandardMaterial>>();
  if (reflective == nullptr || store == nullptr) return;
  // Without a cube there is nothing to reflect; a cube that comes (or changes) revisits every part.
  const auto* environment = world.resource<Environment>();
  if (environment == nullptr) return;
  const bool all = world.is_resource_changed<Environment>();
  // The cached overlay materials hold the old cube, so they are dropped and built again as the
  // parts are revisited.
  if (all) made_.clear();

  // The parts whose material, mesh or layers changed since the last run, or lost their layers.
  std::vector<Entity> parts;
  // A part that lost its layers no longer has the component to be checked for changes, so these
  // parts come from a separate list.
  const auto& lost_layers = world.removed<view::RenderLayers>();
  // Overlays carry a mesh and a material too; without the exclusion they would be picked up as
  // parts themselves. The matches are only collected here because the loop below spawns and alters
  // entities, which must not happen while the query walks them.
  world.query<const quor_engine::render::mesh::Mesh3d, const material::MeshMaterial3d>()
      .without<OverlayOf>()
      .for_each([&](Entity e, const auto&, const auto&) {
        if (all || world.is_changed<material::MeshMaterial3d>(e) || world.is_changed<quor_engine::render::mesh::Mesh3d>(e) ||
            world.is_changed<view::RenderLayers>(e) || std::ranges::find(lost_layers, e) != lost_layers.end()) {
          parts.push_back(e);
        }
      });

  for (const Entity part : parts) {
    // A damaged part keeps the reflection of the material it was spawned with.
    const auto* original = world.get<damage_parts::Original>(part);
    const auto material_handle =
        original != nullptr ? original->material : world.get<material::MeshMaterial3d>(part)->material;
    const Response* response = reflective->find(material_handle);
    const auto* owned = world.get<HasOverlay>(part);
    // The part's material does not reflect, or no longer does. The link goes together with the
    // overlay, so that no later run follows it to a dead entity.
    if (response == nullptr) {
      if (owned != nullptr) {
        world.despawn(owned->overlay);
        world.remove<HasOverlay>(part);
      }
      continue;
    }
    // Overlay materials are cached by the part's material, so parts that share a material share
    // one overlay material too.
    auto made = std::ranges::find_if(made_, [&](const auto& entry) { return entry.first == material_handle; });
    if (made == made_.end()) {
      OverlayTextures textures;
      if (const auto* standard = store->get(material_handle)) textures.base = standard->base_colour_texture;
      textures.cube = environment->cube;
      textures.paint_map = reflective->paint_map(material_handle);
      made_.emplace_back(material_handle,
                         store->add(overlay_material(uniforms(*response, paint_override_from_environment()), textures)));
      made = std::prev(made_.end());
    }
    // A part without layers counts as being on the first one, mask 1. Bit 27 is cleared, so the
    // overlay stays out of that layer even when its part is on it.
    auto layers = world.get<view::RenderLayers>(part) ? *world.get<view::RenderLayers>(part) : view::RenderLayers{1};
    layers.mask &= ~(std::uint64_t{1} << 27);
    // A living overlay is reused and its components are overwritten below, so a part that changes
    // often does not pile up overlays.
    Entity overlay = owned != nullptr && world.alive(owned->overlay) ? owned->overlay : world.spawn();
    world.insert(overlay, OverlayOf{part});
    // An identity transform under the part as parent puts the copy of the mesh exactly on the part
    // and lets it move along.
    world.insert(overlay, quor_engine::transform::Transform{});
    world.insert(overlay, *world.get<quor_engine::render::mesh::Mesh3d>(part));
    world.insert(overlay, material::MeshMaterial3d{made->second});
    world.insert(overlay, layers);
    // The overlay has the same mesh as its part, so a shadow of its own would add nothing.
    world.insert(overlay, quor_engine::render::shadow::NotShadowCaster{});
    quor_engine::ecs::set_parent(world, overlay, part);
    // The next run finds the overlay through this link; without it every change would spawn
    // another one.
    world.insert(part, HasOverlay{overlay});
  }
}

// Sets up the overlay for an app. Without a render app the shader and kind are skipped, but the
// resource and the system are still added.
Result<> install(quor_engine::App& app) {
  if (auto* render = quor_engine::render::app::render_app(app)) {
    // The shaders live in the render app's world and the material kinds in the main one, so both
    // must exist before anything is registered.
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = app.world().resource_mut<quor_engine::render::material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    add_shader(*shaders);
    QUOR_TRY(register_kind(*kinds));
  }
  // A Reflective resource that is already there is kept with its contents.
  app.world().insert_resource_if_absent<Reflective>();
  // Running before both propagation steps lets a new overlay receive its world transform and
  // visibility in the same update.
  app.add_system(quor_engine::Stage::post_update, "car_reflection_overlay::follow", Follow{})
      .before(quor_engine::labels::transform_propagation)
      .before(quor_engine::render::view::labels::visibility_propagate);
  return {};
}

}  // namespace quor_app::car_reflection_overlay
