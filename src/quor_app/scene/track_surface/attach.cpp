/*
 * Gives the race scene's road draws their extended material and keeps one value of it in step with
 * the player's speed. The installation loads a `Source`, may replace some of its texture data, and
 * leaves it in the world, where the attachment picks it up after start-up. The attachment pairs
 * spawned entities with the source's draws, uploads the textures, fills in the meshes and points
 * the entities of one definition at one new material. It leaves the handles of those materials in
 * `Attached`, which the softening system reads on the fixed step. The scene must therefore be
 * spawned before the attachment runs, and the softening finds nothing to change until it has.
 */
#include "quor_app/scene/track_surface/attach.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/scene/track_surface/surface_rgb.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::track_surface {

namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;

constexpr std::array<std::string_view, 4> asphalt{"don_track1_d.tga", "don_track2_d.tga", "don_track3_d.tga",
                                                  "don_track4_d.tga"};

// The match is on the exact name, with no prefix removed: "don_track1_d.tga" counts as asphalt and
// "land/don_track1_d.tga" does not, unlike the edge textures in `edge_ground_layer`.
bool asphalt_layer(std::string_view name) { return std::find(asphalt.begin(), asphalt.end(), name) != asphalt.end(); }

std::string plain(float value) { return quor_base::text::plain(value); }
std::string flag(bool value) { return value ? "true" : "false"; }

// A surface entity as the scene spawned it.
struct Candidate {
  Entity entity;
  std::string name;
  std::string source;
  Handle<Mesh> mesh;
  Handle<StandardMaterial> material;
};

// The images of one colour space by texture name; a texture the upload refused is left out and
// its message printed once.
struct Uploads {
  // The key is the name alone, so one texture needed in two colour spaces takes two `Uploads`, as
  // the attachment keeps for sRGB and linear data.
  std::map<std::string, Handle<Image>, std::less<>> images;
  std::set<std::string, std::less<>> refused;
};

// Adds one image to the store and its handle to `into`. A refusal is not an error for the caller:
// the name stays out of `images`, and the definitions that use it later fail the `ready` test in
// `attach`.
void upload(Uploads& into, Assets<Image>& images, const std::string& name, const std::vector<std::uint8_t>& dds,
            const quor_engine::image::ImageSampler& sampler, bool srgb) {
  auto image = texture_upload::image_with_color_space(dds, sampler, srgb);
  if (!image) {
    // The insertion succeeds just the first time a name is seen, which limits the warning to one
    // per name in this set.
    if (into.refused.insert(name).second) {
      quor_base::trace::warning("track surface texture " + name + " refused by the upload: " + image.error() +
                     "; its draws keep their standard material");
    }
    return;
  }
  into.images.emplace(name, images.add(std::move(*image)));
}

// The lines of the settings the attachment applied, then its count.
struct Counts {
  // The draw counts go up per attached entity and the material counts per definition, so two road
  // draws of one definition under the roughness pilot give `roughness_draws` 2 and
  // `roughness_materials` 1.
  std::size_t attached = 0;
  std::size_t mismatched = 0;
  std::size_t materials = 0;
  std::size_t roughness_materials = 0;
  std::size_t roughness_draws = 0;
  std::size_t grazing_materials = 0;
  std::size_t grazing_draws = 0;
};

