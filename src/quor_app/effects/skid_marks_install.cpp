// The skid marks in the application: the set-up from the installation's files, the layered
// material, the pool's mesh and the systems that lay and present the marks.
#include <atomic>
#include <chrono>
#include <cstring>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ground_effect_assets.hpp"
#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_engine/render/main_pass.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/scene/skidmarks.hpp"

namespace quor_app::skid_marks {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::assets::Assets;

namespace {

// Sums the time of the lay_system runs that took a new sample. Relaxed order is enough because the
// count guards no other data; the atomic only keeps concurrent adds and reads whole.
std::atomic<std::uint64_t> lay_time{0};

// The set and binding numbers are written out here and must equal binding::atlas and
// binding::atlas_sampler, which extension() declares. Without VERTEX_UVS_B the second coordinate
// falls back to the first, so the final test picks the first sample and the red has no effect.
// blend_layers follows the same rule on the CPU, so the two must change together.
constexpr const char layers_text[] = R"(
layout(set = 1, binding = 100) uniform texture2D skid_atlas;
layout(set = 1, binding = 101) uniform sampler skid_atlas_sampler;

// Both layers' bands of the atlas, crossfaded along the segment by the vertex colour's red.
vec4 quor_skid_layers() {
#ifdef VERTEX_UVS_B
  vec2 second_uv = uv_b;
#else
  vec2 second_uv = uv;
#endif
  vec4 first = texture(sampler2D(skid_atlas, skid_atlas_sampler), uv, view.lod.x);
  vec4 second = texture(sampler2D(skid_atlas, skid_atlas_sampler), second_uv, view.lod.x);
  float blend = clamp(vertex_colour.r, 0.0, 1.0);
  return uv == second_uv ? first : mix(first, second, blend);
}
)";

// Must match the standard fragment text to the character, newline included, because replaced()
// finds it by plain search.
constexpr std::string_view bindings_anchor = "layout(set = 1, binding = 6) uniform texture2D occlusion_texture;\n";
// The standard block multiplies the base colour by the whole vertex colour. Left in place, it
// would tint the marks by the blend value held in red.
constexpr std::string_view colour_block = "#ifdef VERTEX_COLORS\n  base *= vertex_colour;\n#endif\n";

// Changes the first occurrence alone. When the text is absent the input comes back unchanged with
// no error, so an edit to the standard shader can switch a replacement off silently.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Copies bytes instead of writing through a float pointer, since an offset in a byte buffer
// carries no promise of float alignment. There is no bounds check: the caller must have sized the
// buffer for n floats from that offset.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, const float* values, std::size_t n) {
  std::memcpy(bytes.data() + at, values, n * sizeof(float));
}

}  // namespace

// The first replacement puts the anchor back and appends the layer function after it, at file
// scope among the bindings. The second calls that function where the base colour is multiplied.
// The new text reads vertex_colour without the VERTEX_COLORS guard, which suits this mesh because
// pool_mesh sets a colour attribute.
std::string fragment_text() {
  std::string text(material::standard_fragment_text());
  text = replaced(std::move(text), bindings_anchor, std::string(bindings_anchor) + layers_text);
  // The lighting input takes the vertex colour's alpha only: its red is the blend.
  return replaced(std::move(text), colour_block,
                  "  base *= vec4(1.0, 1.0, 1.0, vertex_colour.a);\n  base *= quor_skid_layers();\n");
}

// Ties three registrations together: the name is the one layered_material stores as its kind, the
// fragment id is the key under which install inserts the shader, and the binding pair matches the
// declarations in layers_text.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.fragment = fragment_shader;
  e.textures = {{binding::atlas, binding::atlas_sampler, material::TextureDimension::d2}};
  return e;
}

material::StandardMaterial layered_material(material::ImageHandle atlas, OrderMode order, float reflectance) {
  material::StandardMaterial m;
  m.alpha_mode = material::AlphaMode::blend;
  m.perceptual_roughness = 0.9f;
  m.reflectance = reflectance;
  m.depth_bias = order.depth_bias();
  // With no cull face a ribbon shows whichever way its triangles wind.
  m.cull = std::nullopt;
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  // Keyed by the texture's binding number, the same one extension() lists.
  data.textures[binding::atlas] = atlas;
  m.extension = std::move(data);
  return m;
}

