#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
}
namespace quor_engine::render::mesh {
struct GpuMesh;
}
namespace quor_engine::render::graph {
class Context;
}

// The standard material as data, drawn by the forward metallic-roughness shader under the
// directional and ambient lights, and the extensions that other modules build on it: extra
// bindings from 100 in the material's set, a fragment shader of their own and a hook that
// adjusts (or refuses) each pipeline made for the material.
namespace quor_engine::render::material {

enum class AlphaMode : std::uint8_t { opaque, mask, blend, premultiplied, add, multiply, alpha_to_coverage };
std::string_view debug(AlphaMode mode) noexcept;
enum class Face : std::uint8_t { front, back };

using ImageHandle = assets::Handle<quor_engine::image::Image>;

// An extension's values: the kind it belongs to, the bytes of each of its uniform blocks and the
// image of each of its textures, by binding. A texture left out reads white; its sampler is the
// bound image's own.
struct ExtensionData {
  std::string kind;
  std::map<std::uint32_t, std::vector<std::uint8_t>> uniforms;
  std::map<std::uint32_t, ImageHandle> textures;
};

// The bytes of a uniform block: a plain record laid out as the shader's block is.
template <class Block>
std::vector<std::uint8_t> block_bytes(const Block& block) {
  static_assert(std::is_trivially_copyable_v<Block>);
  std::vector<std::uint8_t> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

struct StandardMaterial {
  std::array<float, 4> base_colour{1.0f, 1.0f, 1.0f, 1.0f};  // linear
  std::optional<ImageHandle> base_colour_texture;
  std::array<float, 4> emissive{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  std::optional<ImageHandle> emissive_texture;
  float perceptual_roughness = 0.5f;
  float metallic = 0.0f;
  float reflectance = 0.5f;
  // A clear coat over the base: its strength (0 none, 1 full) and its own perceptual roughness.
  float clear_coat = 0.0f;
  float clear_coat_perceptual_roughness = 0.5f;
  // The index of refraction of a dielectric, for what refracts through it; the forward shader
  // draws no refraction and does not read it.
  float ior = 1.5f;
  // How much of what lies behind the surface shows through it. Above 0 the material draws among
  // the transmissive draws, after the opaque and transparent scene has been copied into the
  // view's transmission texture, which its pipelines read in set 2 (`transmission_layout`); the
  // standard fragment stage draws no transmission of its own, an extension's does.
  float specular_transmission = 0.0f;
  // Roughness in green, metallic in blue, each scaling the values above.
  std::optional<ImageHandle> metallic_roughness_texture;
  std::optional<ImageHandle> normal_map_texture;  // needs tangents
  std::optional<ImageHandle> occlusion_texture;   // red
  bool unlit = false;
  std::optional<Face> cull = Face::back;
  bool double_sided = false;  // back faces lit with the normal turned round
  float depth_bias = 0.0f;
  AlphaMode alpha_mode = AlphaMode::opaque;
  float alpha_cutoff = 0.5f;
  std::optional<ExtensionData> extension;
};

// The material an entity draws with.
struct MeshMaterial3d {
  assets::Handle<StandardMaterial> material;
};

// The pass a pipeline is made for. `side`: the main pass of a transparent material drawn into a
// view's side target (see `SideTarget`).
enum class Pass : std::uint8_t { main, prepass, directional_shadow, point_shadow, side };

// What a pipeline of a material depends on besides the material.
struct PipelineKey {
  Pass pass = Pass::main;
  std::uint32_t samples = 1;
  bool hdr = false;
  gpu::Format target_format = gpu::Format::rgba8_srgb;
  gpu::VertexBufferLayout vertex_layout;
  gpu::Topology topology = gpu::Topology::triangle_list;
  bool vertex_normals = false;
  bool vertex_uvs = false;
  bool vertex_tangents = false;
  bool vertex_colours = false;
  bool vertex_uvs_b = false;  // the second UV set
  bool skinned = false;
  bool visibility_range = false;
  // The view has a normal prepass: the prepass writes the shading normal ("NORMAL_PREPASS") and
  // the main pass takes it from set 0 binding 13 ("QUOR_LOAD_PREPASS_NORMALS").
  bool normal_prepass = false;
  // Every attribute of the mesh's packed vertex (the engine's and custom ones, ascending id), for
  // kinds whose own vertex stage reads attributes the engine's shaders do not.
  struct Attribute {
    std::uint64_t id = 0;
    gpu::VertexFormat format = gpu::VertexFormat::f32x3;
    std::uint32_t offset = 0;
    friend bool operator==(const Attribute&, const Attribute&) = default;
  };
  std::vector<Attribute> attributes;
  friend bool operator==(const PipelineKey&, const PipelineKey&) = default;
};
PipelineKey key_for_mesh(const mesh::GpuMesh& mesh);

using Specialize = std::function<std::expected<void, std::string>(pipeline::Descriptor&, const PipelineKey&)>;

enum class TextureDimension : std::uint8_t { d2, cube };

// A texture of an extension (binding `texture`) and the sampler it is read through (binding
// `sampler`), both visible to the vertex and fragment stages.
struct TextureBinding {
  std::uint32_t texture = 0;
  std::uint32_t sampler = 0;
  TextureDimension dimension = TextureDimension::d2;
  // Sampled as stored: an sRGB image is read through its linear view, without decoding.
  bool stored = false;
};

// A kind of extended standard material.
struct Extension {
  std::string name;
  // Uniform blocks of the material's set, at bindings 100 and up.
  std::vector<std::uint32_t> uniform_bindings;
  // A registered shader (fixed id) drawing the main pass instead of the standard fragment.
  std::optional<std::uint64_t> fragment;
  Specialize specialize;
  // Textures with their samplers in the material's set, at bindings 100 and up too.
  std::vector<TextureBinding> textures;
  // Every texture must be bound and on the GPU: until then the material's draws wait (they are
  // skipped and tried again on a later frame) rather than reading white.
  bool textures_required = false;
};

// Kinds of material: registered while the app is assembled, closed when the plug-ins finish.
class Kinds {
 public:
  // Refused once closed ("material kind {name} registered after the plug-ins finished"), for a
  // name taken, for a binding below 100 and for a binding used twice.
  [[nodiscard]] std::expected<void, std::string> add(Extension extension);
  const Extension* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void close() noexcept { closed_ = true; }
  bool closed() const noexcept { return closed_; }

 private:
  std::vector<Extension> kinds_;
  bool closed_ = false;
};

// Fixed ids of the standard material's shaders and the library texts they include.
inline constexpr std::uint64_t standard_vertex_shader = 0x5155'4f52'5354'0001;
inline constexpr std::uint64_t standard_fragment_shader = 0x5155'4f52'5354'0002;
std::string_view standard_vertex_text() noexcept;
std::string_view standard_fragment_text() noexcept;
// name, text of the include libraries: "quor_view.glsl", "quor_pbr.glsl", "quor_lighting.glsl"
// (clustered lights, environment, fog), "quor_shadows.glsl" (the directional shadow lookup),
// "quor_pbr_fragment.glsl" (the standard fragment's inputs, set and shading steps as functions,
// for fragment shaders of extended materials; its base colour sample takes the view's mip bias).
std::vector<std::pair<std::string, std::string_view>> library_texts();
// The version of these texts: a module that rewrites a library names the version it was
// written against. It changes whenever a library's functions or the view block do.
inline constexpr std::string_view shader_library_version = "1";

// The layouts of sets 0 (view) and 1 (material) the standard pipelines use; with
// `prepass_normals`, set 0 also holds the view's prepass normals (binding 13), for the main-pass
// pipelines that load them.
std::vector<gpu::BindingLayout> view_layout(bool prepass_normals = false);
// The format of a normal prepass's target: the normal packed into 0..1.
inline constexpr gpu::Format prepass_normal_format = gpu::Format::rgba16_float;
std::vector<gpu::BindingLayout> material_layout(const Extension* extension);
// Set 2 of a transmissive material's pipelines: the copy of the view's colour (binding 0), its
// sampler (1, linear and clamped), the copy of the view's depth (2, the prepass's; far
// everywhere without one) and its sampler (3, nearest).
std::vector<gpu::BindingLayout> transmission_layout();

// The phase a material's items join.
phase::Kind phase_of(AlphaMode mode) noexcept;
// The transmissive phase for a transmissive material, else its mode's phase.
phase::Kind phase_of(const StandardMaterial& material) noexcept;
// The blend of the colour target for a mode (none for opaque, mask and alpha-to-coverage).
std::optional<gpu::BlendState> blend_of(AlphaMode mode) noexcept;

// The pipeline of the material for the key, after its extension's hook. A hook's refusal comes
// back as "material {kind} refused its pipeline: {message}"; an extension kind that is not
// registered is an error too.
[[nodiscard]] std::expected<pipeline::Descriptor, std::string> descriptor(const StandardMaterial& material,
                                                                        const PipelineKey& key, const Kinds& kinds);

// The bytes of the material's uniform block (set 1 binding 0): base colour, emissive, (roughness,
// metallic, reflectance, alpha cutoff), (clear coat, clear-coat roughness, ior, 0).
std::vector<std::uint8_t> uniform_bytes(const StandardMaterial& material);

// The direct term of the forward shader, computed the same way on the CPU: the light's
// contribution (before the light's colour) to the surface at N seen along V and lit along L.
math::Vec3 direct_light(math::Vec3 n, math::Vec3 v, math::Vec3 l, math::Vec3 base, float perceptual_roughness,
                        float metallic, float reflectance) noexcept;

// The clear coat of the forward shader under one light, the same way on the CPU: its specular
// term (before the light's colour) and the fraction of the light it lets through to the base.
struct ClearCoatLight {
  float specular = 0.0f;
  float through = 1.0f;
};
ClearCoatLight clear_coat_light(math::Vec3 n, math::Vec3 v, math::Vec3 l, float clear_coat,
                                float perceptual_roughness) noexcept;

// The standard draw function, registered under this name in every phase kind's registry, and
// its render commands, for draw functions that reuse them (a counting variant, a marked one):
// set the item's pipeline, bind the view (set 0), bind the material (set 1), draw the mesh
// (instanced over the item's batch). A pipeline still compiling or a resource not yet prepared
// skips the item; a pipeline that failed is a failure.
inline constexpr std::string_view standard_draw = "standard";
namespace commands {
phase::CommandResult set_pipeline(phase::DrawContext& context, const phase::Item& item, std::span<const phase::Item> batch);
phase::CommandResult bind_view(phase::DrawContext& context, const phase::Item& item, std::span<const phase::Item> batch);
phase::CommandResult bind_material(phase::DrawContext& context, const phase::Item& item, std::span<const phase::Item> batch);
phase::CommandResult draw_mesh(phase::DrawContext& context, const phase::Item& item, std::span<const phase::Item> batch);
}  // namespace commands

// Render-world systems others order against: "queue_phases" (queue stage), "sort_phases"
// (phase-sort stage), "prepare_views" (prepare stage); the mesh slots are made by
// `mesh::prepare_label` (prepare-assets stage).
namespace labels {
inline constexpr std::string_view queue = "queue_phases";
inline constexpr std::string_view sort = "sort_phases";
inline constexpr std::string_view prepare = "prepare_views";
}  // namespace labels

// What the renderer refused to draw and why, each printed once (render world): by material key
// for pipelines, "skin of entity {bits}" for skins that cannot be posed.
struct Refusals {
  std::map<std::string, std::string> messages;
};

// The standard material's store and events, the kinds registry (main world, closed when the
// render plug-in finishes) and the forward pass: extraction of mesh instances and lights,
// queueing into each view's phases, sorting, instance and view data, the draw functions and the
// prepass, opaque, mask and transparent nodes of the graph.
void install(App& main, app::RenderApp& render);
// Closes the registry and hands the render world its copy.
void finish(App& main, app::RenderApp& render);

// The material kinds that a view draws into a target of its own instead of among its transparent
// draws (a render-world resource, set by the module that owns the target). In views whose
// camera has `camera::SampledDepth` their transparent items join the view's side phase with pipelines of `Pass::side` for `colour_format`, single
// sampled, depth-tested against a D32F depth without writing it; the owner's graph node draws
// them with `draw_side`. An extension's hook sees the pass and may adjust the pipeline (its
// blend, its defines).
struct SideTarget {
  std::vector<std::string> kinds;
  gpu::Format colour_format = gpu::Format::rgba16_float;
};

// What a view's scene passes draw into this frame: the colour (the view's own samples when
// multisampled, else its scene colour or target) and the depth, made when missing.
struct SceneAttachments {
  gpu::ImageView colour;
  // Where a multisampled colour resolves to (the scene colour or target).
  std::optional<gpu::ImageView> resolve;
  gpu::ImageView depth;
  std::uint32_t samples = 1;
  gpu::Format colour_format = gpu::Format::undefined;
};
[[nodiscard]] std::expected<SceneAttachments, std::string> scene_attachments(graph::Context& context);

// Draws the view's side phase in a pass of its own labelled `label`, loading `colour` and
// `depth` (of one size); its viewport is the whole of them. Returns the first failure.
[[nodiscard]] std::expected<void, std::string> draw_side(graph::Context& context, const gpu::ImageView& colour,
                                                         const gpu::ImageView& depth, std::string label);
// Draws a phase of the caller's own with the draw functions of the `registry` kind in the same
// way, resolving a multisampled colour into `resolve` when given.
[[nodiscard]] std::expected<phase::Outcome, std::string> draw_phase(graph::Context& context, const phase::Phase& items,
                                                                    phase::Kind registry, const gpu::ImageView& colour,
                                                                    const std::optional<gpu::ImageView>& resolve,
                                                                    const gpu::ImageView& depth, std::string label);

// A view's shadow casters, a phase per cascade, and what prepare made for them: a view bind
// group per cascade (its matrices, the instances of its phase). A component of the render view
// entity, read by diagnostics that list the shadow pipelines' users.
struct ShadowPhases {
  std::vector<phase::Phase> cascades;
  std::vector<gpu::BindGroup> groups;
};

// The shadow draw's functions (a render-world resource), run for each caster once its pipeline
// and its cascade's view group are set: "shadow_material" binds the material and draws (casters
// whose pipeline has a fragment stage, which discard), "shadow" binds the material where there
// is one and draws. A module may replace either in its slot (a counting variant).
inline constexpr std::string_view shadow_draw = "shadow";
inline constexpr std::string_view shadow_material_draw = "shadow_material";
struct ShadowDraws {
  phase::DrawFunctions functions;
  phase::DrawFunctionId plain = 0;
  phase::DrawFunctionId with_material = 0;
};

// The material a render entity's mesh instance draws with: none when the entity has no mesh
// instance, a null material while the instance's material has not reached the render world.
struct InstanceMaterial {
  const StandardMaterial* material = nullptr;
};
std::optional<InstanceMaterial> instance_material(const ecs::World& render, ecs::Entity entity);

// The cascades a view's shadow draw covers (0 where the view has no shadow map), one cascade's
// depth pass into its layer of the map (begun and ended inside), and all of them in order: the
// "shadows" node's work. A pipeline that failed is the draw's failure; the cascade goes on.
std::size_t shadow_cascades(const graph::Context& c);
[[nodiscard]] std::expected<void, std::string> draw_shadow_cascade(graph::Context& c, std::size_t cascade);
[[nodiscard]] std::expected<void, std::string> draw_shadows(graph::Context& c);

}  // namespace quor_engine::render::material