// `draws` is the number of draws in the source. A draw that no spawned entity matched is in
// neither `attached` nor `mismatched`, so those two can add up to less than `of=`. The two pilot
// lines appear just when their setting holds a value, and the tests compare the whole text, order
// included.
void print(const graphics::Settings& g, const Counts& c, std::size_t draws) {
  using quor_base::trace::line;
  line("asphalt_soften maximum=" + plain(g.asphalt_soften) +
       " scope=don_track1-4-rgb-only speed_mps=5..30 default=off alpha_macro_skids=preserved");
  line("asphalt_filter_strength value=" + plain(g.asphalt_filter_strength) + " scope=rgb-only alpha_macro_skids=preserved");
  if (g.asphalt_roughness) {
    line("asphalt_roughness value=" + plain(*g.asphalt_roughness) + " source_materials=" +
         std::to_string(c.roughness_materials) + " source_draws=" + std::to_string(c.roughness_draws) +
         " before_static_batch=true scope=standalone-don-track1-4-both-layers authored=true default=off "
         "masks_rgb_ground_motion=unchanged");
  }
  if (g.asphalt_grazing) {
    line("asphalt_grazing gain=" + plain(*g.asphalt_grazing) + " ndotv_full=0.10 ndotv_off=0.35 source_materials=" +
         std::to_string(c.grazing_materials) + " source_draws=" + std::to_string(c.grazing_draws) +
         " before_static_batch=true scope=standalone-don-track1-4-both-layers-source-base "
         "authored_view_dependent_F0=true independent_physical_F90=false default=off "
         "alpha_rgb_macro_skids_ground_roughness_motion=unchanged");
  }
  line("track_surface_sampling view_mip_bias=" + flag(g.surface_mip_bias == graphics::SurfaceMipBias::view) +
       " default=false scope=source-layer-macro-skid-samples");
  line("track_surface attached draws=" + std::to_string(c.attached) + " of=" + std::to_string(draws) +
       " mismatched=" + std::to_string(c.mismatched) + " materials=" + std::to_string(c.materials) +
       " specular=" + std::string(trace_name(g.surface_specular)) + " source_phong=" + flag(g.source_highlight) +
       " uv1=true masks=linear-ARGB-to-RGBA");
}

// The uniform block of a definition under the settings.
SurfaceUniforms uniforms_of(const Definition& d, const graphics::Settings& g, bool grazing) {
  const bool edges = g.ground_edges == graphics::GroundEdges::atlas_pilot;
  SurfaceUniforms u;
  u.scales = d.scales;
  u.phong = d.phong;
  u.skid_colour = d.skid_colour;
  u.skid_colour2 = d.skid_colour2;
  u.controls = d.controls;
  // A positive scale means the definition has a macro map, and the setting then replaces it: with
  // a setting of 0.6, 1 becomes 0.6. The marker -1 must pass through unchanged, or the shader
  // would apply occlusion from a map that is not there.
  if (d.controls[2] > 0.0f) u.controls[2] = g.surface_ao_scale;
  // The ground codes of the two layers are decided separately, each from its own texture name; the
  // dry roughness and reflectance are copied as they are.
  u.dry_ground = {edge_ground_layer(d.first, edges, d.dry_ground[0]), edge_ground_layer(d.second, edges, d.dry_ground[1]),
                  d.dry_ground[2], d.dry_ground[3]};
  // The softening bias in the third place starts at 0 and is written later by `apply_softening`.
  // The fourth place decides whether that happens at all: with softening on, two asphalt layers
  // give 1 + 2 = 3, and 0 shuts the material out.
  u.sampling = {g.surface_mip_bias == graphics::SurfaceMipBias::view ? 1.0f : 0.0f, uniform_value(g.surface_specular), 0.0f,
                road_bits(d, g.asphalt_soften)};
  // The gain is 0 for a definition the grazing pilot does not cover, even while the setting holds
  // a value.
  u.rgb_filter = {g.asphalt_filter_strength, grazing && g.asphalt_grazing ? *g.asphalt_grazing : 0.0f, 0.0f, 0.0f};
  set_highlight(u, {g.source_highlight, g.source_sun_colour, g.source_sun_direction});
  return u;
}

}  // namespace

// The two ground codes are compared with exactly 0, so a definition whose names match but whose
// second layer has code 1 is refused.
bool standalone_asphalt(const Definition& d) {
  return d.dry_ground[0] == 0.0f && d.dry_ground[1] == 0.0f && asphalt_layer(d.first) && asphalt_layer(d.second);
}