// The red weights the second layer, and alpha is mixed like the other channels. With first 0.8,
// second 0.4 and red 0.25 a channel gives 0.8 * 0.75 + 0.4 * 0.25 = 0.7; a red of 1.5 is clamped
// to 1 and gives 0.4.
std::array<float, 4> blend_layers(const std::array<float, 4>& first, const std::array<float, 4>& second,
                                  const std::array<float, 2>& uv0, const std::array<float, 2>& uv1, float red) {
  // Compares the coordinates exactly, not the colours, as the shader does.
  if (uv0 == uv1) return first;
  const float t = std::clamp(red, 0.0f, 1.0f);
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) out[c] = first[c] * (1.0f - t) + second[c] * t;
  return out;
}

// Allocates the pool at full size once, so later updates rewrite vertices in place and leave the
// indices alone. All positions start equal, so every triangle has zero area and nothing shows
// until present writes real strips. Strip s owns the 128 vertices from s * 128, four for each of
// its 32 quads.
mesh::Mesh pool_mesh() {
  const SkidMarks empty;
  std::vector<math::Vec3> positions(mesh_vertices);
  std::vector<math::Vec3> normals(mesh_vertices, math::Vec3{0.0f, 1.0f, 0.0f});
  std::vector<std::array<float, 2>> uvs(mesh_vertices);
  std::vector<std::array<float, 4>> colours(mesh_vertices);
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, positions);
  m.set_f32x3(mesh::attribute::normal, normals);
  m.set_f32x2(mesh::attribute::uv0, uvs);
  m.set_f32x2(mesh::attribute::uv1, uvs);
  m.set_f32x4(mesh::attribute::colour, colours);
  m.indices = mesh_index_list();
  return m;
}

// Packs the strips by the offsets and stride of the given layout, so the bytes match whatever
// attribute order the mesh uses. The range must lie inside the pool, as at() throws past its end.
// Bytes of the stride outside these five attributes stay zero.
Result<std::vector<std::uint8_t>> strip_bytes(const SkidMarks& marks, std::size_t first, std::size_t count,
                                              const mesh::VertexLayout& layout) {
  const auto* position = layout.find(mesh::attribute::position);
  const auto* normal = layout.find(mesh::attribute::normal);
  const auto* uv0 = layout.find(mesh::attribute::uv0);
  const auto* uv1 = layout.find(mesh::attribute::uv1);
  const auto* colour = layout.find(mesh::attribute::colour);
  if (position == nullptr || normal == nullptr || uv0 == nullptr || uv1 == nullptr || colour == nullptr) {
    return fail("skid mark attribute");
  }
  const std::size_t stride = layout.stride;
  std::vector<std::uint8_t> bytes(count * strip_vertices * stride);
  for (std::size_t s = 0; s < count; ++s) {
    const Strip& strip = marks.strips.at(first + s);
    for (std::size_t j = 0; j < strip_vertices; ++j) {
      const Vertex v = SkidMarks::slot_vertex(strip, j);
      // Counted from the start of the run, not of the pool: vertex 2 of the run's second strip
      // lands at (1 * 128 + 2) * stride = 130 * stride. The caller adds the run's own place in the
      // mesh.
      const std::size_t at = (s * strip_vertices + j) * stride;
      const float p[3] = {v.position.x, v.position.y, v.position.z};
      const float n[3] = {v.normal.x, v.normal.y, v.normal.z};
      put(bytes, at + position->offset, p, 3);
      put(bytes, at + normal->offset, n, 3);
      put(bytes, at + uv0->offset, v.uv0.data(), 2);
      put(bytes, at + uv1->offset, v.uv1.data(), 2);
      put(bytes, at + colour->offset, v.colour.data(), 4);
    }
  }
  return bytes;
}

