/*
 * Turns the material assets and meshes of the main world into draws: for the prepass, opaque,
 * mask, transmissive and transparent phases, for directional shadow cascades and for an optional
 * side target. Extract systems copy materials and posed mesh instances into the render world,
 * queue_views makes phase items with a pipeline each, sort_phases settles their order, and
 * prepare_views then uploads instance records in that order and makes the bind groups. The graph
 * nodes and the draw commands at the end record the render passes from those results. The stages
 * meet in resources and view components keyed by the material's handle key, the render entity or
 * the view entity, so a stage relies on the earlier ones of the same frame. install has to run
 * before finish, which closes the registry of material kinds and copies it to the render world.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/main_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/events.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::render::material {

namespace {
// The included file stands between the equals sign and the semicolon, so it has to expand to
// string literals. The same holds for the six texts that follow.
constexpr const char vertex_text[] =
#include "standard.vert.txt.inc"
    ;
constexpr const char fragment_text[] =
#include "standard.frag.txt.inc"
    ;
constexpr const char view_library[] =
#include "quor_view.glsl.txt.inc"
    ;
constexpr const char pbr_library[] =
#include "quor_pbr.glsl.txt.inc"
    ;
constexpr const char lighting_library[] =
#include "quor_lighting.glsl.txt.inc"
    ;
constexpr const char shadows_library[] =
#include "quor_shadows.glsl.txt.inc"
    ;
constexpr const char pbr_fragment_library[] =
#include "quor_pbr_fragment.glsl.txt.inc"
    ;
}  // namespace

std::string_view standard_vertex_text() noexcept { return vertex_text; }
std::string_view standard_fragment_text() noexcept { return fragment_text; }
// The names are those install registers the libraries under. The views point at static arrays, so
// they stay valid for the whole run, while install passes the shader store copies of its own.
std::vector<std::pair<std::string, std::string_view>> library_texts() {
  return {{"quor_view.glsl", view_library}, {"quor_pbr.glsl", pbr_library}, {"quor_lighting.glsl", lighting_library},
          {"quor_shadows.glsl", shadows_library}, {"quor_pbr_fragment.glsl", pbr_fragment_library}};
}

// Gives the text that descriptor() puts into pipeline labels. The switch has no default, so a
// compiler can warn when a new mode is left out; the last return covers a value outside the
// enumerators.
std::string_view debug(AlphaMode mode) noexcept {
  switch (mode) {
    case AlphaMode::opaque: return "Opaque";
    case AlphaMode::mask: return "Mask";
    case AlphaMode::blend: return "Blend";
    case AlphaMode::premultiplied: return "Premultiplied";
    case AlphaMode::add: return "Add";
    case AlphaMode::multiply: return "Multiply";
    case AlphaMode::alpha_to_coverage: return "AlphaToCoverage";
  }
  return "?";
}

// Checks everything before it stores anything, so a refused kind leaves the registry as it was.
// For example uniform 100 with texture 101 and sampler 102 is accepted, while uniform 100 with
// texture 100 is refused as binding 100 twice.
std::expected<void, std::string> Kinds::add(Extension extension) {
  // finish() copies the registry to the render world once it is closed; a kind added after that
  // copy would be known to the main world alone, so it is refused here.
  if (closed_) return std::unexpected(fmt::format("material kind {} registered after the plug-ins finished", extension.name));
  if (extension.name.empty()) return std::unexpected(std::string("a material kind needs a name"));
  if (contains(extension.name)) return std::unexpected(fmt::format("material kind {} is registered already", extension.name));
  // Uniforms, textures and samplers go into one list because material_layout() puts them all into
  // the same bind group, where they share one range of numbers.
  std::vector<std::uint32_t> bindings = extension.uniform_bindings;
  for (const TextureBinding& t : extension.textures) bindings.insert(bindings.end(), {t.texture, t.sampler});
  std::set<std::uint32_t> seen;
  for (std::uint32_t b : bindings) {
    // The standard material takes bindings 0 to 6 of the group, so an extension's numbers are kept
    // well clear of them: 99 is refused, 100 is the lowest accepted.
    if (b < 100) return std::unexpected(fmt::format("material kind {} binds {}: extension bindings start at 100", extension.name, b));
    if (!seen.insert(b).second) return std::unexpected(fmt::format("material kind {} binds {} twice", extension.name, b));
  }
  // The move comes last, since the messages above still read the extension's name.
  kinds_.push_back(std::move(extension));
  return {};
}

// Returns a pointer to the element inside the registry, not a copy, or null for a name that is not
// there. Callers must not keep it beyond the registry itself.
const Extension* Kinds::find(std::string_view name) const {
  auto it = std::ranges::find(kinds_, name, &Extension::name);
  return it == kinds_.end() ? nullptr : &*it;
}

// Fills in what depends on the mesh alone. The pass, sample count, colour formats, visibility
// range and normal prepass are the caller's to set, as queue_views does, before the key goes to
// descriptor().
PipelineKey key_for_mesh(const mesh::GpuMesh& m) {
  PipelineKey key;
  key.vertex_layout = m.buffer_layout;
  key.topology = m.topology;
  key.vertex_normals = m.layout.find(mesh::attribute::normal) != nullptr;
  key.vertex_uvs = m.layout.find(mesh::attribute::uv0) != nullptr;
  key.vertex_tangents = m.layout.find(mesh::attribute::tangent) != nullptr;
  key.vertex_colours = m.layout.find(mesh::attribute::colour) != nullptr;
  key.vertex_uvs_b = m.layout.find(mesh::attribute::uv1) != nullptr;
  // Skinning needs both the joint indices and the weights. This says that the mesh could be
  // skinned; queue_views switches it off again for an instance without a joint palette.
  key.skinned = m.layout.find(mesh::attribute::joint_index) != nullptr && m.layout.find(mesh::attribute::joint_weight) != nullptr;
  // descriptor() does not read these itself; they reach an extension's specialize function through
  // the key, which may need the exact formats and offsets.
  for (const auto& e : m.layout.attributes) key.attributes.push_back({e.id, e.format, e.offset});
  return key;
}

// The layout of set 0. The numbers and kinds here have to agree with the entries prepare_views
// builds and with the shader texts, so a change to one is a change to all of them.
std::vector<gpu::BindingLayout> view_layout(bool prepass_normals) {
  using gpu::BindingKind;
  const std::uint32_t both = gpu::stage::vertex | gpu::stage::fragment;
  const std::uint32_t fragment = gpu::stage::fragment;
  // In order: 0 the view block, 1 the instance records, 2 the joint matrices, 3 the clustered
  // lights, 4 an offset and count per cluster, 5 the light indices, 6 to 9 the environment and
  // probe cubes, 10 their sampler, 11 the shadow map array and 12 its comparison sampler.
  std::vector<gpu::BindingLayout> out{{0, BindingKind::uniform_buffer, both},
          {1, BindingKind::read_only_storage_buffer, gpu::stage::vertex},
          {2, BindingKind::read_only_storage_buffer, gpu::stage::vertex},
          {3, BindingKind::read_only_storage_buffer, fragment},
          {4, BindingKind::read_only_storage_buffer, fragment},
          {5, BindingKind::read_only_storage_buffer, fragment},
          {6, BindingKind::sampled_image, fragment},
          {7, BindingKind::sampled_image, fragment},
          {8, BindingKind::sampled_image, fragment},
          {9, BindingKind::sampled_image, fragment},
          {10, BindingKind::sampler, fragment},
          {11, BindingKind::sampled_image, fragment},
          {12, BindingKind::sampler, fragment}};
  // Pipelines that load the prepass normals have this longer layout, so they need a group made
  // from the same longer layout. forward_node makes that group after the prepass, and bind_view
  // picks between the two.
  if (prepass_normals) out.push_back({13, BindingKind::sampled_image, fragment});
  return out;
}

// The layout of set 1; null means the standard material with its seven bindings. prepare_views
// asks for the layout with the same extension that descriptor() used, which is what makes the
// group fit the pipeline.
std::vector<gpu::BindingLayout> material_layout(const Extension* extension) {
  using gpu::BindingKind;
  const std::uint32_t both = gpu::stage::vertex | gpu::stage::fragment;
  std::vector<gpu::BindingLayout> out{{0, BindingKind::uniform_buffer, both}, {1, BindingKind::sampler, gpu::stage::fragment}};
  // The five standard images: base colour, emissive, metallic and roughness, normal map,
  // occlusion. They are in the layout whether the material has the textures or not, so
  // prepare_views has to supply a view for each.
  for (std::uint32_t b = 2; b <= 6; ++b) out.push_back({b, BindingKind::sampled_image, gpu::stage::fragment});
  if (extension != nullptr) {
    // An extension's bindings are visible to both stages, so a kind may read them in a vertex
    // shader as well.
    for (std::uint32_t b : extension->uniform_bindings) out.push_back({b, BindingKind::uniform_buffer, both});
    for (const TextureBinding& t : extension->textures) {
      out.push_back({t.texture, BindingKind::sampled_image, both});
      out.push_back({t.sampler, BindingKind::sampler, both});
    }
  }
  return out;
}

// The layout of set 2, which transmissive main-pass pipelines alone have: the copied scene colour
// with its sampler, then the copied depth with its own. copy_scene_colour fills it and
// bind_transmission binds it.
std::vector<gpu::BindingLayout> transmission_layout() {
  using gpu::BindingKind;
  const std::uint32_t fragment = gpu::stage::fragment;
  return {{0, BindingKind::sampled_image, fragment},
          {1, BindingKind::sampler, fragment},
          {2, BindingKind::sampled_image, fragment},
          {3, BindingKind::sampler, fragment}};
}

phase::Kind phase_of(const StandardMaterial& material) noexcept {
  return material.specular_transmission > 0.0f ? phase::Kind::transmissive : phase_of(material.alpha_mode);
}

// Alpha to coverage joins the masked draws, since it too writes depth and needs no sorting by
// distance. Blend, premultiplied, add and multiply all fall to the default and are transparent.
phase::Kind phase_of(AlphaMode mode) noexcept {
  switch (mode) {
    case AlphaMode::opaque: return phase::Kind::opaque;
    case AlphaMode::mask:
    case AlphaMode::alpha_to_coverage: return phase::Kind::mask;
    default: return phase::Kind::transparent;
  }
}

// Gives the fixed blending of the colour target. Modes without a state, namely opaque, mask and
// alpha to coverage, overwrite what is there.
std::optional<gpu::BlendState> blend_of(AlphaMode mode) noexcept {
  using gpu::BlendFactor;
  using gpu::BlendOp;
  switch (mode) {
    case AlphaMode::blend: return gpu::BlendState::alpha_blending();
    // Premultiplied and add share one state, source + destination * (1 - source alpha), and differ
    // by the shader define descriptor() sets. With source alpha 0 the state is plain addition, 0.2
    // over 0.5 giving 0.7; with alpha 1 the source replaces the destination.
    case AlphaMode::premultiplied:
    case AlphaMode::add:
      return gpu::BlendState{{BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOp::add},
                             {BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOp::add}};
    // The colour is source * destination + destination * (1 - source alpha): a source of 0.5 with
    // alpha 1 over 0.8 gives 0.4. The second line keeps the target's own alpha unchanged.
    case AlphaMode::multiply:
      return gpu::BlendState{{BlendFactor::dst, BlendFactor::one_minus_src_alpha, BlendOp::add},
                             {BlendFactor::zero, BlendFactor::one, BlendOp::add}};
    default: return std::nullopt;
  }
}

// Works out the whole pipeline from the material and the key, without touching the device. The
// result depends on nothing else but the registered kinds, which is why QueuedPipelines can
// remember it by a text made of the same values.
std::expected<pipeline::Descriptor, std::string> descriptor(const StandardMaterial& m, const PipelineKey& key, const Kinds& kinds) {
  const Extension* extension = nullptr;
  if (m.extension) {
    // A material that names an unknown kind is refused and not drawn as a standard one;
    // queue_views passes the message on to the log.
    extension = kinds.find(m.extension->kind);
    if (extension == nullptr) return std::unexpected(fmt::format("material kind {} is not registered", m.extension->kind));
  }
  // Coverage needs several samples to spread over. With 4 samples the shaders get
  // ALPHA_TO_COVERAGE; with 1 the same material falls back to discarding and gets MAY_DISCARD
  // below.
  const bool coverage = m.alpha_mode == AlphaMode::alpha_to_coverage && key.samples > 1;
  std::vector<shader::Define> defines;
  // Adds a define when the condition holds. The finished list goes to the vertex and the fragment
  // stage alike, so the two agree on what is passed between them.
  const auto flag = [&](bool on, const char* name) {
    if (on) defines.push_back({name, "true"});
  };
  flag(key.vertex_normals, "VERTEX_NORMALS");
  flag(key.vertex_uvs, "VERTEX_UVS");
  flag(key.vertex_tangents, "VERTEX_TANGENTS");
  flag(key.vertex_colours, "VERTEX_COLORS");
  flag(key.vertex_uvs_b, "VERTEX_UVS_B");
  flag(key.skinned, "SKINNED");
  // The side pass draws as the main pass does, into another target.
  const bool drawn = key.pass == Pass::main || key.pass == Pass::side;
  flag(!drawn, "PREPASS_PIPELINE");
  flag(coverage, "ALPHA_TO_COVERAGE");
  flag(m.alpha_mode == AlphaMode::mask || (m.alpha_mode == AlphaMode::alpha_to_coverage && !coverage), "MAY_DISCARD");
  flag(m.alpha_mode == AlphaMode::mask, "ALPHA_MASK");
  flag(m.alpha_mode == AlphaMode::premultiplied, "BLEND_PREMULTIPLIED_ALPHA");
  flag(m.alpha_mode == AlphaMode::add, "BLEND_ADD");
  flag(m.alpha_mode == AlphaMode::multiply, "BLEND_MULTIPLY");
  flag(m.unlit, "UNLIT");
  flag(m.double_sided, "DOUBLE_SIDED");
  flag(key.visibility_range, "VISIBILITY_RANGE_DITHER");
  flag(key.hdr, "HDR");
  flag(drawn, "SHADOW_FILTER_HARDWARE_2X2");
  // A texture counts only when the mesh has the coordinates to sample it with; otherwise the
  // material draws with its plain factors. The image is still bound in that case, since the layout
  // does not change.
  flag(m.base_colour_texture && key.vertex_uvs, "STANDARD_MATERIAL_BASE_COLOR_TEXTURE");
  flag(m.emissive_texture && key.vertex_uvs, "STANDARD_MATERIAL_EMISSIVE_TEXTURE");
  flag(m.metallic_roughness_texture && key.vertex_uvs, "STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE");
  // A normal map needs tangents as well, as its normals are relative to the tangent frame. A mesh
  // without them keeps its vertex normals.
  flag(m.normal_map_texture && key.vertex_uvs && key.vertex_tangents, "STANDARD_MATERIAL_NORMAL_MAP");
  flag(m.occlusion_texture && key.vertex_uvs, "STANDARD_MATERIAL_OCCLUSION_TEXTURE");
  const bool transmissive = phase_of(m) == phase::Kind::transmissive;
  flag(transmissive && key.pass == Pass::main, "TRANSMISSIVE");
  // One key field serves both ends: the prepass pipeline writes the normals and the main pipeline
  // reads them back. Shadow and side pipelines do neither, even when the field was copied along
  // with the key.
  const bool writes_normals = key.normal_prepass && key.pass == Pass::prepass;
  const bool loads_normals = key.normal_prepass && key.pass == Pass::main;
  flag(writes_normals, "NORMAL_PREPASS");
  flag(loads_normals, "QUOR_LOAD_PREPASS_NORMALS");

  // Indexed by the numeric value of the pass, so the names have to follow the enum's order, and a
  // new pass needs its name added here.
  static constexpr const char* pass_names[] = {"main", "prepass", "directional shadow", "point shadow", "side"};
  pipeline::Descriptor d;
  d.label = fmt::format("{} {} {} x{}", extension ? extension->name : std::string("standard"), debug(m.alpha_mode),
                        pass_names[static_cast<int>(key.pass)], key.samples);
  // The place in this list is the set number: 0 the view, 1 the material, and 2 the transmission
  // textures where they are added next. The draw commands bind by these numbers.
  d.layouts = {view_layout(loads_normals), material_layout(extension)};
  if (transmissive && key.pass == Pass::main) d.layouts.push_back(transmission_layout());
  d.vertex = {standard_vertex_shader, defines};
  // Both modes can leave holes in a surface, so their depth-only passes need the fragment shader
  // to find them.
  const bool discards = m.alpha_mode == AlphaMode::mask || m.alpha_mode == AlphaMode::alpha_to_coverage;
  // Passes that produce colour always have a fragment stage, and here an extension's own shader
  // replaces the standard one.
  if (drawn) {
    d.fragment = pipeline::ShaderStage{extension && extension->fragment ? pipeline::ShaderRef{*extension->fragment}
                                                                        : pipeline::ShaderRef{standard_fragment_shader},
                                       defines};
  } else if (discards || writes_normals) {
    // Depth-only passes use the standard fragment shader whatever the extension has. A plain
    // opaque material without normals to write gets no fragment stage at all, and
    // draw_shadow_cascade reads that absence to choose how it binds.
    d.fragment = pipeline::ShaderStage{standard_fragment_shader, defines};
  }
  d.vertex_buffers = {key.vertex_layout};
  d.primitive.topology = key.topology;
  // The material names the face to drop: no value draws both sides, front drops the front faces,
  // and anything else the back faces.
  d.primitive.cull = !m.cull ? gpu::CullMode::none : *m.cull == Face::front ? gpu::CullMode::front : gpu::CullMode::back;
  const bool transparent = phase_of(m.alpha_mode) == phase::Kind::transparent;
  // Depth is reversed: it is cleared to 0 as the far end and larger means nearer, so over a stored
  // 0.4 a fragment at 0.6 passes and one at 0.3 fails. Equal depths pass, which lets the main pass
  // redraw what the prepass has laid down. Transparent and transmissive draws test depth but leave
  // it unwritten, so they do not hide one another.
  d.depth = gpu::DepthState{gpu::Format::d32_float, !transparent && !transmissive, gpu::CompareOp::greater_equal, m.depth_bias, 0.0f};
  d.multisample = gpu::MultisampleState{key.samples, coverage && key.pass == Pass::main};
  if (drawn) {
    // An HDR view draws in RGBA16F whatever its final target's format is, for the side pass as
    // well. view_textures chooses its colour images by the same rule, and the two have to agree or
    // the pipeline would not fit the pass.
    d.targets = {gpu::ColourTarget{key.hdr ? gpu::Format::rgba16_float : key.target_format, blend_of(m.alpha_mode), 0xf}};
  } else if (writes_normals) {
    // Without this target a prepass or shadow pipeline has depth as its single output.
    d.targets = {gpu::ColourTarget{prepass_normal_format, std::nullopt, 0xf}};
  }
  // Runs last, on the finished descriptor, so a kind can override any choice made above. Its
  // refusal is passed up with the kind's name in front.
  if (extension != nullptr && extension->specialize) {
    if (auto adjusted = extension->specialize(d, key); !adjusted) {
      return std::unexpected(fmt::format("material {} refused its pipeline: {}", extension->name, adjusted.error()));
    }
  }
  return d;
}

// Packs the material into sixteen floats, 64 bytes, as four groups of four: base colour; emissive;
// roughness, metallic, reflectance and alpha cutoff; clear coat, its roughness, the index of
// refraction and a zero to fill up. Metallic is the tenth float, so it lies at byte 36. The order
// has to match the uniform block in the shaders.
std::vector<std::uint8_t> uniform_bytes(const StandardMaterial& m) {
  const float values[16] = {m.base_colour[0], m.base_colour[1], m.base_colour[2], m.base_colour[3],
                            m.emissive[0],    m.emissive[1],    m.emissive[2],    m.emissive[3],
                            m.perceptual_roughness, m.metallic, m.reflectance,    m.alpha_cutoff,
                            m.clear_coat, m.clear_coat_perceptual_roughness, m.ior, 0.0f};
  std::vector<std::uint8_t> out(sizeof values);
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

namespace {

constexpr float pi = 3.14159265358979f;

// The roughness of both specular lobes: alpha squared from the perceptual roughness (clamped to
// 0.089 .. 1) and the GGX normal distribution at n.h.
struct Ggx {
  float a2 = 0.0f;
  float d = 0.0f;
};
// Half-vector distribution shared by the base and the clear-coat lobe. For a perceptual roughness
// of 0.5, a is 0.25 and a2 is 0.0625; with n.h at 1 the denominator term is also 0.0625, so d is
// 16 / pi, about 5.09.
Ggx ggx(float n_dot_h, float perceptual) noexcept {
  // The lower bound keeps a2 above zero. At roughness 0 and n.h of 1 the division below would be 0
  // by 0.
  const float r = std::clamp(perceptual, 0.089f, 1.0f);
  const float a = r * r;
  const float a2 = a * a;
  // Runs from 1 where the half vector lies in the surface down to a2 where it meets the normal,
  // which gives the peak of the highlight.
  const float d_den = n_dot_h * n_dot_h * (a2 - 1.0f) + 1.0f;
  return {a2, a2 / (pi * d_den * d_den)};
}

}  // namespace

// Light reflected towards v for a light of unit strength from l: a Lambert diffuse part and a GGX
// specular part, both times the cosine at the surface. All three directions are expected to be
// unit vectors, with v and l pointing away from the surface. White, fully rough, non-metallic,
// reflectance 0.5 and all directions equal gives about 0.318 + 0.003 = 0.321.
math::Vec3 direct_light(math::Vec3 n, math::Vec3 v, math::Vec3 l, math::Vec3 base, float perceptual, float metallic,
                        float reflectance) noexcept {
  const float n_dot_l = std::clamp(math::dot(n, l), 0.0f, 1.0f);
  // A light at or below the horizon of the surface adds nothing.
  if (n_dot_l <= 0.0f) return {};
  const math::Vec3 h = math::normalize(l + v);
  // Interpolated or mapped normals can point away from the viewer. The small floor keeps a
  // negative cosine out of ll, so that the sum lv + ll stays positive for the division.
  const float n_dot_v = std::max(math::dot(n, v), 0.0001f);
  const float n_dot_h = std::clamp(math::dot(n, h), 0.0f, 1.0f);
  const float l_dot_h = std::clamp(math::dot(l, h), 0.0f, 1.0f);
  const auto [a2, d] = ggx(n_dot_h, perceptual);
  // Height-correlated Smith shadowing and masking. The usual division by 4 * n.l * n.v is already
  // contained in vis, so the specular term is just f * d * vis. With all cosines at 1, lv and ll
  // are both 1 and vis is 0.25.
  const float lv = n_dot_l * std::sqrt(n_dot_v * n_dot_v * (1.0f - a2) + a2);
  const float ll = n_dot_v * std::sqrt(n_dot_l * n_dot_l * (1.0f - a2) + a2);
  const float vis = 0.5f / (lv + ll);
  // Maps the reflectance to the mirror reflection of a non-metal at normal incidence: 0.5 gives
  // 0.16 * 0.25 = 0.04. For a full metal it becomes 0 and the base colour takes its place in f0.
  const float dielectric = 0.16f * reflectance * reflectance * (1.0f - metallic);
  const math::Vec3 f0 = math::Vec3{dielectric, dielectric, dielectric} + base * metallic;
  // Schlick's approximation: face on, l.h is 1 and f stays f0; towards grazing angles it rises to
  // white whatever the base colour.
  const float fw = std::pow(1.0f - l_dot_h, 5.0f);
  const math::Vec3 f = f0 + (math::Vec3{1.0f, 1.0f, 1.0f} - f0) * fw;
  const math::Vec3 specular = f * (d * vis);
  // Metals have no diffuse part, so it fades out as metallic rises to 1. The division by pi keeps
  // a white surface from reflecting more than it receives.
  const math::Vec3 diffuse = base * (1.0f - metallic) * (1.0f / pi);
  return (diffuse + specular) * n_dot_l;
}

// The clear coat is a second, colourless specular layer over the base. The result holds its
// highlight, with the cosine already multiplied in, and the share of light left for the layers
// beneath, by which a caller has to scale the base.
ClearCoatLight clear_coat_light(math::Vec3 n, math::Vec3 v, math::Vec3 l, float clear_coat, float perceptual) noexcept {
  const float n_dot_l = std::clamp(math::dot(n, l), 0.0f, 1.0f);
  // Written as a negated comparison so that a strength that is not a number leaves here too, as do
  // 0 and negative strengths.
  if (!(clear_coat > 0.0f) || n_dot_l <= 0.0f) return {};
  const math::Vec3 h = math::normalize(l + v);
  const float n_dot_h = std::clamp(math::dot(n, h), 0.0f, 1.0f);
  const float l_dot_h = std::clamp(math::dot(l, h), 0.0f, 1.0f);
  const float d = ggx(n_dot_h, perceptual).d;
  // A cheaper visibility term than the base layer's, 1 / (4 * l.h * l.h). The floor keeps the
  // division finite when light and view are almost opposite.
  const float vis = 0.25f / std::max(l_dot_h * l_dot_h, 0.0001f);
  // The coat reflects a fixed 0.04 face on, scaled by its strength. A full-strength coat seen face
  // on has f = 0.04 and therefore passes 0.96 of the light on to the base.
  const float f = (0.04f + 0.96f * std::pow(1.0f - l_dot_h, 5.0f)) * clear_coat;
  return {d * vis * f * n_dot_l, 1.0f - f};
}

// The forward pass.

namespace {

using app::handle_key;

// Folds each byte in by xor and multiplication; the unsigned product is meant to wrap. The same
// text gives the same number on each run, but two different texts can share one.
std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  // The cast matters: where char is signed, a byte above 127 would otherwise extend its sign into
  // the upper bits and give another result than on platforms where it is unsigned.
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return h;
}

// A drawn entity in the render world.
struct MeshInstance {
  // The entity in the main world. The visible lists, shadow caster lists and sort centres name
  // entities this way, while the components of this module sit on the render entity.
  ecs::Entity main;
  assets::Handle<mesh::Mesh> mesh;
  assets::Handle<StandardMaterial> material;
  math::Affine world_from_local;
  std::vector<math::Mat4> palette;  // skinned: the joints
  bool visibility_range = false;
  bool receives_shadows = true;
  bool no_batching = false;
};

// The render world's copies of the materials; each change takes a new generation.
struct RenderMaterials {
  struct Entry {
    StandardMaterial material;
    std::uint64_t generation = 0;
  };
  // Keyed by handle_key. instance_material hands out pointers to the values in here; a std::map
  // keeps them in place while other materials come and go.
  std::map<std::string, Entry> by_key;
  // Raised before use, so the first material gets 1. The number is not reused when a material is
  // removed and added again, which keeps a pipeline or group remembered for the old contents from
  // matching the new ones.
  std::uint64_t next_generation = 0;
};

struct RenderKinds {
  // The copy that finish() takes of the closed registry. Until then it is empty, so a material
  // with an extension would be refused.
  Kinds kinds;
};

// Per view (components of the render view): the range fades, and what prepare made.
struct ViewFades {
  // Keyed by the render entity, unlike the visible list the fades come from, because prepare_views
  // looks them up by the entity of a phase item.
  std::map<ecs::Entity, float> by_entity;
};
// Written anew by prepare_views on each frame it prepares, since the group holds that frame's
// buffers.
struct ViewBindings {
  gpu::BindGroup group;
  // What `group` binds, and the same with the view's prepass normals at binding 13, which the
  // prepass node makes once it has drawn them.
  std::vector<gpu::BindGroupEntry> entries;
  // Empty until the prepass node has drawn the normals in this frame. bind_view lets the draws
  // that need them wait as long as it is empty.
  std::optional<gpu::BindGroup> with_normals;
};

struct ViewTextures {
  struct Entry {
    // This line, the format and the flags further down record what the textures were made for;
    // view_textures compares them with the view to decide whether they can stay.
    std::uint32_t width = 0, height = 0, samples = 1;
    gpu::Format format = gpu::Format::undefined;
    gpu::Image depth;
    gpu::ImageView depth_view;
    gpu::Image colour;  // multisampled
    gpu::ImageView colour_view;
    gpu::Image normals;  // the normal prepass's target
    gpu::ImageView normals_view;
    bool hdr = false;
    bool offscreen = false;
    bool depth_sampled = false;
    gpu::Image scene_colour;  // single-sampled: what an offscreen view draws into (RGBA16F when HDR)
    gpu::ImageView scene_view;
    // What transmissive draws read: the scene's colour and depth as they stood before them,
    // made the first time a transmissive draw needs them.
    gpu::Image transmission;
    gpu::ImageView transmission_view;
    gpu::Image transmission_depth;
    gpu::ImageView transmission_depth_view;
  };
  std::map<ecs::Entity, Entry> by_view;
};

// Material bind groups, kept while the material, its images and sampler stay the same.
struct MaterialBindings {
  // Beside the group, an entry holds what it was built from, so that prepare_views can tell by
  // comparison whether it still fits.
  struct Entry {
    gpu::BindGroup group;
    std::uint64_t generation = 0;
    // In the order of bindings 2 to 6.
    std::array<gpu::ImageView, 5> views;
    gpu::Sampler sampler;
    std::vector<std::pair<gpu::ImageView, gpu::Sampler>> extension_textures;
    std::uint64_t frame = 0;  // the last frame that bound it
  };
  std::map<std::string, Entry> groups;
  // The two white images and the default sampler stand in for textures that are unset or not
  // uploaded yet; prepare_views makes them the first time it has a frame.
  gpu::ImageView white;
  gpu::ImageView white_cube;
  gpu::Sampler sampler;
  // Counts the groups built since the start, not the ones held now.
  std::uint64_t builds = 0;
};

// Pipeline ids (or refusals) by material generation, mesh layout and view.
struct QueuedPipelines {
  // Each change of a material leaves its older entries behind, as nothing asks for a past
  // generation again. The bound keeps the map from growing without end.
  static constexpr std::size_t limit = 8192;
  // Refusals are remembered like pipelines, so a material that cannot be described is not worked
  // out anew each frame but once per generation.
  std::map<std::string, std::expected<pipeline::Id, std::string>> by_key;
  // The main-pass pipelines that read the view's prepass normals: they take the view's set with
  // binding 13.
  std::set<pipeline::Id> loading_normals;

  // The pipeline of the material for the key, queued the first time `memo_key` is seen.
  const std::expected<pipeline::Id, std::string>& id(const std::string& memo_key, const StandardMaterial& material,
                                                     const PipelineKey& key, const Kinds& kinds, pipeline::Cache& cache) {
    // The memo key has to name everything in the material and the key that changes the descriptor.
    // Two different requests under one text would get the same pipeline.
    auto memo = by_key.find(memo_key);
    if (memo == by_key.end()) {
      // Drops the whole memo and not single entries; what is still in use is described and queued
      // again on its next request. It comes before the insertion so that the returned reference is
      // valid, but a reference kept from an earlier call may no longer be.
      if (by_key.size() >= limit) by_key.clear();
      auto made = descriptor(material, key, kinds);
      // Queuing gives an id at once, while the pipeline itself may be ready later.
      // commands::set_pipeline skips the draws until then.
      memo = by_key.emplace(memo_key, made ? std::expected<pipeline::Id, std::string>(cache.queue(*made)) : std::unexpected(made.error()))
                 .first;
    }
    return memo->second;
  }
};

struct DrawIds {
  // One id serves all phase kinds. install adds the standard function to each registry and keeps
  // the last id, so the code relies on getting the same number from all of them.
  phase::DrawFunctionId standard = 0;
};

// A view's directional shadow map: one D32F layer per cascade.
struct ShadowMaps {
  // The one image is seen in two ways: through the array view when the main pass samples it, and
  // through a view per layer when a cascade is drawn into it.
  struct Entry {
    std::uint32_t size = 0;
    std::uint32_t layers = 0;
    gpu::Image image;
    gpu::ImageView array;
    std::vector<gpu::ImageView> layer_views;
  };
  std::map<ecs::Entity, Entry> by_view;
};

// The colour format the view's pipelines have to match, or nothing while the target is not there
// yet. queue_views then gives the view empty phases and asks again next frame.
std::optional<gpu::Format> target_format(ecs::World& world, const view::ExtractedView& v) {
  if (const auto* image_target = std::get_if<view::ImageTarget>(&v.target)) {
    const auto* images = world.resource<image::GpuImages>();
    const image::GpuImage* gpu = images == nullptr ? nullptr : images->get(image_target->image);
    // A placeholder has a format of its own, not the one the real image will have, so pipelines
    // are not made for it.
    if (gpu == nullptr || gpu->placeholder) return std::nullopt;
    return gpu->format;
  }
  const auto* surfaces = world.resource<app::Surfaces>();
  if (surfaces == nullptr) return std::nullopt;
  const auto& w = std::get<view::WindowTarget>(v.target);
  // A target without a window takes the first entry that has a surface; a named window has to
  // match. Entries whose surface is not made yet are passed over.
  for (const auto& entry : surfaces->entries) {
    if (entry.surface && (!w.window || *w.window == entry.window)) return entry.surface->format();
  }
  return std::nullopt;
}

// Copies what a draw needs out of the main world, so that the later stages read the render world
// alone. Skinned meshes have their joint matrices worked out here, while the joints' transforms
// can be reached.
SystemResult extract_instances(ecs::World& world, const app::MainWorld& main, app::RenderEntities& entities) {
  const ecs::World& m = main.get();
  const auto* poses = m.resource<assets::Assets<mesh::InverseBindPoses>>();
  std::vector<std::pair<ecs::Entity, std::string>> failures;
  main.query<const mesh::Mesh3d, const MeshMaterial3d, const transform::GlobalTransform, ecs::Opt<const view::ViewVisibility>,
              ecs::Opt<const mesh::SkinnedMesh>>()
      .for_each([&](ecs::Entity e, const mesh::Mesh3d& mesh, const MeshMaterial3d& material, const transform::GlobalTransform& g,
                    const view::ViewVisibility* seen, const mesh::SkinnedMesh* skin) {
        // An entity without the visibility component counts as visible. This is visibility in
        // general; which views see the entity is decided by the views' own lists.
        if (seen != nullptr && !seen->visible) return;
        // Initialised by position, so the three flags at the end have to stay in the order of the
        // fields: visibility range, shadow receiver, no batching. Receiving shadows is the default
        // and the component switches it off.
        MeshInstance instance{e, mesh.mesh, material.material, g.affine, {}, m.has<view::VisibilityRange>(e),
                              !m.has<shadow::NotShadowReceiver>(e), m.has<NoAutomaticBatching>(e)};
        if (skin != nullptr) {
          std::vector<math::Affine> joints;
          // Stops at the first joint without a world transform. The shorter list is what the size
          // comparison below notices; a skin with 5 joints of which the third has no transform
          // ends with 2.
          for (ecs::Entity joint : skin->joints) {
            const auto* jg = m.get<transform::GlobalTransform>(joint);
            if (jg == nullptr) break;
            joints.push_back(jg->affine);
          }
          const mesh::InverseBindPoses* p = poses == nullptr ? nullptr : poses->get(skin->inverse_bind_poses);
          if (joints.size() != skin->joints.size() || p == nullptr) {
            failures.emplace_back(e, "a joint without a world transform, or no inverse bind poses");
            return;
          }
          auto palette = mesh::joint_palette(joints, *p);
          // The palette can still be refused, with a reason of its own, after the joints and the
          // bind poses were found.
          if (!palette) {
            failures.emplace_back(e, palette.error());
            return;
          }
          instance.palette = std::move(*palette);
        }
        world.insert(entities.sync(world, e), std::move(instance));
      });
  // A skin that cannot be posed is not drawn; each entity's reason is said once.
  if (!failures.empty()) {
    // Remembered by entity: emplace succeeds on the first failure and the message is logged then.
    // A later failure of the same entity stays silent, even for another reason.
    auto& seen = world.insert_resource_if_absent<Refusals>();
    for (const auto& [e, reason] : failures) {
      const std::string key = fmt::format("skin of entity {}", e.bits());
      if (seen.messages.emplace(key, reason).second) quor_base::trace::error_line("quor-engine: " + key + " not drawn: " + reason);
    }
  }
  return {};
}

// Fills in the fields shared by the camera phases and the shadow cascades. The batch text names
// what two draws must have in common to be drawn as one, by mesh and material; the callers add
// more to it where draws must stay apart.
phase::Item standard_item(ecs::Entity render_entity, ecs::Entity main, pipeline::Id id, phase::DrawFunctionId draw,
                          const mesh::GpuMesh& gpu_mesh, const std::string& batch) {
  phase::Item item;
  item.entity = render_entity;
  item.main = main;
  item.pipeline = id;
  item.draw_function = draw;
  item.indexed = gpu_mesh.indices.has_value();
  item.batch_key = hash_text(batch);
  // With the batch key as sort key, draws of the same mesh and material end up next to each other,
  // and only neighbours can be joined.
  item.sort_key = item.batch_key;
  return item;
}

// Makes the phase items of each view for this frame, asking for the pipeline of every one. Meshes
// or materials that are not there yet are passed over without a message and tried again next
// frame, while refused materials are collected and logged at the end.
SystemResult queue_views(ecs::World& world, const app::RenderEntities& entities, const mesh::Allocator& meshes,
                         const RenderMaterials& materials, const RenderKinds& kinds, const DrawIds& ids,
                         const phase::SortCentres& centres, pipeline::Cache& cache, QueuedPipelines& pipelines) {
  const auto* side = world.resource<SideTarget>();
  std::vector<std::pair<ecs::Entity, const view::ExtractedView*>> views;
  // The views are gathered first, as the loop below adds and removes components on these same
  // entities.
  world.query<const view::ExtractedView>().for_each([&](ecs::Entity e, const view::ExtractedView& v) { views.emplace_back(e, &v); });
  std::vector<std::pair<std::string, std::string>> refusals;
  for (const auto& [view_entity, v] : views) {
    // Both are built anew and stored even when the view has no target format, so that nothing of
    // the last frame is drawn again.
    phase::ViewPhases phases;
    ViewFades fades;
    const auto format = target_format(world, *v);
    if (format) {
      // By index, because the fades are a second list parallel to the visible entities.
      for (std::size_t i = 0; i < v->visible.entities.size(); ++i) {
        const ecs::Entity main = v->visible.entities[i];
        const auto render_entity = entities.find(main);
        if (!render_entity) continue;
        const auto* instance = world.get<MeshInstance>(*render_entity);
        if (instance == nullptr) continue;
        const mesh::GpuMesh* gpu_mesh = meshes.get(instance->mesh);
        auto found = materials.by_key.find(handle_key(instance->material));
        if (gpu_mesh == nullptr || found == materials.by_key.end()) continue;
        const StandardMaterial& material = found->second.material;
        PipelineKey key = key_for_mesh(*gpu_mesh);
        // A mesh with joint attributes on an entity without a skin draws as a rigid one. The
        // skinned shader would read joints that were not uploaded for it.
        key.skinned = key.skinned && !instance->palette.empty();
        key.samples = v->msaa;
        key.hdr = v->hdr;
        key.target_format = *format;
        key.visibility_range = instance->visibility_range;
        const phase::Kind kind = phase_of(material);
        // Only what the prepass draws can take its normals: the opaque and masked draws.
        key.normal_prepass = v->normal_prepass && (kind == phase::Kind::opaque || kind == phase::Kind::mask);
        std::string batch = handle_key(instance->mesh) + "/" + found->first;
        // The main entity's bits make the text differ from that of all others, so that even two
        // copies of the same mesh and material have separate batch texts.
        if (instance->no_batching) batch += fmt::format("#{}", main.bits());
        // The memo key below lists the values descriptor() depends on, so a new field of the
        // pipeline key that changes the pipeline has to be added to it. A material h at generation
        // 3, in the main pass with 4 samples and HDR, gives a text such as "h#3/layout/0/4/true/"
        // and so on, and its next edit starts with "h#4".
        const auto add = [&](phase::Kind into, const PipelineKey& k) {
          // A material's pipeline for a mesh layout and view is worked out once per generation
          // of the material.
          const std::string memo_key = fmt::format("{}#{}/{}/{}/{}/{}/{}/{}/{}/{}{}", found->first, found->second.generation,
                                                   gpu_mesh->layout.key(), static_cast<int>(k.pass), k.samples, k.hdr,
                                                   static_cast<int>(k.target_format), k.skinned, k.visibility_range,
                                                   static_cast<int>(k.topology), k.normal_prepass ? "/normals" : "");
          const auto& id = pipelines.id(memo_key, material, k, kinds.kinds, cache);
          // Drops this one item. Others of the same entity, such as its prepass draw, are asked
          // for separately.
          if (!id) {
            refusals.emplace_back(found->first, id.error());
            return;
          }
          // Remembers by id that this pipeline has the longer view layout, which the item itself
          // does not tell. bind_view looks it up when drawing.
          if (k.normal_prepass && k.pass == Pass::main) pipelines.loading_normals.insert(*id);
          phase::Item item = standard_item(*render_entity, main, *id, ids.standard, *gpu_mesh, batch);
          // These three kinds are ordered by distance, which needs a point in the world. The
          // others are grouped by their sort key and leave it unset.
          if (into == phase::Kind::transparent || into == phase::Kind::transmissive || into == phase::Kind::side) {
            const math::Vec3* centre = centres.find(main);
            // The point in the mesh's own space: a centre set for the entity if there is one, else
            // the middle of the mesh's bounding box, else the local origin.
            const math::Vec3 local = centre != nullptr ? *centre : gpu_mesh->aabb ? gpu_mesh->aabb->centre : math::Vec3{};
            item.sort_position = instance->world_from_local.transform_point(local);
          }
          phases[into].add(std::move(item));
        };
        // A kind drawn into a side target leaves the transparent draws for the side phase, in
        // the views whose depth the side target's owner reads.
        if (side != nullptr && v->depth_sampled && kind == phase::Kind::transparent && material.extension &&
            std::ranges::find(side->kinds, material.extension->kind) != side->kinds.end()) {
          PipelineKey into_side = key;
          into_side.pass = Pass::side;
          // Single-sampled, in the colour space of the view's own (HDR or not), so that the
          // side target's owner can put it over the scene.
          into_side.samples = 1;
          // Counts for views without HDR. In an HDR view descriptor() takes RGBA16F instead, as
          // the key keeps the view's HDR flag.
          into_side.target_format = side->colour_format;
          add(phase::Kind::side, into_side);
        } else {
          add(kind, key);
        }
        // An entity in the prepass has two items, one here and one in its own phase. Transparent
        // and transmissive draws stay out: they do not write depth, and depth laid down for them
        // would hide what should be seen through them.
        if (v->prepass() && kind != phase::Kind::transparent && kind != phase::Kind::transmissive) {
          PipelineKey prepass = key;
          prepass.pass = Pass::prepass;
          add(phase::Kind::prepass, prepass);
        }
        // A visible list longer than its list of fades leaves the rest fully shown at 1.
        fades.by_entity[*render_entity] = i < v->visible.fades.size() ? v->visible.fades[i] : 1.0f;
      }
    }
    // Each cascade's casters, drawn depth-only with the material's shadow pipeline.
    if (const auto* shadow = world.get<shadow::ViewShadow>(view_entity); shadow != nullptr && format) {
      // One phase per list of casters, in the order of the cascades. prepare_views and
      // draw_shadow_cascade rely on the same index for the phase, its bind group and its layer in
      // the map.
      ShadowPhases shadow_phases;
      for (const auto& list : shadow->casters) {
        phase::Phase& p = shadow_phases.cascades.emplace_back(phase::Kind::opaque);
        for (ecs::Entity main : list) {
          const auto render_entity = entities.find(main);
          const auto* instance = render_entity ? world.get<MeshInstance>(*render_entity) : nullptr;
          if (instance == nullptr) continue;
          const mesh::GpuMesh* gpu_mesh = meshes.get(instance->mesh);
          auto found = materials.by_key.find(handle_key(instance->material));
          if (gpu_mesh == nullptr || found == materials.by_key.end()) continue;
          const phase::Kind cast = phase_of(found->second.material);
          // Surfaces that light passes through cast no shadow here.
          if (cast == phase::Kind::transparent || cast == phase::Kind::transmissive) continue;
          // A key of its own and not the view's: shadow maps have nothing to do with the view's
          // samples, HDR or normals, so those fields keep their defaults.
          PipelineKey key = key_for_mesh(*gpu_mesh);
          key.skinned = key.skinned && !instance->palette.empty();
          key.pass = Pass::directional_shadow;
          key.visibility_range = instance->visibility_range;
          // The word shadow keeps these texts apart from the camera's in the shared memo. The
          // texts are also shorter, so one pipeline serves all cascades and all views.
          const std::string memo_key = fmt::format("{}#{}/{}/shadow/{}/{}/{}", found->first, found->second.generation, gpu_mesh->layout.key(),
                                                   key.skinned, key.visibility_range, static_cast<int>(key.topology));
          const auto& id = pipelines.id(memo_key, found->second.material, key, kinds.kinds, cache);
          if (!id) continue;  // the main pass says why
          p.add(standard_item(*render_entity, main, *id, ids.standard, *gpu_mesh, handle_key(instance->mesh) + "/" + found->first));
        }
        // Sorted on the spot, since sort_phases handles the camera phases and does not look at
        // these.
        p.sort_binned();
      }
      world.insert(view_entity, std::move(shadow_phases));
    } else {
      // Last frame's casters have to go when the view has no shadow any more; shadow_cascades then
      // reports 0.
      world.remove<ShadowPhases>(view_entity);
    }
    world.insert(view_entity, std::move(phases));
    world.insert(view_entity, std::move(fades));
  }
  if (!refusals.empty()) {
    auto& seen = world.insert_resource_if_absent<Refusals>();
    for (auto& [material_key, message] : refusals) {
      // Keyed by the material's handle key, so a refusal is logged once and not on each frame or
      // for each mesh that uses the material. A refusal after an edit is not logged again.
      if (seen.messages.emplace(material_key, message).second) {
        quor_base::trace::error_line("quor-engine: material " + material_key + " not drawn: " + message);
      }
    }
  }
  return {};
}

// Works in three rounds: order each phase as seen from its view, let other modules' steps change
// the result, then form the batches. Batching has to come last, because it joins neighbours and a
// step may still move or add items.
SystemResult sort_phases(ecs::World& world) {
  world.query<const view::ExtractedView, phase::ViewPhases>().for_each(
      [&](ecs::Entity, const view::ExtractedView& v, phase::ViewPhases& phases) {
        for (phase::Phase& p : phases.phases) p.order(v.position);
      });
  if (const auto* after = world.resource<phase::AfterSort>(); after != nullptr && !after->steps.empty()) {
    // A copy: a step may add steps of its own to the resource.
    const auto steps = after->steps;
    for (const auto& [name, step] : steps) step(world);
  }
  world.query<const view::ExtractedView, phase::ViewPhases>().for_each(
      [&](ecs::Entity, const view::ExtractedView&, phase::ViewPhases& phases) {
        for (phase::Phase& p : phases.phases) p.batch();
      });
  return {};
}

// Sixteen floats, column after column, as GLSL stores a matrix by default.
void put_mat4(std::vector<float>& out, const math::Mat4& m) {
  for (const math::Vec4& c : m.columns) out.insert(out.end(), {c.x, c.y, c.z, c.w});
}

// Makes a buffer in memory the CPU can write and fills it in one go. Errors from the device are
// passed up.
std::expected<gpu::Buffer, std::string> upload_buffer(gpu::Device& device, std::string label, std::uint32_t usage,
                                                      std::span<const std::uint8_t> bytes) {
  // At least 64 bytes, so that an empty list still gives a buffer that can be bound: a view
  // without skinned meshes has 0 bytes of joints and gets 64, whose contents are left unset.
  QUOR_TRY(auto buffer, device.create_buffer({std::move(label), std::max<std::uint64_t>(bytes.size(), 64), usage, gpu::Memory::upload}));
  if (!bytes.empty()) std::memcpy(buffer.mapped().data(), bytes.data(), bytes.size());
  return buffer;
}

// A view of the vector's memory, not a copy; it holds as long as the vector is neither changed nor
// destroyed.
template <class T>
std::span<const std::uint8_t> byte_span(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// One instance of the view's storage buffer: its transforms, first joint, shadow flag and fade.
void put_instance(std::vector<float>& instances, std::vector<float>& joints, const MeshInstance* instance, float fade) {
  // An item whose instance is missing still gets a full record, with the default transform.
  // Leaving it out would shift the records of all items after it. A record is 16 + 16 + 4 + 4 = 40
  // floats, or 160 bytes.
  const math::Affine world_from_local = instance != nullptr ? instance->world_from_local : math::Affine{};
  put_mat4(instances, math::Mat4::from_affine(world_from_local));
  put_mat4(instances, math::normal_matrix(world_from_local));
  // Taken before this instance's joints are appended, so it is the index of the first of them: 48
  // floats already there are 3 matrices, and this instance starts at 3. A rigid instance adds none
  // and does not use the number.
  const std::uint32_t first_joint = static_cast<std::uint32_t>(joints.size() / 16);
  if (instance != nullptr) {
    for (const math::Mat4& j : instance->palette) put_mat4(joints, j);
  }
  float extra[4];
  // The flag is inverted with respect to the field: 1 means that the instance receives no shadows.
  const std::uint32_t words[4] = {first_joint, instance != nullptr && !instance->receives_shadows ? 1u : 0u, 0, 0};
  // The integers are carried over bit for bit, since the shader reads them as unsigned words. A
  // conversion to float would change the bits.
  std::memcpy(extra, words, sizeof words);
  instances.insert(instances.end(), std::begin(extra), std::end(extra));
  instances.insert(instances.end(), {fade, 0.0f, 0.0f, 0.0f});
}

void put_vec4(std::vector<float>& out, float x, float y, float z, float w) { out.insert(out.end(), {x, y, z, w}); }
// Puts four integers into the float array by their bits, so 1 is stored as the word 1 and not as
// the bits of 1.0.
void put_words(std::vector<float>& out, std::array<std::uint32_t, 4> words) {
  float f[4];
  std::memcpy(f, words.data(), sizeof f);
  out.insert(out.end(), std::begin(f), std::end(f));
}

// Stand-ins bound where a view has no environment cube or shadow map.
struct LightingPlaceholders {
  gpu::ImageView black_cube;
  gpu::ImageView depth_array;
  gpu::Sampler cube_sampler;
  gpu::Sampler compare_sampler;
};

// Made on first use and kept in a resource of the render world. It needs the frame's encoder,
// because the images have to be filled by commands.
std::expected<const LightingPlaceholders*, std::string> lighting_placeholders(ecs::World& world, gpu::Device& device, gpu::Encoder& encoder) {
  auto& p = world.insert_resource_if_absent<LightingPlaceholders>();
  if (p.black_cube) return &p;
  QUOR_TRY(auto cube, device.create_image({"black cube", gpu::Format::rgba8_unorm, 1, 1, 6, 1, true, 1,
                                           gpu::image_usage::sampled | gpu::image_usage::copy_dst}));
  const std::uint8_t black[4] = {0, 0, 0, 255};
  for (std::uint32_t layer = 0; layer < 6; ++layer) QUOR_TRY(encoder.write_image(cube, 0, layer, black));
  QUOR_TRY(p.black_cube, device.create_default_view(cube));
  QUOR_TRY(auto depth, device.create_image({"no shadow map", gpu::Format::d32_float, 1, 1, 1, 1, false, 1,
                                            gpu::image_usage::sampled | gpu::image_usage::depth_target}));
  // One layer, but seen as an array, because the shaders declare binding 11 as an array of layers.
  QUOR_TRY(p.depth_array, device.create_view(depth, gpu::ImageViewDesc{gpu::ViewDimension::d2_array, 0, 1, 0, 1}));
  // The placeholder map must hold defined contents: cleared once to the far depth.
  QUOR_TRY(auto clear_view, device.create_default_view(depth));
  gpu::RenderPassDesc clear;
  clear.label = "clear no shadow map";
  clear.depth = gpu::DepthAttachment{clear_view, gpu::LoadOp::clear, 0.0f, true};
  encoder.begin_pass(clear);
  gpu::SamplerDesc linear;
  QUOR_TRY(p.cube_sampler, device.sampler(linear));
  gpu::SamplerDesc compare;
  compare.mipmap = gpu::Filter::nearest;
  // Matches the reversed depth: a point passes when it is at least as near to the light as what
  // the map holds. Against the placeholder's 0 any depth passes, 0.3 >= 0 for example, so without
  // a map everything counts as lit.
  compare.compare = gpu::CompareOp::greater_equal;
  QUOR_TRY(p.compare_sampler, device.sampler(compare));
  return &p;
}

// Gives the view's shadow map, kept from frame to frame while its size and number of cascades stay
// the same. The pointer leads into the resource and is meant for immediate use.
std::expected<const ShadowMaps::Entry*, std::string> shadow_map(ecs::World& world, gpu::Device& device, ecs::Entity view_entity,
                                                                const shadow::ViewShadow& shadow) {
  auto& maps = world.insert_resource_if_absent<ShadowMaps>();
  auto& entry = maps.by_view[view_entity];
  const auto layers = static_cast<std::uint32_t>(shadow.cascades.size());
  if (entry.image && entry.size == shadow.map_size && entry.layers == layers) return &entry;
  // Starting from an empty entry drops the old image together with its views, so no layer view of
  // the former map is left in the list.
  entry = ShadowMaps::Entry{};
  entry.size = shadow.map_size;
  entry.layers = layers;
  QUOR_TRY(entry.image, device.create_image({"directional shadow map", gpu::Format::d32_float, shadow.map_size, shadow.map_size, layers,
                                             1, false, 1, gpu::image_usage::sampled | gpu::image_usage::depth_target}));
  QUOR_TRY(entry.array, device.create_view(entry.image, gpu::ImageViewDesc{gpu::ViewDimension::d2_array, 0, 1, 0, layers}));
  for (std::uint32_t i = 0; i < layers; ++i) {
    // A view of the single layer i, which serves as the depth target when that cascade is drawn.
    QUOR_TRY(auto layer, device.create_view(entry.image, gpu::ImageViewDesc{gpu::ViewDimension::d2, 0, 1, i, 1}));
    entry.layer_views.push_back(std::move(layer));
  }
  return &entry;
}

struct EnvironmentViews {
  // The first two are the environment's diffuse and specular cube, the last two those of the
  // reflection probe. The two mips belong to the specular cubes, in the same order.
  std::array<gpu::ImageView, 4> cubes;
  std::array<float, 2> mips{0.0f, 0.0f};
  bool environment = false;
  bool probe = false;
};

EnvironmentViews environment_views(const image::GpuImages& images, const light::ViewEnvironment* env, const LightingPlaceholders& p) {
  EnvironmentViews out;
  // Starts with black in all four places, so the bind group is complete whatever is found below,
  // and missing cubes add no light.
  out.cubes.fill(p.black_cube);
  if (env == nullptr) return out;
  const auto pick = [&](const std::optional<light::EnvironmentMapLight>& light, std::size_t at, std::size_t mip) {
    if (!light) return false;
    const image::GpuImage* diffuse = images.get(light->diffuse_map);
    const image::GpuImage* specular = images.get(light->specular_map);
    const auto is_cube = [](const image::GpuImage* g) { return g != nullptr && !g->placeholder && g->image.desc().cube; };
    // Takes both cubes or neither. If the diffuse one is uploaded and the specular one is still a
    // placeholder, the light waits as a whole and does not show half of itself.
    if (!is_cube(diffuse) || !is_cube(specular)) return false;
    out.cubes[at] = diffuse->view;
    out.cubes[at + 1] = specular->view;
    // The index of the last mip level, so 9 levels give 8. As a float it can be scaled by a
    // roughness.
    out.mips[mip] = static_cast<float>(specular->image.desc().mip_levels - 1);
    return true;
  };
  out.environment = pick(env->environment, 0, 0);
  out.probe = pick(env->probe, 2, 1);
  return out;
}

// The view block the shaders read (quor_view.glsl), for the view's own matrices or a cascade's.
std::vector<float> view_block(const view::ExtractedView& v, const math::Mat4& clip_from_world, float exposure,
                              const light::ExtractedLights& lights, const light::Clusters* clusters,
                              const light::ViewEnvironment* env, const EnvironmentViews& cubes, const shadow::ViewShadow* shadow) {
  // The values are appended in the exact order of the shader's block and in whole groups of four
  // floats, so that no padding is needed between them. A field added here has to be added at the
  // same place there.
  std::vector<float> d;
  put_mat4(d, clip_from_world);
  put_vec4(d, v.position.x, v.position.y, v.position.z, exposure);
  put_vec4(d, lights.ambient.x, lights.ambient.y, lights.ambient.z, 0.0f);
  put_words(d, {lights.count, 0, 0, 0});
  // All directions come first and then all colours: the block holds two arrays and not one of
  // pairs.
  for (const math::Vec3& dir : lights.directions) put_vec4(d, dir.x, dir.y, dir.z, 0.0f);
  for (const math::Vec3& c : lights.colours) put_vec4(d, c.x, c.y, c.z, 0.0f);
  if (clusters != nullptr) {
    put_words(d, {clusters->x, clusters->y, clusters->z, 0});
    put_vec4(d, clusters->first_slice_depth, clusters->far, 0.0f, 0.0f);
  } else {
    // Without clusters the view is a single cell, 1 by 1 by 1. It goes with the one empty range
    // that prepare_views uploads in that case, so the lookup finds no lights.
    put_words(d, {1, 1, 1, 0});
    put_vec4(d, 5.0f, 10.0f, 0.0f, 0.0f);
  }
  // An unset or empty viewport means the whole target, and the size is kept at 1 or more.
  if (v.viewport && v.viewport->width > 0 && v.viewport->height > 0) {
    put_vec4(d, static_cast<float>(v.viewport->x), static_cast<float>(v.viewport->y), static_cast<float>(v.viewport->width),
             static_cast<float>(v.viewport->height));
  } else {
    put_vec4(d, 0.0f, 0.0f, static_cast<float>(std::max(v.target_width, 1u)), static_cast<float>(std::max(v.target_height, 1u)));
  }
  // View depth is minus the view-space z.
  const math::Affine& vw = v.view_from_world;
  // The negated third row of the view matrix, so the product with a world position extended by 1
  // is the depth. With an identity view, a point at z = -5 gives -1 * -5 = 5.
  put_vec4(d, -vw.columns[0].z, -vw.columns[1].z, -vw.columns[2].z, -vw.translation.z);
  // Eleven values of the fog and a 1 that says it is on. Without fog the same three groups are
  // zero, which clears the flag and keeps the offsets of all that follows.
  if (env != nullptr && env->fog) {
    const auto& f = *env->fog;
    put_vec4(d, f[0], f[1], f[2], f[3]);
    put_vec4(d, f[4], f[5], f[6], f[7]);
    put_vec4(d, f[8], f[9], f[10], 1.0f);
  } else {
    for (int i = 0; i < 3; ++i) put_vec4(d, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  const float intensity = env != nullptr && env->environment ? env->environment->intensity : 0.0f;
  // The intensity and the flags are separate, because an environment may be set while its cubes
  // are still loading; it then has an intensity but its flag is 0.
  put_vec4(d, intensity, cubes.mips[0], cubes.environment ? 1.0f : 0.0f, cubes.probe ? 1.0f : 0.0f);
  const math::Quat q = env != nullptr && env->environment ? env->environment->rotation : math::Quat{};
  put_vec4(d, q.x, q.y, q.z, q.w);
  put_mat4(d, math::Mat4::from_affine(env != nullptr ? env->probe_from_world : math::Affine{}));
  put_mat4(d, math::Mat4::from_affine(env != nullptr ? env->world_from_probe : math::Affine{}));
  const math::Vec3 falloff = env != nullptr ? env->probe_falloff : math::Vec3{};
  put_vec4(d, falloff.x, falloff.y, falloff.z, env != nullptr && env->probe ? env->probe->intensity : 0.0f);
  put_vec4(d, cubes.mips[1], 0.0f, 0.0f, 0.0f);
  // The block has room for a fixed number of cascades, so any beyond it are left out of it.
  const std::size_t cascades = shadow != nullptr ? std::min(shadow->cascades.size(), shadow::max_cascades) : 0;
  // The light's biases: the depth offset in world units towards the light, the normal offset in
  // texels of each cascade.
  put_vec4(d, shadow != nullptr ? static_cast<float>(shadow->light) : 0.0f, static_cast<float>(cascades),
           shadow != nullptr ? shadow->depth_bias : 0.0f, shadow != nullptr ? shadow->normal_bias : 0.0f);
  // Slots past the last cascade are filled with a default matrix, and with zeros in the next loop,
  // so the arrays keep their full length. With 2 cascades the slots from 2 on are fillers.
  for (std::size_t i = 0; i < shadow::max_cascades; ++i) put_mat4(d, i < cascades ? shadow->cascades[i].clip_from_world : math::Mat4{});
  for (std::size_t i = 0; i < shadow::max_cascades; ++i) {
    put_vec4(d, i < cascades ? shadow->cascades[i].far_bound : 0.0f, i < cascades ? shadow->cascades[i].texel_size : 0.0f, 0.0f, 0.0f);
  }
  put_vec4(d, shadow != nullptr ? shadow->overlap_proportion : 0.0f, shadow != nullptr ? static_cast<float>(shadow->map_size) : 0.0f, 0.0f,
           0.0f);
  put_vec4(d, v.mip_bias, 0.0f, 0.0f, 0.0f);
  return d;
}

// Uploads what the draws of the frame read: per view one buffer of instances and one of joints,
// the view block and the light lists, and the bind groups of the materials in use. It has to run
// after sorting, because the instance records are laid out in the final order of the items.
SystemResult prepare_views(ecs::World& world, const app::RenderDevice& device_resource, const app::Frame& frame,
                           const light::ExtractedLights& lights, const RenderMaterials& materials, const RenderKinds& kinds,
                           const image::GpuImages& images, MaterialBindings& bindings) {
  // Without a frame there is no encoder to record uploads with, so nothing is prepared.
  if (!frame) return {};
  gpu::Device& device = *device_resource.device;
  gpu::Encoder& encoder = *frame.encoder;
  // Done once, on the first frame that gets here, since the white images need the encoder to be
  // filled.
  if (!bindings.white) {
    QUOR_TRY(auto white, device.create_image({"material white", gpu::Format::rgba8_unorm, 1, 1, 1, 1, false, 1,
                                              gpu::image_usage::sampled | gpu::image_usage::copy_dst}));
    const std::uint8_t texel[4] = {255, 255, 255, 255};
    QUOR_TRY(encoder.write_image(white, 0, 0, texel));
    QUOR_TRY(bindings.white, device.create_default_view(white));
    QUOR_TRY(auto white_cube, device.create_image({"material white cube", gpu::Format::rgba8_unorm, 1, 1, 6, 1, true, 1,
                                                   gpu::image_usage::sampled | gpu::image_usage::copy_dst}));
    for (std::uint32_t layer = 0; layer < 6; ++layer) QUOR_TRY(encoder.write_image(white_cube, 0, layer, texel));
    QUOR_TRY(bindings.white_cube, device.create_default_view(white_cube));
    gpu::SamplerDesc linear;
    linear.address_u = linear.address_v = gpu::AddressMode::repeat;
    QUOR_TRY(bindings.sampler, device.sampler(linear));
  }
  // Groups of materials that have left the render world go first, which releases the images they
  // hold.
  std::erase_if(bindings.groups, [&](const auto& entry) { return !materials.by_key.contains(entry.first); });

  std::vector<std::pair<std::string, std::string>> mismatched;
  std::vector<ecs::Entity> views;
  world.query<const view::ExtractedView, const phase::ViewPhases>().for_each(
      [&](ecs::Entity e, const view::ExtractedView&, const phase::ViewPhases&) { views.push_back(e); });
  // The loop adds ViewBindings to these entities, so their list was completed beforehand.
  for (ecs::Entity view_entity : views) {
    const auto& v = *world.get<view::ExtractedView>(view_entity);
    auto& phases = *world.get_mut<phase::ViewPhases>(view_entity);
    const auto* fades = world.get<ViewFades>(view_entity);
    const auto* exposure = world.get<light::ViewExposure>(view_entity);
    std::vector<float> instances;
    std::vector<float> joints;
    std::vector<const MeshInstance*> bound;
    std::uint32_t next = 0;
    // All phases of the view share one instance buffer and one running number. If the first phase
    // has 3 items they get 0 to 2 and the next phase begins at 3. draw_mesh passes the number as
    // the first instance, so the items of a batch find their records one after another.
    for (phase::Phase& p : phases.phases) {
      for (phase::Item& item : p.items()) {
        item.extra_index = next++;
        const auto* instance = world.get<MeshInstance>(item.entity);
        float fade = 1.0f;
        if (fades != nullptr) {
          if (auto it = fades->by_entity.find(item.entity); it != fades->by_entity.end()) fade = it->second;
        }
        put_instance(instances, joints, instance, fade);
        if (instance != nullptr) bound.push_back(instance);
      }
    }
    // The materials of the frame, each bound once: the view's items and the shadow casters
    // (those that discard read their material there).
    if (const auto* casters = world.get<ShadowPhases>(view_entity)) {
      for (const phase::Phase& p : casters->cascades) {
        for (const phase::Item& item : p.items()) {
          if (const auto* instance = world.get<MeshInstance>(item.entity)) bound.push_back(instance);
        }
      }
    }
    // A material appears here once for each item that uses it. The first round builds or checks
    // its group, and later ones find it unchanged and go on.
    for (const MeshInstance* instance : bound) {
      const std::string key = handle_key(instance->material);
      auto found = materials.by_key.find(key);
      if (found == materials.by_key.end()) continue;
      const StandardMaterial& m = found->second.material;
      // One sampler serves all five standard textures: that of the base colour image when there is
      // one, otherwise the repeating default.
      gpu::Sampler sampler = bindings.sampler;
      const auto texture = [&](const std::optional<ImageHandle>& handle) -> gpu::ImageView {
        const image::GpuImage* gpu = handle ? images.get(*handle) : nullptr;
        // Unset, or set but not uploaded yet. In the second case the view differs once the image
        // arrives, and the comparison below then rebuilds the group.
        if (gpu == nullptr) return bindings.white;
        if (handle == m.base_colour_texture) sampler = gpu->sampler;
        return gpu->view;
      };
      const std::array<gpu::ImageView, 5> views_by_binding{texture(m.base_colour_texture), texture(m.emissive_texture),
                                                           texture(m.metallic_roughness_texture), texture(m.normal_map_texture),
                                                           texture(m.occlusion_texture)};
      const Extension* extension = m.extension ? kinds.kinds.find(m.extension->kind) : nullptr;
      // An extension's textures: the bound image through its own sampler, white where none is
      // bound yet or where the image is not of the binding's dimension.
      std::vector<std::pair<gpu::ImageView, gpu::Sampler>> extension_textures;
      bool all_bound = true;
      if (extension != nullptr) {
        for (const TextureBinding& t : extension->textures) {
          const bool cube = t.dimension == TextureDimension::cube;
          std::pair<gpu::ImageView, gpu::Sampler> bound_texture{cube ? bindings.white_cube : bindings.white, bindings.sampler};
          bool bound_here = false;
          if (auto it = m.extension->textures.find(t.texture); it != m.extension->textures.end()) {
            const image::GpuImage* gpu = images.get(it->second);
            if (gpu != nullptr && gpu->image.desc().cube == cube) {
              bound_texture = {t.stored && gpu->stored ? gpu->stored : gpu->view, gpu->sampler};
              bound_here = true;
            } else if (gpu != nullptr) {
              mismatched.emplace_back(key, fmt::format("binding {} takes a {} image", t.texture, cube ? "cube" : "2-D"));
            }
          }
          all_bound = all_bound && bound_here;
          extension_textures.push_back(std::move(bound_texture));
        }
      }
      // A kind that needs all its images draws nothing until they are there.
      if (extension != nullptr && extension->textures_required && !all_bound) {
        // The older group has to go as well: bind_material skips a draw when it finds no group,
        // and a left-over one would draw with the former images.
        bindings.groups.erase(key);
        continue;
      }
      auto kept = bindings.groups.find(key);
      // The generation covers the material's own values. The images and samplers are compared one
      // by one, because an image can be uploaded again without any change to the material.
      if (kept != bindings.groups.end() && kept->second.generation == found->second.generation &&
          kept->second.views == views_by_binding && kept->second.sampler == sampler &&
          kept->second.extension_textures == extension_textures) {
        // A kept group has to be announced to the encoder once per frame, and a freshly built one
        // is announced below. The frame number stops further items and views from repeating it.
        if (kept->second.frame != frame.number) encoder.use_bind_group(kept->second.group);
        kept->second.frame = frame.number;
        continue;
      }
      QUOR_TRY(auto layout, device.bind_group_layout(material_layout(extension)));
      QUOR_TRY(auto uniform, upload_buffer(device, "material " + key, gpu::buffer_usage::uniform, uniform_bytes(m)));
      std::vector<gpu::BindGroupEntry> entries{{0, gpu::BufferBinding{uniform, 0, 0}}};
      // The array starts at binding 2, so index 0 is the base colour at 2 and index 4 the
      // occlusion at 6.
      for (std::uint32_t b = 0; b < 5; ++b) entries.push_back({b + 2, views_by_binding[b]});
      entries.push_back({1, sampler});
      if (extension != nullptr) {
        for (std::uint32_t b : extension->uniform_bindings) {
          // A block the material gives no bytes for is read as zeros, since the layout demands a
          // buffer at each of the kind's bindings.
          std::vector<std::uint8_t> bytes(16, 0);
          if (auto it = m.extension->uniforms.find(b); it != m.extension->uniforms.end()) bytes = it->second;
          QUOR_TRY(auto block, upload_buffer(device, fmt::format("material {} binding {}", key, b), gpu::buffer_usage::uniform, bytes));
          entries.push_back({b, gpu::BufferBinding{block, 0, 0}});
        }
        for (std::size_t i = 0; i < extension->textures.size(); ++i) {
          entries.push_back({extension->textures[i].texture, extension_textures[i].first});
          entries.push_back({extension->textures[i].sampler, extension_textures[i].second});
        }
      }
      QUOR_TRY(auto group, device.create_bind_group(layout, std::move(entries)));
      encoder.use_bind_group(group);
      // Stores the inputs next to the group, as they are what the next frame compares with.
      bindings.groups[key] = MaterialBindings::Entry{std::move(group), found->second.generation, views_by_binding, sampler,
                                                      std::move(extension_textures), frame.number};
      ++bindings.builds;
    }
    QUOR_TRY(const LightingPlaceholders* placeholders, lighting_placeholders(world, device, encoder));
    const auto* clusters = world.get<light::ViewClusters>(view_entity);
    const auto* environment = world.get<light::ViewEnvironment>(view_entity);
    const auto* shadow = world.get<shadow::ViewShadow>(view_entity);
    const EnvironmentViews cubes = environment_views(images, environment, *placeholders);
    const float factor = exposure != nullptr ? exposure->factor : 1.0f;
    // The directional lights that light this view (those of its layers), else the frame's.
    const auto* view_lights = world.get<light::ViewLights>(view_entity);
    const light::ExtractedLights& lit = view_lights != nullptr ? view_lights->lights : lights;
    const auto view_data = view_block(v, v.clip_from_world, factor, lit, clusters ? &clusters->clusters : nullptr, environment, cubes, shadow);
    const auto* clusterables = world.resource<light::ExtractedClusterables>();
    std::vector<std::uint32_t> ranges;
    if (clusters != nullptr) {
      for (std::size_t i = 0; i < clusters->clusters.offsets.size(); ++i) {
        // Pairs the two lists up, as the shader reads an offset and a count side by side: cluster
        // 3 is found at words 6 and 7.
        ranges.insert(ranges.end(), {clusters->clusters.offsets[i], clusters->clusters.counts[i]});
      }
    } else {
      ranges = {0, 0};
    }
    // These empty lists are named variables because the references below may refer to them until
    // the buffers are filled.
    const std::vector<std::uint32_t> no_indices;
    const auto& indices = clusters != nullptr ? clusters->clusters.indices : no_indices;
    const std::vector<light::GpuClusterable> no_lights;
    const auto& light_records = clusterables != nullptr ? clusterables->lights : no_lights;
    gpu::ImageView shadow_view = placeholders->depth_array;
    if (shadow != nullptr) {
      // The map has to exist before the view's group is made, even though nothing has been drawn
      // into it yet; the shadows node fills it before the main pass samples it.
      QUOR_TRY(const ShadowMaps::Entry* map, shadow_map(world, device, view_entity, *shadow));
      shadow_view = map->array;
    }
    QUOR_TRY(auto view_buffer, upload_buffer(device, v.label + " view", gpu::buffer_usage::uniform, byte_span(view_data)));
    QUOR_TRY(auto instance_buffer, upload_buffer(device, v.label + " instances", gpu::buffer_usage::storage, byte_span(instances)));
    QUOR_TRY(auto joint_buffer, upload_buffer(device, v.label + " joints", gpu::buffer_usage::storage, byte_span(joints)));
    QUOR_TRY(auto light_buffer, upload_buffer(device, v.label + " clustered lights", gpu::buffer_usage::storage, byte_span(light_records)));
    QUOR_TRY(auto range_buffer, upload_buffer(device, v.label + " cluster ranges", gpu::buffer_usage::storage, byte_span(ranges)));
    QUOR_TRY(auto index_buffer, upload_buffer(device, v.label + " cluster indices", gpu::buffer_usage::storage, byte_span(indices)));
    QUOR_TRY(auto layout, device.bind_group_layout(view_layout()));
    // The view's set and those of its cascades differ in the view block, instances, joints and
    // shadow map. The light lists, cubes and samplers are shared.
    const auto entries = [&](const gpu::Buffer& uniform, const gpu::Buffer& instance_data, const gpu::Buffer& joint_data,
                             const gpu::ImageView& shadows) {
      return std::vector<gpu::BindGroupEntry>{{0, gpu::BufferBinding{uniform, 0, 0}},
                                              {1, gpu::BufferBinding{instance_data, 0, 0}},
                                              {2, gpu::BufferBinding{joint_data, 0, 0}},
                                              {3, gpu::BufferBinding{light_buffer, 0, 0}},
                                              {4, gpu::BufferBinding{range_buffer, 0, 0}},
                                              {5, gpu::BufferBinding{index_buffer, 0, 0}},
                                              {6, cubes.cubes[0]},
                                              {7, cubes.cubes[1]},
                                              {8, cubes.cubes[2]},
                                              {9, cubes.cubes[3]},
                                              {10, placeholders->cube_sampler},
                                              {11, shadows},
                                              {12, placeholders->compare_sampler}};
    };
    // Kept as a list beside the group, because the prepass node has to make the same set again
    // with one entry more.
    auto view_entries = entries(view_buffer, instance_buffer, joint_buffer, shadow_view);
    QUOR_TRY(auto group, device.create_bind_group(layout, view_entries));
    // Each cascade draws its casters with its own matrices and instances (and no shadow map).
    if (auto* shadow_phases = world.get_mut<ShadowPhases>(view_entity); shadow_phases != nullptr && shadow != nullptr) {
      shadow_phases->groups.clear();
      for (std::size_t i = 0; i < shadow_phases->cascades.size() && i < shadow->cascades.size(); ++i) {
        std::vector<float> cascade_instances;
        std::vector<float> cascade_joints;
        std::uint32_t index = 0;
        // Numbered from 0 in each cascade, since each has an instance buffer of its own. An entity
        // casting into three cascades thus has a record in each. Casters are written with a fade
        // of 1.
        for (phase::Item& item : shadow_phases->cascades[i].items()) {
          item.extra_index = index++;
          put_instance(cascade_instances, cascade_joints, world.get<MeshInstance>(item.entity), 1.0f);
        }
        // The cascade's own matrix takes the place of the camera's, while the position and the
        // other view values stay the camera's. Clusters, environment and shadow are left out, as
        // nothing is lit while drawing depth.
        const auto cascade_data = view_block(v, shadow->cascades[i].clip_from_world, factor, lit, nullptr, nullptr, cubes, nullptr);
        const std::string label = fmt::format("{} cascade {}", v.label, i);
        QUOR_TRY(auto cascade_view, upload_buffer(device, label + " view", gpu::buffer_usage::uniform, byte_span(cascade_data)));
        QUOR_TRY(auto cascade_instance_buffer, upload_buffer(device, label + " instances", gpu::buffer_usage::storage, byte_span(cascade_instances)));
        QUOR_TRY(auto cascade_joint_buffer, upload_buffer(device, label + " joints", gpu::buffer_usage::storage, byte_span(cascade_joints)));
        // The placeholder map stands in here, because the real one is the target being drawn into
        // and cannot be sampled in the same pass.
        QUOR_TRY(auto cascade_group, device.create_bind_group(layout, entries(cascade_view, cascade_instance_buffer, cascade_joint_buffer,
                                                                              placeholders->depth_array)));
        shadow_phases->groups.push_back(std::move(cascade_group));
      }
    }
    // Replaces the last frame's set, and with it the one holding the normals. The prepass node has
    // to make that one again from the new buffers.
    world.insert(view_entity, ViewBindings{std::move(group), std::move(view_entries), std::nullopt});
  }
  if (!mismatched.empty()) {
    auto& seen = world.insert_resource_if_absent<Refusals>();
    for (auto& [material_key, message] : mismatched) {
      // The suffix keeps this message apart from a refused pipeline of the same material, so that
      // each of the two can be logged once.
      if (seen.messages.emplace(material_key + " texture", message).second) {
        quor_base::trace::error_line("quor-engine: material " + material_key + " reads white: " + message);
      }
    }
  }
  return {};
}

// Whether the view's scene passes draw into a colour of their own, which the post passes read:
// HDR views and those with passes after tone mapping.
bool drawn_offscreen(const graph::Context& c) {
  const auto* post = c.world.get<post::ViewPost>(c.view_entity);
  return post != nullptr ? post->offscreen : c.view.hdr;
}

// Depth and multisampled colour of a view, made again when the target's size, format or the
// sample count changes.
std::expected<const ViewTextures::Entry*, std::string> view_textures(graph::Context& c) {
  // Called by several nodes in a frame: the first one makes the textures if needed and the others
  // get the same ones back.
  auto& textures = c.world.insert_resource_if_absent<ViewTextures>();
  auto& entry = textures.by_view[c.view_entity];
  const std::uint32_t samples = c.view.msaa;
  const bool offscreen = drawn_offscreen(c);
  // A new entry has no depth image and so fails this test. The normals are checked by their
  // presence, as no flag is kept for them.
  if (entry.width == c.target.width && entry.height == c.target.height && entry.samples == samples &&
      entry.format == c.target.format && entry.hdr == c.view.hdr && entry.offscreen == offscreen &&
      entry.depth_sampled == c.view.depth_sampled && entry.depth && bool(entry.normals) == c.view.normal_prepass) {
    return &entry;
  }
  // Clears the transmission copies too; they have the size and format of the old textures, and
  // copy_scene_colour makes them again when needed.
  entry = ViewTextures::Entry{};
  entry.width = c.target.width;
  entry.height = c.target.height;
  entry.samples = samples;
  entry.format = c.target.format;
  entry.hdr = c.view.hdr;
  entry.offscreen = offscreen;
  entry.depth_sampled = c.view.depth_sampled;
  // The same choice as in descriptor(), which a pipeline and the pass it draws in have to share.
  const gpu::Format colour_format = c.view.hdr ? gpu::Format::rgba16_float : c.target.format;
  auto& scene_colours = c.world.insert_resource_if_absent<post::SceneColours>();
  // The post passes find the scene through this resource, so the old image is taken out even when
  // the view no longer draws offscreen and nothing replaces it. The depth below is treated alike.
  scene_colours.by_view.erase(c.view_entity);
  if (offscreen) {
    QUOR_TRY(entry.scene_colour, c.device.create_image({c.view.label + " scene colour", colour_format, c.target.width,
                                                        c.target.height, 1, 1, false, 1,
                                                        gpu::image_usage::colour_target | gpu::image_usage::sampled |
                                                            gpu::image_usage::copy_src}));
    QUOR_TRY(entry.scene_view, c.device.create_default_view(entry.scene_colour));
    scene_colours.by_view[c.view_entity] = {entry.scene_colour, entry.scene_view};
  }
  // Copying from the depth is possible in any view, for the transmissive draws; sampling it is
  // granted where the view asks for it.
  const std::uint32_t depth_usage = gpu::image_usage::depth_target | gpu::image_usage::copy_src |
                                    (entry.depth_sampled ? gpu::image_usage::sampled : 0u);
  QUOR_TRY(entry.depth, c.device.create_image({c.view.label + " depth", gpu::Format::d32_float, c.target.width, c.target.height, 1,
                                               1, false, samples, depth_usage}));
  QUOR_TRY(entry.depth_view, c.device.create_default_view(entry.depth));
  auto& scene_depths = c.world.insert_resource_if_absent<post::SceneDepths>();
  scene_depths.by_view.erase(c.view_entity);
  if (entry.depth_sampled) scene_depths.by_view[c.view_entity] = {entry.depth, entry.depth_view};
  if (c.view.normal_prepass) {
    QUOR_TRY(entry.normals, c.device.create_image({c.view.label + " prepass normals", prepass_normal_format, c.target.width,
                                                   c.target.height, 1, 1, false, 1,
                                                   gpu::image_usage::colour_target | gpu::image_usage::sampled}));
    QUOR_TRY(entry.normals_view, c.device.create_default_view(entry.normals));
  }
  // The multisampled image is a target and nothing else. What others read is the single-sampled
  // colour it is resolved into.
  if (samples > 1) {
    QUOR_TRY(entry.colour, c.device.create_image({c.view.label + " multisampled colour", colour_format, c.target.width,
                                                  c.target.height, 1, 1, false, samples, gpu::image_usage::colour_target}));
    QUOR_TRY(entry.colour_view, c.device.create_default_view(entry.colour));
  }
  return &entry;
}

// The nodes: prepass (when the camera asks for one: depth, and with a normal prepass the
// shading normals, after which the view's set with them at binding 13 is made), opaque (clears
// what it draws into), mask, transparent (resolves a multisampled view into its target).
graph::Run forward_node(phase::Kind kind) {
  // One function serves four nodes, and the kind it captures decides what is cleared, loaded and
  // resolved. Each run draws the matching phase of the view the graph is at.
  return [kind](graph::Context& c) -> std::expected<void, std::string> {
    const auto* phases = c.world.get<phase::ViewPhases>(c.view_entity);
    const auto* registries = c.world.resource<phase::DrawRegistries>();
    if (phases == nullptr || registries == nullptr) return {};
    if (kind == phase::Kind::prepass && !c.view.prepass()) return {};
    // Opaque always runs, since it clears the depth the later passes test against; an empty
    // mask or transparent phase has nothing to add unless it must resolve.
    const bool empty = (*phases)[kind].items().empty();
    if (empty && kind == phase::Kind::mask) return {};
    if (empty && kind == phase::Kind::transparent && c.view.msaa == 1) return {};
    QUOR_TRY(const ViewTextures::Entry* textures, view_textures(c));
    // An offscreen view draws into its own colour, cleared by the opaque pass; the others into
    // the target the graph cleared (or, multisampled, into their own samples).
    const bool clears_colour = kind == phase::Kind::opaque;
    const gpu::ImageView& main_colour = textures->offscreen ? textures->scene_view : c.target.view;
    // The depth is cleared by whichever pass comes first: the prepass if the view has one, else
    // the opaque pass. Clearing in both would throw away what the prepass has drawn.
    const bool clears_depth = kind == phase::Kind::prepass || (kind == phase::Kind::opaque && !c.view.prepass());
    gpu::RenderPassDesc desc;
    desc.label = std::string(phase::kind_name(kind));
    if (kind == phase::Kind::prepass && c.view.normal_prepass) {
      // Where nothing is drawn the normal stays 0, which no draw reads.
      desc.colour.push_back(gpu::ColourAttachment{textures->normals_view, gpu::LoadOp::clear, {0.0f, 0.0f, 0.0f, 0.0f}, true, std::nullopt});
    } else if (kind != phase::Kind::prepass) {
      gpu::ColourAttachment colour;
      // With several samples the phases gather in the multisampled image and reach the real target
      // when the transparent pass resolves it. That is why the transparent node runs even without
      // items in such a view.
      if (textures->samples > 1) {
        colour.view = textures->colour_view;
        colour.load = clears_colour ? gpu::LoadOp::clear : gpu::LoadOp::load;
        colour.clear = c.view.clear;
        if (kind == phase::Kind::transparent) colour.resolve = main_colour;
      } else {
        colour.view = main_colour;
        // A single-sampled view drawing straight into its target loads it, since the graph has
        // cleared it already. Clearing here would also wipe what an earlier view drew beside it.
        colour.load = textures->offscreen && clears_colour ? gpu::LoadOp::clear : gpu::LoadOp::load;
        colour.clear = c.view.clear;
      }
      desc.colour.push_back(std::move(colour));
    }
    // Cleared to 0, the far end, and stored, because the following passes test against it.
    desc.depth = gpu::DepthAttachment{textures->depth_view, clears_depth ? gpu::LoadOp::clear : gpu::LoadOp::load, 0.0f, true};
    // The view's set holds the shadow map the shadows node drew into: back to sampling; and,
    // after the normal prepass, its normals.
    if (const auto* bound = c.world.get<ViewBindings>(c.view_entity)) {
      c.encoder.use_bind_group(bound->group);
      if (kind != phase::Kind::prepass && bound->with_normals) c.encoder.use_bind_group(*bound->with_normals);
    }
    gpu::RenderPass pass = c.encoder.begin_pass(desc);
    // Limits both the mapping and the pixels touched; the scissor is needed as well, since a
    // viewport alone does not clip everything. An empty viewport means the whole target, as in
    // view_block.
    if (c.view.viewport && c.view.viewport->width > 0 && c.view.viewport->height > 0) {
      const view::Viewport& vp = *c.view.viewport;
      pass.set_viewport(static_cast<float>(vp.x), static_cast<float>(vp.y), static_cast<float>(vp.width), static_cast<float>(vp.height));
      pass.set_scissor(static_cast<std::int32_t>(vp.x), static_cast<std::int32_t>(vp.y), vp.width, vp.height);
    }
    phase::DrawContext draw{c.world, c.view_entity, c.view, &pass, {}};
    const phase::Outcome outcome = phase::render((*registries)[kind], draw, (*phases)[kind]);
    pass.end();
    // The other items have been drawn by then. The node reports the first error and not each one.
    if (outcome.failed > 0) return std::unexpected(outcome.first_error);
    if (kind == phase::Kind::prepass && c.view.normal_prepass) {
      // The normals drawn, the view's draws that load them take its set with them at binding 13.
      if (auto* bound = c.world.get_mut<ViewBindings>(c.view_entity)) {
        QUOR_TRY(auto layout, c.device.bind_group_layout(view_layout(true)));
        // Copied, so that the list in the component stays without the normals, as the plain group
        // was made from it.
        std::vector<gpu::BindGroupEntry> entries = bound->entries;
        entries.push_back({13, textures->normals_view});
        QUOR_TRY(auto group, c.device.create_bind_group(layout, std::move(entries)));
        bound->with_normals = std::move(group);
      }
    }
    return {};
  };
}

// The transmissive draws' set 2 of a view, made by the scene-colour copy for the frame.
struct TransmissionBindings {
  gpu::BindGroup group;
};

// The scene-colour copy: when the view has transmissive draws, its colour (resolved) and, with a
// single-sampled depth prepass, its depth are copied into textures of their own; then the
// transmissive phase draws over the scene, reading them. Without a prepass the depth it reads is
// far everywhere, so nothing counts as in front.
std::expected<void, std::string> copy_scene_colour(graph::Context& c) {
  const auto* phases = c.world.get<phase::ViewPhases>(c.view_entity);
  const auto* registries = c.world.resource<phase::DrawRegistries>();
  // A view without transmissive draws pays for neither the copies nor the textures that hold them.
  if (phases == nullptr || registries == nullptr || (*phases)[phase::Kind::transmissive].items().empty()) return {};
  QUOR_TRY(const ViewTextures::Entry* made, view_textures(c));
  (void)made;
  // view_textures gives a constant pointer, but the transmission images are added to the entry
  // here, so it is looked up again to be changed. The call above guarantees that it is there.
  auto& entry = c.world.resource_mut<ViewTextures>()->by_view.at(c.view_entity);
  const gpu::Image& colour = entry.offscreen ? entry.scene_colour : c.target.image;
  const gpu::ImageView& main_colour = entry.offscreen ? entry.scene_view : c.target.view;
  // Made once and kept with the entry, until view_textures starts it afresh for another size or
  // format.
  if (!entry.transmission) {
    QUOR_TRY(entry.transmission, c.device.create_image({c.view.label + " transmission", colour.format(), entry.width,
                                                        entry.height, 1, 1, false, 1,
                                                        gpu::image_usage::sampled | gpu::image_usage::copy_dst}));
    QUOR_TRY(entry.transmission_view, c.device.create_default_view(entry.transmission));
    QUOR_TRY(entry.transmission_depth, c.device.create_image({c.view.label + " transmission depth", gpu::Format::d32_float,
                                                              entry.width, entry.height, 1, 1, false, 1,
                                                              gpu::image_usage::sampled | gpu::image_usage::copy_dst |
                                                                  gpu::image_usage::depth_target}));
    QUOR_TRY(entry.transmission_depth_view, c.device.create_default_view(entry.transmission_depth));
  }
  if ((colour.desc().usage & gpu::image_usage::copy_src) != 0) c.encoder.copy_image(colour, 0, entry.transmission, 0, 0);
  // A copy needs the same number of samples on both sides, so a multisampled depth cannot go into
  // this single-sampled texture.
  if (c.view.prepass() && entry.samples == 1) {
    c.encoder.copy_image(entry.depth, 0, entry.transmission_depth, 0, 0);
  } else {
    gpu::RenderPassDesc far;
    far.label = "transmission depth";
    far.depth = gpu::DepthAttachment{entry.transmission_depth_view, gpu::LoadOp::clear, 0.0f, true};
    c.encoder.begin_pass(far).end();
  }
  QUOR_TRY(auto layout, c.device.bind_group_layout(transmission_layout()));
  QUOR_TRY(auto sampler, c.device.sampler(gpu::SamplerDesc{}));
  gpu::SamplerDesc nearest;
  // Depths are read unfiltered. A blend of two neighbours across an edge would be a depth at which
  // there is no surface.
  nearest.mag = nearest.min = nearest.mipmap = gpu::Filter::nearest;
  QUOR_TRY(auto depth_sampler, c.device.sampler(nearest));
  QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, entry.transmission_view}, {1, sampler},
                                                           {2, entry.transmission_depth_view}, {3, depth_sampler}}));
  // Announced before the pass begins, because the copies above left the textures as copy targets
  // and they have to become readable first.
  c.encoder.use_bind_group(group);
  if (const auto* bound = c.world.get<ViewBindings>(c.view_entity)) c.encoder.use_bind_group(bound->group);

  gpu::RenderPassDesc desc;
  desc.label = std::string(phase::kind_name(phase::Kind::transmissive));
  gpu::ColourAttachment target;
  // Draws over the scene in whichever image holds its samples. A multisampled view is resolved
  // again at the end, so that the single-sampled colour shows these draws as well.
  target.view = entry.samples > 1 ? entry.colour_view : main_colour;
  target.load = gpu::LoadOp::load;
  if (entry.samples > 1) target.resolve = main_colour;
  desc.colour.push_back(std::move(target));
  desc.depth = gpu::DepthAttachment{entry.depth_view, gpu::LoadOp::load, 0.0f, true};
  c.world.insert(c.view_entity, TransmissionBindings{group});
  // Fetched again because adding a component to the entity can move its other components, and the
  // earlier pointer might not hold any more.
  phases = c.world.get<phase::ViewPhases>(c.view_entity);
  if (phases == nullptr) return {};
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  if (c.view.viewport && c.view.viewport->width > 0 && c.view.viewport->height > 0) {
    const view::Viewport& vp = *c.view.viewport;
    pass.set_viewport(static_cast<float>(vp.x), static_cast<float>(vp.y), static_cast<float>(vp.width), static_cast<float>(vp.height));
    pass.set_scissor(static_cast<std::int32_t>(vp.x), static_cast<std::int32_t>(vp.y), vp.width, vp.height);
  }
  phase::DrawContext draw{c.world, c.view_entity, c.view, &pass, {}};
  const phase::Outcome outcome =
      phase::render((*registries)[phase::Kind::transmissive], draw, (*phases)[phase::Kind::transmissive]);
  pass.end();
  if (outcome.failed > 0) return std::unexpected(outcome.first_error);
  return {};
}

// Runs between bind_material and draw_mesh in the transmissive draw function. Without the set the
// draw is skipped, since its pipeline has a third layout that must be bound.
phase::CommandResult bind_transmission(phase::DrawContext& c, const phase::Item&, std::span<const phase::Item>) {
  const auto* bindings = c.world.get<TransmissionBindings>(c.view_entity);
  if (bindings == nullptr) return phase::CommandResult::skip;
  c.pass->set_bind_group(2, bindings->group);
  return phase::CommandResult::success;
}

}  // namespace

// Lets another module draw into the scene of a view with matching attachments. With several
// samples the colour is the multisampled image and the resolve target is set; otherwise the colour
// is the final one and there is no resolve.
std::expected<SceneAttachments, std::string> scene_attachments(graph::Context& c) {
  QUOR_TRY(const ViewTextures::Entry* textures, view_textures(c));
  SceneAttachments out;
  out.samples = textures->samples;
  const gpu::ImageView& main_colour = textures->offscreen ? textures->scene_view : c.target.view;
  out.colour = textures->samples > 1 ? textures->colour_view : main_colour;
  if (textures->samples > 1) out.resolve = main_colour;
  out.depth = textures->depth_view;
  out.colour_format = c.view.hdr ? gpu::Format::rgba16_float : c.target.format;
  return out;
}

// Draws a phase the caller supplies into attachments the caller chooses, keeping what they hold.
// The registry kind picks the set of draw functions, independently of where the items came from.
std::expected<phase::Outcome, std::string> draw_phase(graph::Context& c, const phase::Phase& items, phase::Kind registry,
                                                      const gpu::ImageView& colour, const std::optional<gpu::ImageView>& resolve,
                                                      const gpu::ImageView& depth, std::string label) {
  const auto* registries = c.world.resource<phase::DrawRegistries>();
  if (registries == nullptr) return std::unexpected(std::string("the renderer has no draw registries"));
  // The images the draws sample are made ready for it before the pass begins.
  if (const auto* bound = c.world.get<ViewBindings>(c.view_entity)) c.encoder.use_bind_group(bound->group);
  if (const auto* groups = c.world.resource<MaterialBindings>()) {
    // The groups are announced again here because the caller may have used the images differently
    // since prepare_views. A group repeated for several items is announced each time.
    for (const phase::Item& item : items.items()) {
      const auto* instance = c.world.get<MeshInstance>(item.entity);
      if (instance == nullptr) continue;
      if (auto it = groups->groups.find(handle_key(instance->material)); it != groups->groups.end()) {
        c.encoder.use_bind_group(it->second.group);
      }
    }
  }
  gpu::RenderPassDesc desc;
  desc.label = std::move(label);
  desc.colour.push_back(gpu::ColourAttachment{colour, gpu::LoadOp::load, {}, true, resolve});
  desc.depth = gpu::DepthAttachment{depth, gpu::LoadOp::load, 0.0f, true};
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  phase::DrawContext draw{c.world, c.view_entity, c.view, &pass, {}};
  phase::Outcome outcome = phase::render((*registries)[registry], draw, items);
  pass.end();
  // Failed items are left to the caller to judge, as draw_side does; the error of this function is
  // for a pass that could not be drawn at all.
  return outcome;
}

// Draws what queue_views put aside for the side target. Those pipelines are single-sampled, so the
// colour has to be single-sampled too and there is nothing to resolve.
std::expected<void, std::string> draw_side(graph::Context& c, const gpu::ImageView& colour, const gpu::ImageView& depth,
                                           std::string label) {
  const auto* phases = c.world.get<phase::ViewPhases>(c.view_entity);
  if (phases == nullptr) return {};
  QUOR_TRY(const phase::Outcome outcome,
           draw_phase(c, (*phases)[phase::Kind::side], phase::Kind::side, colour, std::nullopt, depth, std::move(label)));
  if (outcome.failed > 0) return std::unexpected(outcome.first_error);
  return {};
}

// Tells three cases apart: a ready pipeline is set, one that is not ready yet skips the item
// without an error, and one that failed reports its message through the context.
phase::CommandResult commands::set_pipeline(phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item>) {
  const auto* cache = c.world.resource<pipeline::Cache>();
  const gpu::Pipeline* made = cache == nullptr ? nullptr : cache->get(item.pipeline);
  if (made == nullptr) {
    if (cache != nullptr && cache->state(item.pipeline) == pipeline::State::failed) {
      c.error = "pipeline " + std::to_string(item.pipeline) + " failed: " + *cache->error(item.pipeline);
      return phase::CommandResult::failure;
    }
    return phase::CommandResult::skip;  // still compiling
  }
  c.pass->set_pipeline(*made);
  return phase::CommandResult::success;
}

// Picks one of two sets for slot 0. The choice hangs on the pipeline of the item and not on the
// view, because a view with normals also has draws that do not load them.
phase::CommandResult commands::bind_view(phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item>) {
  const auto* bindings = c.world.get<ViewBindings>(c.view_entity);
  if (bindings == nullptr) return phase::CommandResult::skip;
  const auto* queued = c.world.resource<QueuedPipelines>();
  if (queued != nullptr && queued->loading_normals.contains(item.pipeline)) {
    // Its layout holds the prepass normals: without them this frame, the draw waits.
    if (!bindings->with_normals) return phase::CommandResult::skip;
    c.pass->set_bind_group(0, *bindings->with_normals);
    return phase::CommandResult::success;
  }
  c.pass->set_bind_group(0, bindings->group);
  return phase::CommandResult::success;
}

phase::CommandResult commands::bind_material(phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item>) {
  const auto* instance = c.world.get<MeshInstance>(item.entity);
  const auto* groups = c.world.resource<MaterialBindings>();
  if (instance == nullptr || groups == nullptr) return phase::CommandResult::skip;
  auto it = groups->groups.find(handle_key(instance->material));
  // No group means the material was not prepared this frame, for instance because a kind that
  // requires its images is still waiting for one.
  if (it == groups->groups.end()) return phase::CommandResult::skip;
  c.pass->set_bind_group(1, it->second.group);
  return phase::CommandResult::success;
}

// Draws the whole batch with one call, taking mesh and first record from its first item. A batch
// of 3 that begins at record 5 draws instances 5, 6 and 7, which works because prepare_views
// numbered the items in this order.
phase::CommandResult commands::draw_mesh(phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item> batch) {
  const auto* instance = c.world.get<MeshInstance>(item.entity);
  const auto* meshes = c.world.resource<mesh::Allocator>();
  if (instance == nullptr || meshes == nullptr) return phase::CommandResult::skip;
  const mesh::GpuMesh* gpu = meshes->get(instance->mesh);
  if (gpu == nullptr) return phase::CommandResult::skip;
  const gpu::Buffer* vertices = meshes->vertex_buffer(*gpu);
  if (vertices == nullptr) return phase::CommandResult::skip;
  c.pass->set_vertex_buffer(0, *vertices);
  // An empty span still draws the item itself.
  const auto instances = static_cast<std::uint32_t>(std::max<std::size_t>(batch.size(), 1));
  if (gpu->indices) {
    const gpu::Buffer* indices = meshes->index_buffer(*gpu);
    if (indices == nullptr) return phase::CommandResult::skip;
    c.pass->set_index_buffer(*indices, gpu->index_format);
    // The mesh is a range within larger buffers, so its first vertex is added to each index. The
    // indices themselves can count from 0.
    c.pass->draw_indexed(gpu->indices->count, instances, gpu->indices->first, static_cast<std::int32_t>(gpu->vertices.first),
                        item.extra_index);
  } else {
    c.pass->draw(gpu->vertices.count, instances, gpu->vertices.first, item.extra_index);
  }
  return phase::CommandResult::success;
}

namespace {

// Binds the material where the item has one; a caster without a fragment stage reads none.
phase::CommandResult bind_material_if_any(phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item> batch) {
  (void)commands::bind_material(c, item, batch);
  return phase::CommandResult::success;
}

}  // namespace

// Separates two cases for the caller: no value means that the entity is not a drawn mesh, and a
// null material that the mesh is known but its material is not in the render world. The pointer is
// good until that material is changed or removed.
std::optional<InstanceMaterial> instance_material(const ecs::World& render, ecs::Entity entity) {
  const auto* instance = render.get<MeshInstance>(entity);
  if (instance == nullptr) return std::nullopt;
  const auto* materials = render.resource<RenderMaterials>();
  if (materials == nullptr) return InstanceMaterial{};
  auto it = materials->by_key.find(handle_key(instance->material));
  return InstanceMaterial{it == materials->by_key.end() ? nullptr : &it->second.material};
}

// How many cascades can be drawn now, or 0 when anything the drawing needs is absent.
// draw_shadow_cascade tests its index against this and may therefore use the resources without
// checking each again.
std::size_t shadow_cascades(const graph::Context& c) {
  const auto* shadow_phases = c.world.get<ShadowPhases>(c.view_entity);
  const auto* maps = c.world.resource<ShadowMaps>();
  if (shadow_phases == nullptr || maps == nullptr || c.world.resource<pipeline::Cache>() == nullptr ||
      c.world.resource<ShadowDraws>() == nullptr) {
    return 0;
  }
  auto map = maps->by_view.find(c.view_entity);
  if (map == maps->by_view.end()) return 0;
  // The casters and the map come from different stages, so the smaller number is the one for which
  // both exist.
  return std::min(shadow_phases->cascades.size(), map->second.layer_views.size());
}

std::expected<void, std::string> draw_shadow_cascade(graph::Context& c, std::size_t cascade) {
  if (cascade >= shadow_cascades(c)) return {};
  const auto& shadow_phases = *c.world.get<ShadowPhases>(c.view_entity);
  const auto& cache = *c.world.resource<pipeline::Cache>();
  const auto& draws = *c.world.resource<ShadowDraws>();
  const auto& map = c.world.resource<ShadowMaps>()->by_view.find(c.view_entity)->second;
  gpu::RenderPassDesc desc;
  desc.label = fmt::format("shadow cascade {}", cascade);
  desc.depth = gpu::DepthAttachment{map.layer_views[cascade], gpu::LoadOp::clear, 0.0f, true};
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  // Comes after the pass has begun, so the layer is cleared to the far depth even when there is no
  // group to draw with.
  if (cascade >= shadow_phases.groups.size()) return {};
  std::string failure;
  phase::DrawContext draw{c.world, c.view_entity, c.view, &pass, {}};
  for (const phase::Item& item : shadow_phases.cascades[cascade].items()) {
    const std::span<const phase::Item> one{&item, 1};
    // Called outside the command list, because the loop has to tell a failure from a pipeline that
    // is still compiling. Either way the next caster is tried, and the first failure is what gets
    // reported.
    const phase::CommandResult set = commands::set_pipeline(draw, item, one);
    if (set != phase::CommandResult::success) {
      if (set == phase::CommandResult::failure && failure.empty()) failure = draw.error;
      continue;
    }
    // The cascade's set takes the place of the camera's, so commands::bind_view has no part in
    // shadow draws.
    pass.set_bind_group(0, shadow_phases.groups[cascade]);
    // Only casters that discard need their material bound.
    const pipeline::Descriptor* d = cache.descriptor(item.pipeline);
    // The presence of a fragment stage decides: descriptor() gives shadow pipelines one when the
    // material discards, and such a draw has to be left out if its material cannot be bound.
    const phase::DrawFunction* function = draws.functions.get(d != nullptr && d->fragment ? draws.with_material : draws.plain);
    if (function == nullptr) continue;
    for (const phase::RenderCommand& command : function->commands) {
      if (command(draw, item, one) != phase::CommandResult::success) break;
    }
  }
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

// Goes on after a failed cascade, so one bad caster does not leave the remaining layers undrawn.
// The first error is returned at the end.
std::expected<void, std::string> draw_shadows(graph::Context& c) {
  std::string failure;
  for (std::size_t i = 0; i < shadow_cascades(c); ++i) {
    if (auto drawn = draw_shadow_cascade(c, i); !drawn && failure.empty()) failure = drawn.error();
  }
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

std::string forward_work(phase::Kind kind) {
  return fmt::format("quor_engine::render::material::forward({})", phase::kind_name(kind));
}

// Sets up the resources first, then the systems stage by stage, then the graph nodes. The nodes
// are replaced and not added, so a graph has to hold them by these names already; without a graph
// this last part is left out.
void install(App& main, app::RenderApp& render) {
  assets::add_asset_events<StandardMaterial>(main);
  // Lives in the main world, where plug-ins register their kinds between this call and finish().
  main.world().insert_resource_if_absent<Kinds>();
  ecs::World& world = render.world();
  world.insert_resource(RenderMaterials{});
  world.insert_resource(RenderKinds{});
  world.insert_resource(MaterialBindings{});
  world.insert_resource(phase::SortCentres{});
  world.insert_resource(QueuedPipelines{});
  auto& shaders = world.insert_resource_if_absent<shader::Shaders>();
  shaders.insert(standard_vertex_shader, {"standard.vert", shader::Stage::vertex, std::string(vertex_text)});
  shaders.insert(standard_fragment_shader, {"standard.frag", shader::Stage::fragment, std::string(fragment_text)});
  for (const auto& [name, text] : library_texts()) shaders.add_library(name, std::string(text));

  phase::DrawRegistries registries;
  DrawIds ids;
  // Each phase kind has its own registry, and the same four commands go into all of them. Their
  // order matters: the pipeline comes first, and a command that does not succeed keeps the draw
  // from happening.
  for (phase::DrawFunctions& functions : registries.kinds) {
    ids.standard = functions.add({std::string(standard_draw), {commands::set_pipeline, commands::bind_view, commands::bind_material,
                                                                commands::draw_mesh}});
  }
  // Transmissive draws also read the copy of the scene behind them.
  registries[phase::Kind::transmissive].replace(
      ids.standard, {std::string(standard_draw), {commands::set_pipeline, commands::bind_view, commands::bind_material,
                                                  bind_transmission, commands::draw_mesh}});
  world.insert_resource(std::move(registries));
  world.insert_resource(ids);
  ShadowDraws shadow_draws;
  // Neither list sets the pipeline or the view, as draw_shadow_cascade does both before it runs
  // them. The plain one draws on without a material, the other stops if there is none.
  shadow_draws.plain = shadow_draws.functions.add({std::string(shadow_draw), {bind_material_if_any, commands::draw_mesh}});
  shadow_draws.with_material =
      shadow_draws.functions.add({std::string(shadow_material_draw), {commands::bind_material, commands::draw_mesh}});
  world.insert_resource(std::move(shadow_draws));

  render.add_system(app::Stage::extract, "extract_materials",
                    with_resources([changes = app::AssetChanges<StandardMaterial>{}](const app::MainWorld& main_world,
                                                                                     RenderMaterials& materials) mutable {
                      changes.read(
                          main_world,
                          [&](const assets::Handle<StandardMaterial>& h, const StandardMaterial& m) {
                            // Additions and edits take the same way: the entry is replaced and
                            // gets the next generation, which is what makes its pipelines and bind
                            // group be worked out again.
                            materials.by_key[handle_key(h)] = {m, ++materials.next_generation};
                          },
                          [&](const assets::Handle<StandardMaterial>& h) { materials.by_key.erase(handle_key(h)); });
                    }));
  render.add_system(app::Stage::extract, "extract_mesh_instances", with_resources(extract_instances));
  light::install(main, render);
  render.add_system(app::Stage::queue, std::string(labels::queue), with_resources(queue_views));
  render.add_system(app::Stage::phase_sort, std::string(labels::sort), sort_phases);
  render.add_system(app::Stage::prepare, std::string(labels::prepare), with_resources(prepare_views));
  auto* graph = world.resource_mut<graph::Graph>();
  // Four kinds have plain nodes. Transmissive draws belong to the scene-colour copy set further
  // down, and the side phase is drawn by whoever owns the side target, through draw_side.
  for (const auto& [name, kind] : {std::pair{graph::nodes::prepass, phase::Kind::prepass}, std::pair{graph::nodes::opaque, phase::Kind::opaque},
                                   std::pair{graph::nodes::mask, phase::Kind::mask},
                                   std::pair{graph::nodes::transparent, phase::Kind::transparent}}) {
    if (graph != nullptr) quor_base::must(graph->replace(name, forward_node(kind), forward_work(kind)));
  }
  if (graph != nullptr) quor_base::must(graph->replace(graph::nodes::shadows, draw_shadows));
  if (graph != nullptr) quor_base::must(graph->replace(graph::nodes::scene_colour_copy, copy_scene_colour));
}

// Closes the registry before copying it, so that the render world's copy cannot fall behind:
// whatever would be added later is refused by Kinds::add. Without a registry there is nothing to
// do.
void finish(App& main, app::RenderApp& render) {
  auto* kinds = main.world().resource_mut<Kinds>();
  if (kinds == nullptr) return;
  kinds->close();
  render.world().insert_resource(RenderKinds{*kinds});
}

}  // namespace quor_engine::render::material
