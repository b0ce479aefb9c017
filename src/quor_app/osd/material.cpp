/*
 * Turns the materials of a display scene into engine materials drawn by one shader, and decodes
 * the cube maps that shader reflects. `convert` takes each scene material through `block_of`,
 * `textures_of` and `osd_material` and stores the result. The block's slots must match the
 * shader's uniform block, whose mode value picks the branch in `main`. `extension` names the
 * shader by an id under which `add_shader` files the source, so a renderer needs both registered.
 * `cubes` stands apart: it reads packages through the caller's reader until one gives a full pair.
 */
#include "quor_app/osd/material.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::osd_scene::material {

namespace engine_material = quor_engine::render::material;
using quor_engine::image::Image;

namespace {

// "quor_osd.wgsl": the nine drawings of the display material.
constexpr const char fragment_source[] = R"(#version 450
#include "quor_view.glsl"

layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float packed_fade;
#ifdef VERTEX_UVS_B
layout(location = 6) in vec2 uv_b;
#endif

layout(set = 1, binding = 100) uniform texture2D diffuse_map;
layout(set = 1, binding = 101) uniform sampler diffuse_sampler;
layout(set = 1, binding = 102) uniform texture2D glow_map;
layout(set = 1, binding = 103) uniform sampler glow_sampler;
layout(set = 1, binding = 104) uniform textureCube soft_map;
layout(set = 1, binding = 105) uniform sampler soft_sampler;
layout(set = 1, binding = 106) uniform textureCube sharp_map;
layout(set = 1, binding = 107) uniform sampler sharp_sampler;
layout(set = 1, binding = 108) uniform Block {
  vec4 colour;  // diffuse colour, alpha scaler
  vec4 a;       // scroll x, scroll y, glow scaler, ramp threshold
  vec4 b;       // mode, feather, reflection scaler, light scaler
  vec4 c;       // reflection contrast, brightness, desaturate, blur scaler
} p;

layout(location = 0) out vec4 out_colour;

// The standard vertex stage's other outputs, read where no run reaches so that each is consumed.
bool never() { return view.counts.y == 0xffffffffu; }
vec3 all_inputs() {
  vec3 sum = world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

// The engine's cube images face the other way along z.
vec3 cube_direction(vec3 d) { return vec3(d.x, d.y, -d.z); }
vec3 soft(vec3 r) { return texture(samplerCube(soft_map, soft_sampler), cube_direction(r)).rgb; }
vec3 sharp(vec3 r) { return texture(samplerCube(sharp_map, sharp_sampler), cube_direction(r)).rgb; }

// Contrast about 0.5 and brightness, after desaturating towards grey.
vec3 adjust(vec3 e) {
  float grey = dot(e, vec3(0.299, 0.587, 0.114));
  vec3 d = mix(e, vec3(grey), p.c.z);
  return max((d - 0.5) * p.c.x + 0.5 + p.c.y, vec3(0.0));
}

void main() {
  uint mode = uint(max(p.b.x + 0.5, 0.0));
  vec3 colour = pow(max(p.colour.rgb, vec3(0.0)), vec3(2.2));
  float alpha = p.colour.a;
  vec3 n = normalize(world_normal);
  vec3 eye = normalize(world_position - view.position.xyz);
  vec3 r = reflect(eye, n);
  vec4 t = texture(sampler2D(diffuse_map, diffuse_sampler), uv);
  vec3 rgb = t.rgb * colour;
  float a = t.a * alpha;
  if (mode == 1u) {
    rgb = colour;
    a = alpha;
  } else if (mode == 2u) {
    vec2 scrolled = uv + p.a.xy;
    vec4 s = texture(sampler2D(diffuse_map, diffuse_sampler), scrolled);
    vec4 g = texture(sampler2D(glow_map, glow_sampler), scrolled);
    rgb = s.rgb * colour + g.rgb * p.a.z;
    a = clamp(s.a * alpha + g.a * p.a.z, 0.0, 1.0);
  } else if (mode == 3u) {
    // The map holds data: undo the sRGB decode of the shape (red) and the ramp (green).
    float ramp = pow(t.g, 1.0 / 2.2);
    float shown = clamp((ramp - p.a.w) / max(p.b.y, 0.001) + 0.5, 0.0, 1.0);
    rgb = colour;
    a = alpha * shown * pow(t.r, 1.0 / 2.2);
  } else if (mode == 4u) {
    a = t.a * alpha * p.c.w;
  } else if (mode == 5u) {
    rgb = colour + adjust(sharp(r)) * p.b.z * p.b.w;
    a = alpha;
  } else if (mode == 6u) {
    rgb = colour * (soft(r) * p.b.z + sharp(r) * max(p.b.w - 1.0, 0.0));
    a = alpha;
  } else if (mode == 7u) {
    rgb = t.rgb * colour + adjust(sharp(r)) * p.b.z * p.b.w;
  }
  out_colour = vec4(rgb, clamp(a, 0.0, 1.0));
  if (never()) out_colour.rgb += all_inputs();
}
)";

// The key looked up among the scene's cubes when a material names no usable environment of its
// own.
constexpr std::string_view environment_cube = "env_sharp.dds";

// Parameters are stored as raw 32-bit words, so the bits are reinterpreted, not converted: the
// word 0x3f800000 gives 1.0, where a numeric cast would give 1065353216. A missing parameter and
// an empty list both give nothing, which lets the caller keep its default.
std::optional<float> first_float(const quor_formats::osd::Material& material, std::string_view name) {
  const auto* words = material.floats(name);
  if (words == nullptr || words->empty()) return std::nullopt;
  return std::bit_cast<float>(words->front());
}

// A null name (the material has no such parameter) and a name the scene has no image for give the
// same empty result, so the fallbacks in `textures_of` cover both.
std::optional<ImageHandle> named(const std::map<std::string, ImageHandle, std::less<>>& images, const std::string* name) {
  if (name == nullptr) return std::nullopt;
  const auto found = images.find(*name);
  return found == images.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

// The numbers are those tested in the shader's `main`. 0 and 8 have no branch there and share the
// plain drawing, texture times colour. Names must match exactly and in case: "osd3d_maskramp.fx"
// gives 3, while "osd3d_maskramp" without the suffix gives 8.
std::uint32_t mode_of(std::string_view shader) {
  // Searching from the end keeps an earlier ".fx" as part of the name, and whatever follows the
  // last one is dropped.
  const std::size_t cut = shader.rfind(".fx");
  if (cut == std::string_view::npos) return 8;
  const std::string_view name = shader.substr(0, cut);
  static constexpr std::pair<std::string_view, std::uint32_t> modes[] = {
      {"osd3d_flat_image", 0},          {"osd3d_flat_colour", 1},          {"osd3d_flat_colour_text", 1},
      {"osd3d_special_image", 2},       {"osd3d_maskramp", 3},             {"osd3d_needleblur", 4},
      {"osd3d_reflect_colour", 5},      {"osd3d_reflect_colour_text", 6},  {"osd3d_reflect_colour_text_flat", 6},
      {"osd3d_reflect_image", 7},
  };
  for (const auto& [known, mode] : modes) {
    if (known == name) return mode;
  }
  return 8;
}

// Slots not set here stay 0: scroll, glow, ramp, brightness and desaturate. Together the values
// are neutral. Contrast 1 with brightness 0 leaves a reflection as it is, (d - 0.5) * 1 + 0.5 + 0
// = d, and light 1 cancels the sharp part of mode 6, where max(1 - 1, 0) is 0.
Block default_block() {
  Block b{};
  b[slot::colour] = b[slot::colour + 1] = b[slot::colour + 2] = 1.0f;
  b[slot::alpha] = 1.0f;
  b[slot::mode] = 8.0f;
  b[slot::feather] = 0.01f;
  b[slot::reflection] = 1.0f;
  b[slot::light] = 1.0f;
  b[slot::contrast] = 1.0f;
  b[slot::blur] = 1.0f;
  return b;
}

Block block_of(const quor_formats::osd::Material& material) {
  Block b = default_block();
  if (const auto* colour = material.floats("DiffuseColour")) {
    // A short list changes just the channels it has: a single 0.5 gives (0.5, 1, 1). The limit of
    // 3 keeps a fourth value out of the alpha slot, which has parameters of its own.
    for (std::size_t i = 0; i < 3 && i < colour->size(); ++i) b[slot::colour + i] = std::bit_cast<float>((*colour)[i]);
  }
  // Writes the slot when the parameter has a value and otherwise leaves the default from
  // `default_block`.
  const auto set = [&](std::size_t at, std::string_view name) {
    if (const auto value = first_float(material, name)) b[at] = *value;
  };
  // Both spellings are accepted and the lower-case one wins; the other is looked at when the first
  // is absent or empty.
  if (const auto alpha = first_float(material, "alphaScaler")) {
    b[slot::alpha] = *alpha;
  } else {
    set(slot::alpha, "AlphaScaler");
  }
  set(slot::scroll_x, "scrollX");
  set(slot::scroll_y, "scrollY");
  set(slot::glow, "glowScaler");
  set(slot::ramp, "Ramp");
  set(slot::feather, "Feather");
  set(slot::reflection, "ReflectionScaler");
  set(slot::light, "LightScaler");
  set(slot::contrast, "ReflectionContrast");
  set(slot::brightness, "ReflectionBrightness");
  set(slot::desaturate, "ReflectionDesaturate");
  set(slot::blur, "blurScaler");
  // The block holds nothing but floats, so the mode travels as one. The shader adds 0.5 before
  // truncating, so 5.0 becomes 5.5 and then 5, and a slightly low value would still round to the
  // right mode.
  b[slot::mode] = static_cast<float>(mode_of(material.shader_group));
  return b;
}

Textures textures_of(const quor_formats::osd::Material& material, const SceneImages& images) {
  Textures t;
  t.diffuse = named(images.textures, material.texture("DiffuseMap"));
  // Ramp materials name their map here, and it goes into the diffuse slot because that is where
  // mode 3 samples the shape and the ramp.
  if (!t.diffuse) t.diffuse = named(images.textures, material.texture("RampMap"));
  t.glow = named(images.textures, material.texture("GlowMap"));
  // This must come after the diffuse fallback, so that a ramp map can serve as glow too. If no
  // diffuse image was found, the glow stays empty as well.
  if (!t.glow) t.glow = t.diffuse;
  const auto environment = images.cubes.find(environment_cube);
  // Found once for both environment slots. It is empty when the scene has no such cube, and the
  // slots then stay empty too.
  const std::optional<ImageHandle> fallback =
      environment == images.cubes.end() ? std::nullopt : std::optional(environment->second);
  t.soft = named(images.cubes, material.texture("Emap"));
  if (!t.soft) t.soft = fallback;
  t.sharp = named(images.cubes, material.texture("LightMap"));
  if (!t.sharp) t.sharp = fallback;
  return t;
}

// Sixteen floats make 64 bytes, which is how the shader's four vec4 lie in a uniform block, with
// no padding between them. A new parameter has to keep to whole groups of four on both sides.
std::vector<std::uint8_t> block_bytes(const Block& block) {
  std::vector<std::uint8_t> out(sizeof block);
  std::memcpy(out.data(), block.data(), sizeof block);
  return out;
}

engine_material::StandardMaterial osd_material(const Block& block, const Textures& textures) {
  engine_material::StandardMaterial m;
  m.unlit = true;
  // An empty cull setting means that both sides are drawn, in line with the pipeline hook in
  // `extension`.
  m.cull.reset();
  m.alpha_mode = engine_material::AlphaMode::blend;
  engine_material::ExtensionData data;
  // This must be the name `extension` registers, as it ties the material to its kind.
  data.kind = std::string(kind_name);
  data.uniforms[binding::block] = block_bytes(block);
  // Textures are filed under their image binding; the sampler that goes with each is paired in
  // `extension`. A missing image gets no entry at all.
  if (textures.diffuse) data.textures[binding::diffuse] = *textures.diffuse;
  if (textures.glow) data.textures[binding::glow] = *textures.glow;
  if (textures.soft) data.textures[binding::soft] = *textures.soft;
  if (textures.sharp) data.textures[binding::sharp] = *textures.sharp;
  m.extension = std::move(data);
  return m;
}

// States keep the order and number of the input, so an index into `materials` is also one into
// `states`. With two materials called "a", both get a state, at 0 and 1, and the name leads to 1.
Converted convert(std::span<const quor_formats::osd::Material> materials, const SceneImages& images,
                  quor_engine::assets::Assets<engine_material::StandardMaterial>& store) {
  Converted out;
  for (const auto& material : materials) {
    const Block block = block_of(material);
    const auto handle = store.add(osd_material(block, textures_of(material, images)));
    // The size is read before the state is pushed, which makes it the index the new state is about
    // to get. Swapping the two lines would put each name one too far.
    out.names.insert_or_assign(material.id, out.states.size());
    // The block is kept beside the handle, so the parameters last uploaded are known without
    // decoding the asset's bytes.
    out.states.push_back(MaterialState{block, handle, false});
  }
  return out;
}

// These bindings repeat the layout declarations in the fragment source. The numbers and the
// dimensions, 2-D for diffuse and glow and cube for soft and sharp, have to change in both places
// together.
engine_material::Extension extension() {
  engine_material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::block};
  // An id, not the text: `add_shader` stores the source under the same one.
  e.fragment = fragment_shader;
  e.textures = {{binding::diffuse, binding::diffuse_sampler, engine_material::TextureDimension::d2},
                {binding::glow, binding::glow_sampler, engine_material::TextureDimension::d2},
                {binding::soft, binding::soft_sampler, engine_material::TextureDimension::cube},
                {binding::sharp, binding::sharp_sampler, engine_material::TextureDimension::cube}};
  // No display mesh hides another by depth: they overlap in the order blended meshes are drawn.
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const engine_material::PipelineKey&) -> std::expected<void, std::string> {
    d.primitive.cull = quor_engine::gpu::CullMode::none;
    // A pass without a depth attachment has no depth state to change. Where there is one, both
    // settings are needed: always passing lets a later mesh cover an earlier one, and not writing
    // leaves the stored depth as it was.
    if (d.depth) {
      d.depth->write = false;
      d.depth->compare = quor_engine::gpu::CompareOp::always;
    }
    for (auto& target : d.targets) {
      // Targets without a blend state are left alone, so the hook replaces blending but does not
      // introduce it.
      if (target.blend) target.blend = quor_engine::gpu::BlendState::alpha_blending();
    }
    return {};
  };
  return e;
}

