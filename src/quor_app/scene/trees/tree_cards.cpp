/*
 * Turns the engine's standard fragment shader into a card shader by splicing text in at fixed
 * anchor strings, registers it as a material kind, and swaps the materials of entities whose names
 * match for copies that use it. `install` has to run first: it stores `Cards` and schedules
 * `attach`, which on each update looks for named entities still to be changed. What `attach`
 * builds is kept in `Attached`, so later updates reuse images and materials. The binding numbers
 * and the order of the four light values are written both in the shader text and in the C++ code,
 * and the two have to agree.
 */
#include "quor_app/scene/trees/tree_cards.hpp"

#include <cstring>
#include <set>
#include <utility>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::tree_cards {
namespace {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;

// Goes in at file scope. GLSL needs a name declared before its use, so this block has to land
// after `view` and the inputs and before main. In `quor_card_next` a U of 0.9 becomes 1.025 and
// wraps to 0.025, the same spot within the first view.
constexpr const char bindings_text[] = R"(
layout(set = 1, binding = 100) uniform texture2D card_normal_atlas;
layout(set = 1, binding = 101) uniform sampler card_normal_sampler;
layout(set = 1, binding = 102) uniform CardLight {
  vec4 values;  // LightWrap, InvFoliageDensity, card frame sign, unused
} card_light;

// The next of the atlas's eight views along U, wrapping past the last.
vec2 quor_card_next(vec2 at) {
  vec2 next = at + vec2(0.125, 0.0);
  if (next.x >= 1.0) next.x -= 1.0;
  return next;
}
// How far the next view is blended in: the second UV set's x.
float quor_card_weight() {
#ifdef VERTEX_UVS_B
  return clamp(uv_b.x, 0.0, 1.0);
#else
  return 0.0;
#endif
}
// The brightest directional light by its largest colour channel, or -1 when none is lit.
int quor_card_sun() {
  int sun = -1;
  float brightest = 0.0;
  for (uint i = 0u; i < view.counts.x && i < 4u; ++i) {
    vec3 c = view.light_colour[i].rgb;
    float b = max(c.r, max(c.g, c.b));
    if (b > brightest) {
      brightest = b;
      sun = int(i);
    }
  }
  return sun;
}
)";

// Anchors are matched byte for byte, indent and line break included, so a change of whitespace in
// the engine's text is enough to miss one.
constexpr std::string_view bindings_anchor = "layout(set = 1, binding = 6) uniform texture2D occlusion_texture;\n";
constexpr std::string_view base_anchor = "  base *= texture(sampler2D(base_colour_texture, material_sampler), uv);\n";
// Both samples are mixed as whole vec4 values, so alpha is blended along with colour. A mesh
// without a second UV set gets weight 0 and shows the first view alone.
constexpr std::string_view base_text =
    "  base *= mix(texture(sampler2D(base_colour_texture, material_sampler), uv),\n"
    "              texture(sampler2D(base_colour_texture, material_sampler), quor_card_next(uv)), quor_card_weight());\n";
constexpr std::string_view normal_anchor = "  float perceptual = material.params.x;\n";
// Declares `card_sun`, `card_reflectance` and `card_l`, which the direct and foliage snippets use
// further down. The 1e-6 keeps `normalize` from a zero vector when the eye is straight above the
// card. Adding the light direction to the normal wraps the light: with a normal at right angles to
// the light and a LightWrap of 0.5, the dot product rises from 0 to about 0.45. With no lit sun, N
// and the reflectance stay the standard ones.
constexpr std::string_view normal_text = R"(  int card_sun = quor_card_sun();
  float card_reflectance = material.params.z;
  vec3 card_l = vec3(0.0);
  if (card_sun >= 0) {
    // The card's own frame: A towards the eye across the ground, R across the card, up.
    vec3 card_up = vec3(0.0, 1.0, 0.0);
    vec3 to_eye = view.position.xyz - world_position;
    vec3 card_a = normalize(vec3(to_eye.x, 0.0, to_eye.z) + vec3(0.0, 0.0, 1e-6));
    vec3 card_r = cross(card_a, card_up) * card_light.values.z;
    vec3 t = mix(texture(sampler2D(card_normal_atlas, card_normal_sampler), uv).rgb * 2.0 - 1.0,
                 texture(sampler2D(card_normal_atlas, card_normal_sampler), quor_card_next(uv)).rgb * 2.0 - 1.0,
                 quor_card_weight());
    vec3 card_n = normalize(card_r * t.x + card_up * t.y + card_a * t.z);
    card_l = normalize(view.light_direction[card_sun].xyz);
    N = normalize(card_n + card_l * card_light.values.x);
    card_reflectance = 0.0;
  }
)";
constexpr std::string_view direct_anchor = "quor_direct_light(N, V, L, base.rgb, perceptual, metallic, material.params.z)";
constexpr std::string_view direct_text = "quor_direct_light(N, V, L, base.rgb, perceptual, metallic, card_reflectance)";
constexpr std::string_view foliage_anchor = "  direct += quor_clustered_lights(";
constexpr std::string_view foliage_text = R"(  if (card_sun >= 0) {
    // Light through the foliage: what the inverse density lets past the terminator.
    float card_shadow = receives ? quor_directional_shadow(uint(card_sun), world_position, N) : 1.0;
    float nl = dot(N, card_l);
    direct += base.rgb / 3.14159265 * view.light_colour[card_sun].rgb *
              (clamp(nl + card_light.values.y, 0.0, 1.0) - clamp(nl, 0.0, 1.0)) * card_shadow;
  }
)";