float edge_ground_layer(std::string_view texture, bool ground_edges, float code) {
  // A layer that already has a ground code keeps it; the texture name is consulted just for codes
  // below 0.5.
  if (!ground_edges || code >= 0.5f) return code;
  if (texture.starts_with("land/")) texture.remove_prefix(5);
  constexpr std::array<std::string_view, 4> edges{"don_edge1to1_d.tga", "don_edge2to2_d.tga", "don_edge3to1_d.tga",
                                                  "don_edge1to1varb_d.tga"};
  return std::find(edges.begin(), edges.end(), texture) != edges.end() ? 2.0f : code;
}

// For example, "don_track1_d.tga" over "don_track5_d.tga" gives 1, since the second name is not in
// the asphalt list.
float road_bits(const Definition& d, float softening_maximum) {
  if (softening_maximum == 0.0f) return 0.0f;
  return (asphalt_layer(d.first) ? 1.0f : 0.0f) + (asphalt_layer(d.second) ? 2.0f : 0.0f);
}

// A smoothstep over the 25 m/s between 5 and 30. At 17.5 m/s t is 0.5 and 0.25 * (3 - 1) is 0.5,
// so a maximum of 4 gives 2; at 10 m/s t is 0.2 and the result is about 0.42.
float softening(float maximum, float speed) {
  // This has to come before the clamp: a NaN would pass through `std::clamp` into the bias, and an
  // infinite speed would give the full maximum instead of 0.
  if (!std::isfinite(speed)) return 0.0f;
  const float t = std::clamp((speed - 5.0f) / 25.0f, 0.0f, 1.0f);
  return maximum * t * t * (3.0f - 2.0f * t);
}