Result<void> register_kind(engine_material::Kinds& kinds) { return kinds.add(extension()); }

void add_shader(quor_engine::render::shader::Shaders& shaders) {
  // The label is a name and says nothing of the language: the stored text is GLSL.
  shaders.insert(fragment_shader,
                 {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_source)});
}

// The view is into a constant of static lifetime, so it may be kept.
std::string_view fragment_text() noexcept { return fragment_source; }

// The faces are decoded one after another into a single buffer, so their order in the cube map
// becomes the layer order of the image. At four bytes a texel, a cube of size 64 holds 6 * 64 * 64
// * 4 = 98304 bytes.
Result<Image> cube(const quor_formats::osd::Cubemap& cubemap) {
  Image out;
  out.width = out.height = cubemap.size;
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  out.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  // Clamping keeps filtering at a face's border from blending in texels of its opposite edge.
  out.sampler.address_u = out.sampler.address_v = out.sampler.address_w =
      quor_engine::image::SamplerAddress::clamp_to_edge;
  for (std::size_t face = 0; face < cubemap.faces.size(); ++face) {
    const auto rgba = texture_upload::decode_blocks(cubemap.faces[face], cubemap.size, cubemap.size, 1,
                                                    texture_upload::BlockKind::bc1);
    // One face that cannot be decoded fails the whole cube; the faces already decoded are
    // discarded with `out`.
    if (!rgba) return fail(fmt::format("cube map {} face {} is short", cubemap.id, face));
    out.data.insert(out.data.end(), rgba->begin(), rgba->end());
  }
  return out;
}