std::array<std::string, 3> install_lines(std::size_t surfaces, float offset, OrderMode order) {
  return {"skid_marks enabled=true profile=road_tm surfaces=" + std::to_string(surfaces) +
              " offset=" + quor_base::text::plain(offset) + " strips=" + std::to_string(pool_size) + "x" +
              std::to_string(max_quads) + " cars=all fidelity=experimental",
          "skid_layers geometry=segment-local phase_policy=dual-current-width "
          "pool_zero_recycle_preserve_common_floor_fmod source_precision_unverified=true "
          "source_shader_parity=false vertices=" +
              std::to_string(mesh_vertices),
          "skid_order mode=" + std::string(order.name()) +
              " raster_constant=50 sort_bias=" + quor_base::text::plain(order.depth_bias()) + " source_parity=false"};
}

// Reads both files before it registers anything, so a missing or malformed file leaves the app
// untouched. The reflectance is passed on as given and is checked in start.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, OrderMode order,
                 std::optional<float> reflectance) {
  QUOR_TRY(const std::vector<std::uint8_t> text, read(game_root / "skidmarks/road_tm.xml"));
  QUOR_TRY(const quor_formats::skidmarks::Profiles profiles,
           reader(quor_formats::skidmarks::read(text), "skidmarks/road_tm.xml"));
  constexpr std::string_view atlas_name = "diffuse.tga";
  QUOR_TRY(auto textures, ground_effect_assets::package(game_root, "skidmarks/road_tm.pssg", std::span(&atlas_name, 1)));
  const auto atlas = textures.find(atlas_name);
  if (atlas == textures.end()) return fail("skidmark diffuse texture absent");

  // Without a render app this step is skipped, yet the systems below are still added and marks are
  // still laid.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = app.world().resource_mut<material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    shaders->insert(fragment_shader, {std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                      fragment_text()});
    QUOR_TRY(kinds->add(extension()));
  }
  Pending pending{surfaces(profiles), profiles.offset, std::move(atlas->second), order, reflectance};
  for (const std::string& line : install_lines(pending.surfaces.size(), pending.offset, order)) {
    quor_base::trace::line(line);
  }
  // Hands the loaded data to start, which removes it on its first run.
  app.world().insert_resource(std::move(pending));
  app.add_system(quor_engine::Stage::update, "quor_app::skid_marks::start", start);
  // The order chain lets marks created by start be laid in the same update, and marks just laid be
  // presented without a frame's delay.
  app.add_system(quor_engine::Stage::update, "quor_app::skid_marks::lay", lay_system)
      .after("quor_app::skid_marks::start");
  app.add_system(quor_engine::Stage::update, "quor_app::skid_marks::present", present)
      .after("quor_app::skid_marks::lay");
  return {};
}

quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto taken = world.remove_resource<Pending>();
  // Taking the resource out makes the set-up run once; on later updates this returns at once.
  if (!taken) return {};
  Pending& pending = *taken;
  const float reflectance = pending.reflectance.value_or(0.0f);
  // Both accepted values are exact in binary, so direct comparison is reliable. An absent choice
  // has already become 0.
  if (reflectance != 0.0f && reflectance != 0.5f) return fail("unsupported skid reflectance");
  quor_base::trace::line(
      "skid_phase_safety authored=true policy=terminate-reseed finite_only=true initial_events=0 "
      "source_CRT_domain_parity=false");
  if (pending.reflectance) {
    quor_base::trace::line("skid_reflectance active=true value=" + quor_base::text::plain(reflectance) +
                           " mode=Isolated shader=shared-layer-lit-PBR source_parity=false");
  }
  SkidMarks marks;
  marks.surfaces = std::move(pending.surfaces);
  marks.offset = pending.offset;
  // Inserted ahead of the asset checks so that lay_system finds it even when nothing can be drawn.
  world.insert_resource(std::move(marks));

  // A run without a renderer keeps the marks without drawing them.
  auto* images = world.resource_mut<Assets<quor_engine::image::Image>>();
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (images == nullptr || meshes == nullptr || materials == nullptr) return {};
  const quor_engine::image::ImageSampler sampler;  // linear, repeating: the phases run on along V
  auto image = texture_upload::image_with_color_space(pending.atlas, sampler, true);
  if (!image) return fail("skidmark diffuse texture: " + image.error());
  const auto atlas = images->add(std::move(*image));
  const auto handle = meshes->add(pool_mesh());
  const auto layered = materials->add(layered_material(atlas, pending.order, reflectance));
  // The identity transform means strip positions are used directly as world coordinates. Frustum
  // culling is off because bounds taken from the mesh at rest would be a single point, far from
  // where the marks are later streamed.
  const auto skid = world.spawn_with(quor_engine::ecs::Name{"skid marks"}, SkidMesh{handle}, mesh::Mesh3d{handle},
                                     material::MeshMaterial3d{layered}, quor_engine::transform::Transform{},
                                     quor_engine::render::view::NoFrustumCulling{},
                                     quor_engine::render::shadow::NotShadowCaster{});
  // The early ground-skid pass owns the marks' draw: it must stay a phase item of its own.
  if (world.contains_resource<ground_skid_pass::ProducerPolicy>()) {
    world.insert(skid, ground_skid_pass::OwnedGroundSkid{});
    world.insert(skid, material::NoAutomaticBatching{});
  }
  return {};
}