// Each anchor occurs once in the engine's text; a text that lost one is left without that step.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// A standard material's handle as a map key.
std::string key_of(const quor_engine::assets::Handle<material::StandardMaterial>& handle) {
  // The letter keeps an index and an id of equal value apart, and the dot keeps index 1,
  // generation 23 ("i1.23") apart from index 12, generation 3 ("i12.3").
  if (const auto* index = std::get_if<quor_engine::assets::Handle<material::StandardMaterial>::Index>(&handle.address)) {
    return "i" + std::to_string(index->index) + "." + std::to_string(index->generation);
  }
  return "f" + std::to_string(std::get<quor_engine::assets::Handle<material::StandardMaterial>::Id>(handle.address).value);
}

}  // namespace

// The bindings, normal and foliage steps put their anchor back beside the new text, while the base
// and direct steps replace theirs outright. The direct and foliage texts use variables that the
// normal step declares, so the shader compiles only if that step found its anchor too.
std::string fragment_text() {
  std::string text(material::standard_fragment_text());
  text = replaced(std::move(text), bindings_anchor, std::string(bindings_anchor) + bindings_text);
  text = replaced(std::move(text), base_anchor, base_text);
  text = replaced(std::move(text), normal_anchor, std::string(normal_text) + std::string(normal_anchor));
  text = replaced(std::move(text), direct_anchor, direct_text);
  return replaced(std::move(text), foliage_anchor, std::string(foliage_text) + std::string(foliage_anchor));
}

// The kind's declaration of its inputs: one uniform block and one 2D texture with its sampler.
// `attach` fills the block and the texture under these same numbers.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.fragment = fragment_shader;
  e.uniform_bindings = {binding::light};
  e.textures = {{binding::normal_atlas, binding::normal_sampler, material::TextureDimension::d2}};
  return e;
}

// Sixteen bytes, the size of the shader's single vec4. A wrap of 0.5 and a density of 0.25 give
// 0.5, 0.25, 1, 0.
std::vector<std::uint8_t> light_block(const source_trees::CardLight& light) {
  const float values[4] = {light.light_wrap, light.inv_foliage_density, 1.0f, 0.0f};
  std::vector<std::uint8_t> bytes(sizeof values);
  std::memcpy(bytes.data(), values, sizeof values);
  return bytes;
}

Result<> install(quor_engine::App& app, Cards cards) {
  if (cards.lighting.empty()) return {};
  if (quor_base::env::var("QUOR_CARD_LIGHTING") == std::optional<std::string>("0")) return {};
  // An app without a render app skips the registration but still gets `Cards` and the system.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = app.world().resource_mut<material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    // The shader is stored in the render app's world and the kind in the main one; they are tied
    // together by the id `fragment_shader`, which `extension` repeats.
    shaders->insert(fragment_shader, {std::string(shader_label), quor_engine::render::shader::Stage::fragment, fragment_text()});
    QUOR_TRY(kinds->add(extension()));
  }
  // Comes after the steps that can fail, so a failed install leaves neither `Cards` nor the system
  // behind.
  app.world().insert_resource(std::move(cards));
  app.add_system(quor_engine::Stage::update, "quor_app::tree_cards::attach", attach);
  return {};
}