// Sources are tried in order and the first complete pair returns at once, so later packages are
// not read. A pair is not mixed from two packages. Each failed step notes its reason and moves on,
// and the notes are used only if no source succeeds.
Result<Cubes> cubes(const FileReader& read, std::span<const CubeSource> sources) {
  std::vector<std::string> failures;
  for (const CubeSource& source : sources) {
    const auto bytes = read(source.path);
    if (!bytes) {
      failures.push_back(fmt::format("{}: {}", source.path, bytes.error()));
      continue;
    }
    const auto tree = quor_formats::pssg::read_tree(*bytes);
    if (!tree) {
      failures.push_back(fmt::format("{}: {}", source.path, tree.error().text()));
      continue;
    }
    const auto maps = quor_formats::osd::read_cubemaps(*tree);
    if (!maps) {
      failures.push_back(fmt::format("{}: {}", source.path, maps.error().text()));
      continue;
    }
    // Gives the first map with that id. The pointer is into `maps` and is good until this turn of
    // the loop ends.
    const auto find = [&](const std::string& name) -> const quor_formats::osd::Cubemap* {
      for (const auto& m : *maps) {
        if (m.id == name) return &m;
      }
      return nullptr;
    };
    const auto* soft = find(source.soft);
    const auto* sharp = find(source.sharp);
    if (soft == nullptr || sharp == nullptr) {
      // When both cubes are missing, the soft one is named.
      failures.push_back(fmt::format("{}: no {}", source.path, soft == nullptr ? source.soft : source.sharp));
      continue;
    }
    auto soft_image = cube(*soft);
    // The sharp cube is decoded only after the soft one succeeded. Otherwise an empty result takes
    // its place, which carries no error, so the message below has to ask about the soft cube
    // first.
    auto sharp_image = soft_image ? cube(*sharp) : Result<Image>{};
    if (!soft_image || !sharp_image) {
      failures.push_back(fmt::format("{}: {}", source.path, !soft_image ? soft_image.error() : sharp_image.error()));
      continue;
    }
    return Cubes{std::move(*soft_image), std::move(*sharp_image)};
  }
  // Every source that does not return adds a failure, so an empty list here means there were no
  // sources.
  if (failures.empty()) return fail("no reflection cube source");
  std::string joined;
  for (const auto& f : failures) {
    // The separator goes before each entry but the first, so a single failure is given without
    // one.
    if (!joined.empty()) joined += "; ";
    joined += f;
  }
  return fail(joined);
}

}  // namespace quor_app::osd_scene::material