// The steps run from checks to changes: the stores, then the pilots' eligibility, then uploads,
// then meshes and materials. A missing store or an ineligible pilot therefore returns before
// anything in the scene has been altered.
quor_engine::SystemResult attach(quor_engine::ecs::World& world) {
  const Source* source = world.resource<Source>();
  const auto* settings = world.resource<graphics::Settings>();
  auto* meshes = world.resource_mut<Assets<Mesh>>();
  auto* images = world.resource_mut<Assets<Image>>();
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  if (source == nullptr || settings == nullptr || meshes == nullptr || images == nullptr || materials == nullptr) {
    return quor_engine::resource_missing();
  }
  const graphics::Settings& g = *settings;

  // The matches are copied into a list first, so the later steps can change meshes, materials and
  // components without a query walk being open.
  std::vector<Candidate> candidates;
  world.query<const quor_engine::ecs::Name, const SourcePart, const Mesh3d, const MeshMaterial3d>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name, const SourcePart& part, const Mesh3d& mesh,
          const MeshMaterial3d& material) {
        candidates.push_back({e, name.value, part.name, mesh.mesh, material.material});
      });
  // The draw of a candidate whose name and source material are those of a surface draw.
  const auto draw_of = [&](const Candidate& c) -> const Draw* {
    // The name alone is not enough, because another entity can carry the same name with a
    // different source material. Such an entity is passed over and not counted as mismatched.
    const auto found = source->draws.find(c.name);
    if (found == source->draws.end() || found->second.definition != c.source) return nullptr;
    return &found->second;
  };

  // 1. The asphalt pilots need a draw to work on before anything changes.
  if (g.asphalt_roughness || g.asphalt_grazing) {
    // One draw is enough. It must match by name and material, have asphalt in both layers, and
    // have a mesh with as many vertices as the draw has second UVs, which is the same count test
    // the attachment makes below.
    const bool eligible = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      const Draw* draw = draw_of(c);
      if (draw == nullptr || !standalone_asphalt(source->definitions.at(draw->definition))) return false;
      const Mesh* mesh = meshes->get(c.mesh);
      return mesh != nullptr && mesh->vertex_count() == draw->uv1.size();
    });
    if (!eligible) {
      // The exit message asks the application to end with code 1, and the returned error names the
      // reason.
      world.send(quor_engine::AppExit{1});
      return fail(no_pilot_draw);
    }
  }

  // 2. The textures, colour layers as sRGB and the skid maps again as linear data.
  const auto sampler = track_surface::sampler(g.preset.kind == graphics::Preset::Kind::enhanced);
  Uploads srgb;
  Uploads linear;
  // Every texture goes up as sRGB, skid maps included, because one name can serve as a colour
  // layer in one role and as a skid map in another.
  for (const auto& [name, dds] : source->textures) upload(srgb, *images, name, dds, sampler, true);
  // A set, so that a skid map shared by several definitions is uploaded as linear data once.
  std::set<std::string, std::less<>> skid_names;
  for (const auto& [key, d] : source->definitions) skid_names.insert(d.skids);
  for (const std::string& name : skid_names) {
    const auto dds = source->textures.find(name);
    // A name already refused as sRGB is not tried again, which would print a second warning for
    // it. A name with no data is skipped here without a message, and its definition is then not
    // ready.
    if (dds != source->textures.end() && !srgb.refused.contains(name)) upload(linear, *images, name, dds->second, sampler, false);
  }
  const auto ready = [&](const Definition& d) {
    return srgb.images.contains(d.first) && srgb.images.contains(d.second) && srgb.images.contains(d.macro) &&
           linear.images.contains(d.skids);
  };

  // 3. Each surface draw: its mesh data, then its definition's material, made once.
  Counts counts;
  // Keyed by definition name. The first attached draw of a definition supplies the base material,
  // and the later ones take the finished handle whatever their own base was.
  std::map<std::string, Handle<StandardMaterial>, std::less<>> cache;
  Attached attached;
  for (const Candidate& c : candidates) {
    const Draw* draw = draw_of(c);
    if (draw == nullptr) continue;
    const Definition& d = source->definitions.at(draw->definition);
    Mesh* mesh = meshes->get_mut(c.mesh);
    // A mesh that is gone ends the attachment with an error, while a mesh of the wrong size,
    // below, costs just that one draw.
    if (mesh == nullptr) return fail("surface mesh ready");
    // The UVs and masks hold one entry per vertex, so they fit no mesh of another size. Draws
    // whose textures were refused are counted as mismatched here too.
    if (mesh->vertex_count() != draw->uv1.size() || !ready(d)) {
      ++counts.mismatched;
      continue;
    }
    // These belong to the draw, not the definition, so they are written for each attached draw,
    // outside the material cache.
    mesh->set_f32x2(quor_engine::render::mesh::attribute::uv1, draw->uv1);
    mesh->set_f32x4(quor_engine::render::mesh::attribute::colour, draw->masks);
    const bool asphalt_draw = standalone_asphalt(d);
    const bool roughness = g.asphalt_roughness && asphalt_draw;
    const bool grazing = g.asphalt_grazing && asphalt_draw;
    counts.roughness_draws += roughness ? 1 : 0;
    counts.grazing_draws += grazing ? 1 : 0;

    auto material = cache.find(draw->definition);
    if (material == cache.end()) {
      const StandardMaterial* found = materials->get(c.material);
      if (found == nullptr) return fail("source base material ready");
      // Work on a copy: the stored material stays as it was for any other entity that still uses
      // it.
      StandardMaterial base = *found;
      if (roughness) {
        base.perceptual_roughness = *g.asphalt_roughness;
        ++counts.roughness_materials;
      }
      counts.grazing_materials += grazing ? 1 : 0;
      Surface surface;
      // These lookups cannot miss, because `ready` has found all four names. The skid map comes
      // from the linear set and the other three from the sRGB set.
      surface.first = srgb.images.at(d.first);
      surface.second = srgb.images.at(d.second);
      surface.macro_map = srgb.images.at(d.macro);
      surface.skids = linear.images.at(d.skids);
      surface.uniforms = uniforms_of(d, g, grazing);
      const auto handle = materials->add(surface_material(std::move(base), surface));
      attached.materials.push_back(handle);
      ++counts.materials;
      material = cache.emplace(draw->definition, handle).first;
    }
    if (auto* on = world.get_mut<MeshMaterial3d>(c.entity)) on->material = material->second;
    ++counts.attached;
  }

  // 4 and 5. What was applied, and a warning when some surface draws kept their material.
  print(g, counts, source->draws.size());
  if (counts.attached != source->draws.size()) {
    quor_base::trace::warning("track surface: " + std::to_string(counts.attached) + " of " + std::to_string(source->draws.size()) +
                   " source draws attached");
  }
  // Inserted after the loop, and also when no draw was attached; the softening then walks an empty
  // list.
  world.insert_resource(std::move(attached));
  return {};
}