quor_engine::SystemResult lay_system(quor_engine::ecs::World& world) {
  const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::tick);
  const auto began = std::chrono::steady_clock::now();
  auto* marks = world.resource_mut<SkidMarks>();
  const auto* ground = world.resource<wheel_ground::WheelGround>();
  // Leaves before the viewer lookup when this sample was already consumed, so such updates add
  // nothing to lay_time.
  if (marks == nullptr || ground == nullptr || ground->generation == marks->seen_generation) return {};
  std::optional<math::Vec3> viewer;
  const auto viewers = world.query<const ViewerCamera>().entities();
  // A viewer is taken only when exactly one camera carries the tag; with none or several the marks
  // step without a position. The global transform is preferred, and the local one serves when the
  // entity has no global.
  if (viewers.size() == 1) {
    if (const auto* global = world.get<quor_engine::transform::GlobalTransform>(viewers[0])) {
      viewer = global->translation();
    } else if (const auto* local = world.get<quor_engine::transform::Transform>(viewers[0])) {
      viewer = local->translation;
    }
  }
  lay(*marks, *ground, viewer);
  const auto spent = std::chrono::steady_clock::now() - began;
  lay_time.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                     std::memory_order_relaxed);
  return {};
}

quor_engine::SystemResult present(quor_engine::ecs::World& world) {
  const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::skid);
  auto* marks = world.resource_mut<SkidMarks>();
  if (marks == nullptr || !marks->dirty) return {};
  // Cleared before the checks below. An early return does not lose the changes, since changed()
  // compares against the strips last remembered, but they wait until the marks are next flagged
  // dirty.
  marks->dirty = false;
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  const auto* meshes = world.resource<Assets<mesh::Mesh>>();
  const auto found = world.query<const SkidMesh>().entities();
  if (stream == nullptr || meshes == nullptr || found.size() != 1) return {};
  const SkidMesh& skid = *world.get<SkidMesh>(found[0]);
  const mesh::Mesh* m = meshes->get(skid.mesh);
  if (m == nullptr) return {};
  const mesh::VertexLayout layout = m->layout();
  auto* shown = world.resource_mut<Presented>();
  // Looked up again after the insertion to get a pointer to the stored resource. A new Presented
  // remembers nothing, so the first pass writes the whole pool.
  if (shown == nullptr) {
    world.insert_resource(Presented{});
    shown = world.resource_mut<Presented>();
  }
  // Writes just the runs that differ. If strips 3, 4 and 9 changed, the runs are (3, 2) and (9,
  // 1): 256 vertices from vertex 384 and 128 from vertex 1152.
  for (const auto& [first, count] : shown->changed(*marks)) {
    QUOR_TRY(std::vector<std::uint8_t> bytes, strip_bytes(*marks, first, count, layout));
    stream->write_range(skid.mesh, static_cast<std::uint32_t>(first * strip_vertices), layout.stride,
                        [&](std::vector<std::uint8_t>& out) { out.insert(out.end(), bytes.begin(), bytes.end()); });
  }
  return {};
}

std::uint64_t lay_nanoseconds() noexcept { return lay_time.load(std::memory_order_relaxed); }

}  // namespace quor_app::skid_marks