// Runs in three passes: collect the matching entities, find or make their materials, then change
// the entities. An error in the second pass therefore leaves every entity as it was, though images
// and materials already made stay in `Attached`.
quor_engine::SystemResult attach(quor_engine::ecs::World& world) {
  const auto* cards = world.resource<Cards>();
  auto* images = world.resource_mut<Assets<quor_engine::image::Image>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (cards == nullptr || images == nullptr || materials == nullptr) return {};
  auto& made = world.insert_resource_if_absent<Attached>();

  struct Pending {
    Entity entity;
    const source_trees::CardLight* light;
    quor_engine::assets::Handle<material::StandardMaterial> base;
  };
  // Matches are gathered first because inserting components while the query walks them would
  // change what it is walking. `light` points into `Cards`, so that resource must not be replaced
  // before the next loop is done.
  std::vector<Pending> pending;
  world.query<const quor_engine::ecs::Name, const material::MeshMaterial3d>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name, const material::MeshMaterial3d& m) {
        if (world.has<CardAttached>(e)) return;
        const auto found = cards->lighting.find(name.value);
        if (found == cards->lighting.end()) return;
        pending.push_back({e, &found->second, m.material});
      });
  std::size_t attached = 0, new_materials = 0, new_atlases = 0;
  std::set<std::string> parts;
  std::vector<std::pair<Entity, quor_engine::assets::Handle<material::StandardMaterial>>> given;
  for (const Pending& p : pending) {
    const material::StandardMaterial* base = materials->get(p.base);
    if (base == nullptr) continue;  // its material is not in yet: tried again next update
    auto atlas = made.atlases.find(p.light->normal_atlas);
    if (atlas == made.atlases.end()) {
      const auto bytes = cards->normal_atlases.find(p.light->normal_atlas);
      if (bytes == cards->normal_atlases.end()) return fail("tree card normal atlas unresolved");
      auto image = texture_upload::image_with_color_space(bytes->second, quor_engine::image::ImageSampler{}, false);
      if (!image) return fail("validated card normal atlas: " + image.error());
      atlas = made.atlases.emplace(p.light->normal_atlas, images->add(std::move(*image))).first;
      ++new_atlases;
    }
    // Holds everything that makes one card material differ from another, for example
    // "i4.0|trees/oak_n|0.500000|0.250000". `std::to_string` writes six decimals, so lights that
    // print alike share a material.
    const std::string key = key_of(p.base) + "|" + p.light->normal_atlas + "|" +
                            std::to_string(p.light->light_wrap) + "|" + std::to_string(p.light->inv_foliage_density);
    auto card = made.materials.find(key);
    if (card == made.materials.end()) {
      // Works on a copy, so entities that share the standard material but are no cards keep their
      // look. `base` is not read again after `materials->add` has changed the collection it points
      // into.
      material::StandardMaterial m = *base;
      material::ExtensionData data;
      data.kind = std::string(kind_name);
      data.uniforms[binding::light] = light_block(*p.light);
      data.textures[binding::normal_atlas] = atlas->second;
      m.extension = std::move(data);
      card = made.materials.emplace(key, materials->add(std::move(m))).first;
      ++new_materials;
    }
    given.emplace_back(p.entity, card->second);
    // A set, so several entities of one name count as one part while `attached` counts each of
    // them.
    parts.insert(world.get<quor_engine::ecs::Name>(p.entity)->value);
    ++attached;
  }
  // `CardAttached` has to go on together with the new handle. Without it the next update would
  // match the name again, see the card material as the base, form a new key and make yet another
  // material, and so on at each update.
  for (const auto& [e, handle] : given) {
    world.insert(e, material::MeshMaterial3d{handle});
    world.insert(e, CardAttached{});
  }
  if (attached > 0) {
    quor_base::trace::line("tree_cards attached=" + std::to_string(attached) + " parts=" + std::to_string(parts.size()) +
                           " materials=" + std::to_string(new_materials) + " normal_atlases=" +
                           std::to_string(new_atlases) + " lighting=source-lowlod");
  }
  return {};
}

}  // namespace quor_app::tree_cards