// Reads each uniform block out of its bytes, changes the one value and writes the block back.
// While the bias stays the same, as at a steady speed, no block is rewritten.
void apply_softening(Assets<StandardMaterial>& materials, const Attached& attached, float bias) {
  for (const auto& handle : attached.materials) {
    const StandardMaterial* material = materials.get(handle);
    if (material == nullptr || !material->extension) continue;
    const auto block = material->extension->uniforms.find(binding::surface);
    // The copy below reads a whole `SurfaceUniforms`, so a block of any other size must be
    // skipped.
    if (block == material->extension->uniforms.end() || block->second.size() != sizeof(SurfaceUniforms)) continue;
    SurfaceUniforms u;
    std::memcpy(&u, block->second.data(), sizeof u);
    // Only asphalt layers soften; a material already at this bias is left unchanged.
    if (!(u.sampling[3] > 0.0f) || u.sampling[2] == bias) continue;
    u.sampling[2] = bias;
    materials.get_mut(handle)->extension->uniforms[binding::surface] = uniform_bytes(u);
  }
}

quor_engine::SystemResult update_asphalt_softness(quor_engine::ecs::World& world) {
  const auto* settings = world.resource<graphics::Settings>();
  if (settings == nullptr) return quor_engine::resource_missing();
  const float maximum = settings->asphalt_soften;
  // With softening off the materials are not visited, so a bias already in a block stays there.
  if (maximum == 0.0f) return {};
  // Without a `Driving` resource the speed counts as zero, and the asphalt goes back to no
  // softening.
  float s = 0.0f;
  if (const auto* driving = world.resource<Driving>()) {
    const auto v = driving->car().velocity();
    // The length of the whole velocity vector, so vertical movement counts and direction does not.
    s = softening(maximum, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  }
  const auto* attached = world.resource<Attached>();
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  if (attached != nullptr && materials != nullptr) apply_softening(*materials, *attached, s);
  return {};
}

// Any failure to read the sources or the overrides returns before the source is inserted and the
// systems are added. The order matters: the overrides must change `source.textures` before the
// source is moved into the world for the attachment to upload.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                 bool land, const std::optional<std::string>& manifest) {
  QUOR_TRY(Source source, load(game_root, route, land));
  if (manifest) {
    // Only the textures the surface draws use may be overridden.
    std::set<std::string> overridable;
    for (const auto& [name, draw] : source.draws) {
      const auto definition = source.definitions.find(draw.definition);
      if (definition == source.definitions.end()) continue;
      for (const std::string* texture : {&definition->second.first, &definition->second.second,
                                         &definition->second.macro, &definition->second.skids}) {
        overridable.insert(*texture);
      }
    }
    QUOR_TRY(surface_rgb::apply(*manifest, source.textures, overridable));
  }
  // An application without a renderer skips the registration but still gets the source and both
  // systems.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    // The two registries live in different worlds: the shader store in the render world, the
    // material kinds in the application's own.
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = app.world().resource_mut<quor_engine::render::material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    add_shader(*shaders);
    QUOR_TRY(register_kind(*kinds));
  }
  app.world().insert_resource(std::move(source));
  app.add_system(quor_engine::Stage::post_startup, std::string(attach_label), attach);
  // Running after the drive tick lets the softening use the velocity that this tick has just
  // produced.
  app.add_system(quor_engine::Stage::fixed_update, std::string(softening_label), update_asphalt_softness)
      .after(assembly::drive_tick_label);
  return {};
}

}  // namespace quor_app::track_surface
