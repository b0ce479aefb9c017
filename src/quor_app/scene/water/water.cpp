/*
 * Loads a route's water from its land package and draws it with a fragment shader of its own.
 * `install` drives the loading: `read_source` gathers and checks, `bake_sky` makes the fallback
 * reflection, `used_probes` renumbers the probes, and the result is stored in the world as
 * `Source`. At startup `spawn` turns `Source` into assets and entities and leaves `Materials`,
 * through which `follow_time` writes the clock on each update. `shade` and `reflected` repeat the
 * shader's arithmetic on the CPU, so a change to one side has to be made on the other.
 */
#include "quor_app/scene/water/water.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/scene/sky/sky.hpp"
#include "quor_app/scene/sky/sky_environment.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/assert.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/sky.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::water {

namespace {

namespace material = quor_engine::render::material;
namespace mesh_attr = quor_engine::render::mesh::attribute;
using quor_engine::assets::Assets;
using quor_engine::image::Image;
namespace fs = std::filesystem;

constexpr std::string_view land_name = "land.pssg";
constexpr std::string_view effect = "water.fx";

// Three taps of one normal map, at scales 1, 3 and 5 and at different speeds, are summed into the
// ripple normal. The w components carry scalars: `uniforms` puts waterAmount in `deep`, bumpHeight
// in `shallow` and reflectionAmount in `reflection`. Vertex green flattens the ripples, since at 1
// the scaled tangent is zero and only N * n.z is left; vertex alpha is the opacity.
// `quor_all_inputs` keeps each stage input in use behind a test on a counter value that ordinary
// frames don't reach.
constexpr const char fragment_source[] = R"(#version 450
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

layout(set = 1, binding = 100) uniform texture2D water_normal_map;
layout(set = 1, binding = 101) uniform sampler water_normal_sampler;
layout(set = 1, binding = 102) uniform WaterDeep { vec4 deep; };
layout(set = 1, binding = 103) uniform WaterShallow { vec4 shallow; };
layout(set = 1, binding = 104) uniform WaterReflection { vec4 reflection; };
layout(set = 1, binding = 105) uniform WaterMotion { vec4 motion; };
layout(set = 1, binding = 106) uniform WaterFresnel { vec4 fresnel; };
layout(set = 1, binding = 107) uniform textureCube water_environment;
layout(set = 1, binding = 108) uniform sampler water_environment_sampler;
layout(set = 1, binding = 109) uniform WaterClock { vec4 clock; };

layout(location = 0) out vec4 out_colour;

bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

vec3 tap(vec2 at) { return texture(sampler2D(water_normal_map, water_normal_sampler), at).rgb * 2.0 - 1.0; }

void main() {
  float t = clock.x * 5.0;
  vec2 at = uv * motion.xy;
  vec2 s = motion.zw;
  vec3 n = normalize(tap(at + t * vec2(s.x, -s.y)) + tap(at * 3.0 + t * 6.0 * s) + tap(at * 5.0 + t * 2.5 * s));
  vec3 N = normalize(world_normal);
  vec3 T = world_tangent.xyz * shallow.w * (1.0 - vertex_colour.g);
  vec3 bumped = T * n.x + cross(N, T) * n.y + N * n.z;
  vec3 I = normalize(world_position - view.position.xyz);
  float edge = max(1.0 - max(dot(-I, bumped), 0.0), 0.0);
  vec3 r = reflect(I, bumped);
  vec3 env = texture(samplerCube(water_environment, water_environment_sampler), vec3(r.x, r.y, -r.z)).rgb;
  vec3 reflected = env * reflection.rgb * reflection.w * mix(fresnel.x, 1.0, pow(edge, fresnel.y));
  vec3 colour = mix(deep.rgb, shallow.rgb, edge) * deep.w + reflected;
  colour = quor_fog(colour, world_position, -I);
  if (quor_never()) colour += quor_all_inputs();
  out_colour = vec4(colour, vertex_colour.a);
}
)";

// The standard sRGB curve: 0.5 becomes about 0.214. Values at or below 0.04045, negative ones
// included, take the straight part, so `pow` never gets a negative base.
float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A missing constant, or one with too few values, reads as 0 and is no error. A material without
// bumpHeight, for instance, simply has no ripples.
float first(const Definition& d, std::string_view name, std::size_t k = 0) {
  const auto found = d.constants.find(name);
  if (found == d.constants.end() || found->second.size() <= k) return 0.0f;
  return found->second[k];
}

// Only the three colour channels are converted to linear; the fourth slot is an amount and goes
// through unchanged.
std::array<float, 4> colour(const Definition& d, std::string_view name, std::string_view scalar) {
  return {srgb_to_linear(first(d, name, 0)), srgb_to_linear(first(d, name, 1)), srgb_to_linear(first(d, name, 2)),
          first(d, scalar)};
}

std::vector<std::uint8_t> bytes_of(const std::array<float, 4>& v) {
  std::vector<std::uint8_t> out(sizeof(float) * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A name the land gives for another package of the track folder: one plain file name, nothing
// that climbs out of the folder or names a drive.
bool bare_file_name(std::string_view name) {
  // "land.pssg" passes, "../land.pssg" fails on the slash and "C:land.pssg" on the colon. Both
  // kinds of slash are refused on every platform. A zero byte would end the name early in a C path
  // call, so the file opened could differ from the name that was checked.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool scene_node(std::string_view element) { return element == "ROOTNODE" || element == "NODE"; }

// The mesh of one water draw: positions, normals, UVs, colours (white without any), tangents
// and the draw's triangles.
Result<quor_engine::render::mesh::Mesh> draw_mesh(const quor_formats::mesh::Mesh& source,
                                                  const quor_formats::scene::Draw& draw, const std::string& path) {
  // The range is half open, and the draw's indices count from its start: vertices 100 to 104 give
  // four vertices with indices 0 to 3. That is why the indices can be copied unchanged below. A
  // reversed range counts as zero vertices, so any index then fails the check.
  const std::size_t first_vertex = draw.vertex_range.start;
  const std::size_t end = draw.vertex_range.end;
  const std::size_t count = end > first_vertex ? end - first_vertex : 0;
  // Comparing `end` with all three arrays here lets the copy loop read them without further
  // checks.
  if (end > source.positions.size() || end > source.normals.size() || end > source.uvs.size()) {
    return fail(path + ": water draw without UVs or normals");
  }
  for (const std::uint16_t i : draw.indices) {
    if (i >= count) return fail(path + ": water draw index outside its vertices");
  }
  std::vector<quor_engine::math::Vec3> positions;
  std::vector<quor_engine::math::Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<float, 4>> colours;
  for (std::size_t v = first_vertex; v < end; ++v) {
    const auto& p = source.positions[v];
    const auto& n = source.normals[v];
    positions.push_back({p[0], p[1], p[2]});
    normals.push_back({n[0], n[1], n[2]});
    uvs.push_back(source.uvs[v]);
    // Colours are taken only if they cover the whole range. The white used otherwise has an effect
    // in the shader: green 1 flattens the ripples and alpha 1 makes the surface opaque.
    if (source.colors.size() >= end) {
      const auto& c = source.colors[v];
      colours.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f});
    } else {
      colours.push_back({1.0f, 1.0f, 1.0f, 1.0f});
    }
  }
  quor_engine::render::mesh::Mesh m;
  m.set_f32x3(mesh_attr::position, positions);
  m.set_f32x3(mesh_attr::normal, normals);
  m.set_f32x2(mesh_attr::uv0, uvs);
  m.set_f32x4(mesh_attr::colour, colours);
  m.indices = draw.indices;
  // Stored tangents are used only when they cover the range; the shader reads just their xyz, so w
  // is a plain 1. Otherwise they are generated, which has to wait until positions, normals, UVs
  // and indices are set.
  if (source.tangents.size() >= end) {
    std::vector<std::array<float, 4>> tangents;
    for (std::size_t v = first_vertex; v < end; ++v) {
      const auto& t = source.tangents[v];
      tangents.push_back({t[0], t[1], t[2], 1.0f});
    }
    m.set_f32x4(mesh_attr::tangent, tangents);
  } else if (auto made = m.generate_tangents(); !made) {
    return fail(path + ": " + made.error());
  }
  return m;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The shader scales the UVs and moves them with time, so they leave 0 to 1 and the normal map has
// to tile.
quor_engine::image::ImageSampler repeat_sampler() {
  quor_engine::image::ImageSampler s;
  s.address_u = s.address_v = s.address_w = quor_engine::image::SamplerAddress::repeat;
  return s;
}

// The route's sky baked into the water's small sky cube.
Result<Image> bake_sky(const fs::path& game_root, const quor_tools::route::Route& route) {
  const std::string file = sky::sky_file(game_root, route);
  QUOR_TRY(const auto bytes, read(game_root / file));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(file + ": " + tree.error().text());
  const auto package = quor_formats::sky::read(*tree);
  if (!package) return fail(file + ": " + package.error().text());
  QUOR_TRY(const auto environment, quor_tools::environment::Environment::for_route(game_root, route));
  // A scalar the environment lacks counts as 1. The lower limit of 0.01 keeps the gamma from
  // reaching zero, whereas a scale of 0 is allowed.
  const float scale = std::clamp(environment.lighting.scalar("skyscale").value_or(1.0f), 0.0f, 16.0f);
  const float gamma = std::clamp(environment.lighting.scalar("skygamma").value_or(1.0f), 0.01f, 16.0f);
  return sky_environment::bake_sized(package->positions, package->uvs, package->indices, package->texture(0),
                                     {scale, gamma}, sky_cube_size);
}

}  // namespace

// Finds the first scene node with the id "water" and makes one probe from each suitable child,
// then maps the ids in that child's subtree to the probe. Without such a node both results stay
// empty, and the draws fall back to the sky cube.
ProbeNodes probe_nodes(const quor_formats::pssg::Tree& tree, std::string_view file) {
  ProbeNodes out;
  std::optional<std::size_t> water;
  for (std::size_t node = 0; node < tree.nodes.size() && !water; ++node) {
    if (!scene_node(tree.name(node))) continue;
    const auto id = tree.string(node, "id");
    if (id && *id == "water") water = node;
  }
  if (!water) return out;
  std::size_t index = 0;
  for (const std::size_t child : tree.children(*water)) {
    // `at` counts every child, skipped ones too, and serves only the error line. Probe numbers
    // count just the kept ones: if the first of three children is skipped, the others have
    // positions 1 and 2 but probes 0 and 1.
    const std::size_t at = index++;
    const std::string_view element = tree.name(child);
    if (!scene_node(element) && element != "RENDERNODE" && element != "LODVISIBLERENDERNODE") continue;
    // The probe stands at the first render or scene node directly below the child, or at the child
    // itself when it has none.
    std::size_t origin_node = child;
    for (const std::size_t grand : tree.children(child)) {
      const std::string_view e = tree.name(grand);
      if (e == "RENDERNODE" || scene_node(e)) {
        origin_node = grand;
        break;
      }
    }
    // A matrix that can't be read costs only this child its probe: its ids stay unmapped and
    // loading goes on.
    const auto matrix = quor_formats::scene::node_matrix(tree, origin_node);
    if (!matrix) {
      quor_base::trace::error_line("water_probe child=" + std::to_string(at) + " skipped file=" + std::string(file) +
                                   " error=" + matrix.error().text());
      continue;
    }
    const auto probe = static_cast<std::uint32_t>(out.origins.size());
    // Elements 12 to 14 of the sixteen are the translation.
    out.origins.push_back({(*matrix)[12], (*matrix)[13], (*matrix)[14]});
    // The child's subtree: the child and every node after it up to its end.
    const std::size_t end = child + 1 + [&] {
      std::size_t n = 0;
      std::vector<std::size_t> stack{child};
      while (!stack.empty()) {
        const std::size_t top = stack.back();
        stack.pop_back();
        for (const std::size_t c : tree.children(top)) {
          ++n;
          stack.push_back(c);
        }
      }
      return n;
    }();
    for (std::size_t node = child; node < end; ++node) {
      const auto id = tree.attribute(node, "id");
      if (!id) continue;
      const auto text = tree.string(node, "id");
      if (!text) continue;
      // `emplace` keeps the first entry, so an id that turns up again under a later child stays
      // with the earlier probe.
      out.probe_of.emplace(std::string(*text), probe);
    }
  }
  return out;
}

// Checks everything `spawn` later takes for granted, and the first problem fails the whole load.
// Materials come before texture bindings and draws, because both are matched against the
// definitions.
Result<Prepared> read_source(const fs::path& game_root, const quor_tools::route::Route& route) {
  const std::string file = route.track_file(land_name);
  const fs::path path = game_root / file;
  const std::string shown = path.string();
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), file));
  QUOR_TRY(const bool empty, reader(quor_formats::scene::is_empty_optional_static_package(tree), file));
  Prepared out;
  // An empty land package is no error: the result has no draws, which `install` takes as nothing
  // to do.
  if (empty) return out;

  // 2, 3: the water materials, their constants and normal maps.
  QUOR_TRY(const auto constants, reader(quor_formats::material::read_constants(tree), file));
  // Ids pass through `utf8::lossy` here, in the bindings and in the draws, so the same bytes give
  // the same key in each place. Of two materials with one id the first is kept.
  for (const auto& m : constants) {
    if (m.group != effect) continue;
    Definition d;
    for (const auto& [name, values] : m.constants) d.constants.emplace(quor_base::utf8::lossy(name), values);
    out.source.definitions.emplace(quor_base::utf8::lossy(m.id), std::move(d));
  }
  // texture name -> package
  std::map<std::string, std::string, std::less<>> wanted;
  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree), file));
  for (const auto& b : bindings) {
    if (b.parameter != "TNormalMap") continue;
    const auto found = out.source.definitions.find(quor_base::utf8::lossy(b.instance));
    if (found == out.source.definitions.end()) continue;
    std::string texture = quor_base::utf8::lossy(b.fragment);
    found->second.normal_map = texture;
    // A binding that names no file means the land package itself. When a texture is bound more
    // than once, the last binding decides which package it is sought in.
    wanted.insert_or_assign(texture, b.file ? quor_base::utf8::lossy(*b.file) : std::string(land_name));
  }
  // Applies to every water material, drawn or not, and lets `spawn` look up normal maps without a
  // check.
  for (const auto& [name, d] : out.source.definitions) {
    if (d.normal_map.empty()) return fail(shown + ": water material " + name + " has no TNormalMap");
  }

  // 5, 6: the draws and their probes.
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_meshes(tree)));
  ProbeNodes probes = probe_nodes(tree, shown);
  QUOR_TRY(const auto draws, reader(quor_formats::scene::read_static_draws(tree, meshes)));
  std::size_t probed = 0;
  for (const auto& draw : draws) {
    std::string name = quor_base::utf8::lossy(draw.shader);
    if (!out.source.definitions.contains(name)) continue;
    const auto& source = meshes[draw.mesh];
    // Asked of the mesh as a whole, because `draw_mesh` only compares the arrays with the end of
    // the range, and a range ending at 0 would pass with nothing there.
    if (source.normals.empty() || source.uvs.empty()) return fail(shown + ": water draw without UVs or normals");
    Draw d;
    QUOR_TRY(d.mesh, draw_mesh(source, draw, shown));
    d.world = draw.transform;
    d.material = std::move(name);
    // A draw whose node lies under no probe keeps `probe` unset and will reflect the sky cube.
    if (const auto slot = probes.probe_of.find(quor_base::utf8::lossy(draw.node)); slot != probes.probe_of.end()) {
      d.probe = slot->second;
      ++probed;
    }
    out.source.draws.push_back(std::move(d));
  }

  // 7: the normal maps, package by package.
  std::set<std::string> packages;
  for (const auto& [texture, package] : wanted) packages.insert(package);
  for (const std::string& package : packages) {
    // Declared outside the branch because `from` points into `other`, which has to last until its
    // textures have been copied out.
    std::optional<quor_formats::pssg::Tree> other;
    std::vector<std::uint8_t> other_bytes;
    const quor_formats::pssg::Tree* from = &tree;
    if (package != land_name) {
      // The name comes from the land's own data, so it is checked before it becomes part of a
      // path.
      if (!bare_file_name(package)) {
        return fail(shown + ": water normal map package " + quor_base::text::quoted(package) +
                    " is not a file of the track folder");
      }
      QUOR_TRY(other_bytes, read(game_root / route.track_file(package)));
      QUOR_TRY(other, reader(quor_formats::pssg::read_tree(other_bytes)));
      from = &*other;
    }
    QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(*from)));
    for (const auto& t : textures) {
      const std::string id = quor_base::utf8::lossy(t.id);
      const auto w = wanted.find(id);
      // Takes a texture only from the package its binding named. One with the same id in a
      // different package is passed over, and of duplicates within a package the first wins.
      if (w == wanted.end() || w->second != package || out.source.normal_maps.contains(id)) continue;
      out.source.normal_maps.emplace(id, t.validated_dds().bytes);
    }
  }
  // Can only be decided once every package has been read. It also catches a package that opened
  // well but lacks the texture.
  for (const auto& [texture, package] : wanted) {
    if (!out.source.normal_maps.contains(texture)) {
      return fail(shown + ": water normal map " + quor_base::text::quoted(texture) + " unresolved");
    }
  }
  out.origins = std::move(probes.origins);

  quor_base::trace::line("water prepared materials=" + std::to_string(out.source.definitions.size()) +
                         " draws=" + std::to_string(out.source.draws.size()) +
                         " textures=" + std::to_string(out.source.normal_maps.size()) +
                         " probes=" + std::to_string(out.origins.size()) + " probed_draws=" + std::to_string(probed) +
                         " source=land.pssg shader=water.fx");
  return out;
}

// Probes are on by default: an unset variable, an empty one or "00" all leave them on.
bool probes_on(const std::optional<std::string>& value) { return !(value && *value == "0"); }

// Drops the probes no draw uses and renumbers the rest without gaps. With four origins and draws
// at probes 3, none, 1 and 3, it keeps origins 1 and 3 and the draws become 1, none, 0 and 1.
// Switched off, it clears every draw's probe and returns an empty list.
std::vector<Point> used_probes(std::vector<Draw>& draws, const std::vector<Point>& origins, bool on) {
  if (!on) {
    for (Draw& d : draws) d.probe.reset();
  }
  // The set is sorted, so the new numbers follow the order of the origins and not that of the
  // draws.
  std::set<std::uint32_t> used;
  for (const Draw& d : draws) {
    if (d.probe && *d.probe < origins.size()) used.insert(*d.probe);
  }
  std::map<std::uint32_t, std::uint32_t> rank;
  std::vector<Point> kept;
  for (const std::uint32_t p : used) {
    rank.emplace(p, static_cast<std::uint32_t>(kept.size()));
    kept.push_back(origins[p]);
  }
  for (Draw& d : draws) {
    if (!d.probe) continue;
    const auto r = rank.find(*d.probe);
    // Only a number past the end of the origins has no rank; such a draw goes back to the sky
    // cube.
    if (r == rank.end()) {
      d.probe.reset();
    } else {
      d.probe = r->second;
    }
  }
  return kept;
}

std::string_view fragment_text() noexcept { return fragment_source; }

material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::deep, binding::shallow, binding::reflection, binding::motion, binding::fresnel,
                        binding::time};
  e.fragment = fragment_shader;
  e.textures = {{binding::normal_map, binding::normal_sampler, material::TextureDimension::d2},
                {binding::environment, binding::environment_sampler, material::TextureDimension::cube}};
  return e;
}

void add_shaders(quor_engine::render::shader::Shaders& shaders) {
  shaders.insert(fragment_shader,
                 {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_source)});
}

// Leaves out `binding::time`, which doesn't depend on the definition: `water_material` starts it
// at zero and `follow_time` overwrites it. The slot order has to match what the shader reads from
// each vec4.
std::map<std::uint32_t, std::array<float, 4>> uniforms(const Definition& d) {
  return {
      {binding::deep, colour(d, "deepColour", "waterAmount")},
      {binding::shallow, colour(d, "shallowColour", "bumpHeight")},
      {binding::reflection, colour(d, "reflectionColour", "reflectionAmount")},
      {binding::motion,
       {first(d, "textureScaleX"), first(d, "textureScaleY"), first(d, "bumpSpeedX"), first(d, "bumpSpeedY")}},
      {binding::fresnel, {first(d, "fresnelBias"), first(d, "fresnelPower"), 0.0f, 0.0f}},
  };
}

// Unlit, because the fragment shader works out the whole colour itself; without culling, so the
// surface shows from below too; and blended, because the opacity comes from the vertex alpha.
material::StandardMaterial water_material(const Definition& definition, ImageHandle normal_map, ImageHandle environment) {
  material::StandardMaterial m;
  m.unlit = true;
  m.cull = std::nullopt;
  m.alpha_mode = material::AlphaMode::blend;
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  for (const auto& [b, values] : uniforms(definition)) data.uniforms[b] = bytes_of(values);
  data.uniforms[binding::time] = bytes_of({0.0f, 0.0f, 0.0f, 0.0f});
  data.textures[binding::normal_map] = normal_map;
  data.textures[binding::environment] = environment;
  m.extension = std::move(data);
  return m;
}

namespace {

Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point scale(Point a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(Point a, Point b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back unchanged instead of being divided by zero.
Point normalize(Point a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0.0f ? scale(a, 1.0f / l) : a;
}

// The result isn't of unit length, just as in the shader. With normal (0, 1, 0), tangent (1, 0,
// 0), a bump height of 0.5, vertex green 0 and a ripple of (0.6, 0, 0.8), it is (0.3, 0.8, 0).
Point bumped(const ShadeInput& in, float bump_height) {
  const Point N = normalize(in.normal);
  const Point T = scale(in.tangent, bump_height * (1.0f - in.colour[1]));
  return add(add(scale(T, in.n[0]), scale(cross(N, T), in.n[1])), scale(N, in.n[2]));
}

}  // namespace

// GLSL's `reflect` written out. The shader's change of sign on z belongs to the cube lookup and is
// not applied here.
Point reflected(const ShadeInput& in, float bump_height) {
  const Point b = bumped(in, bump_height);
  return sub(in.incident, scale(b, 2.0f * dot(b, in.incident)));
}

// Takes the environment colour as already sampled and leaves out the fog. `u` must hold the deep,
// shallow, reflection and fresnel entries, as those from `uniforms` do, or `at` throws.
std::array<float, 4> shade(const ShadeInput& in, const std::map<std::uint32_t, std::array<float, 4>>& u, Point env) {
  const auto& deep = u.at(binding::deep);
  const auto& shallow = u.at(binding::shallow);
  const auto& refl = u.at(binding::reflection);
  const auto& fresnel = u.at(binding::fresnel);
  const Point b = bumped(in, shallow[3]);
  // The clamps matter because `b` may be longer than 1: the dot product can then exceed 1, and
  // `pow` would get a negative base.
  const float edge = std::max(1.0f - std::max(-dot(in.incident, b), 0.0f), 0.0f);
  // Runs from the bias when seen head on to 1 at a grazing angle: with a bias of 0.2, a power of 2
  // and an edge of 0.5 it is 0.2 + 0.8 * 0.25 = 0.4.
  const float f = fresnel[0] + (1.0f - fresnel[0]) * std::pow(edge, fresnel[1]);
  std::array<float, 4> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float mixed = deep[k] + (shallow[k] - deep[k]) * edge;
    out[k] = mixed * deep[3] + env[k] * refl[k] * refl[3] * f;
  }
  out[3] = in.colour[3];
  return out;
}

Result<> install(quor_engine::App& app, const fs::path& game_root, const quor_tools::route::Route& route) {
  QUOR_TRY(Prepared prepared, read_source(game_root, route));
  // Returns before the sky is baked, so a route without water needs no readable sky here.
  if (prepared.source.draws.empty()) return {};
  QUOR_TRY(prepared.source.sky_cube, bake_sky(game_root, route));
  // Has to run before the draws are stored, since it rewrites their probe numbers to index the
  // shortened list. `spawn` uses those numbers to look into `probe_cubes`.
  const auto origins = used_probes(prepared.source.draws, prepared.origins, probes_on(env("QUOR_WATER_PROBE")));
  prepared.source.probe_cubes = water_probe::install(app, origins);
  app.world().insert_resource(std::move(prepared.source));
  // A run without a renderer has read and checked the water; there is nothing to draw it with.
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return {};
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  auto* kinds = app.world().resource_mut<material::Kinds>();
  if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
  // Registers the shader and the kind only if the kind isn't there yet.
  if (!kinds->contains(kind_name)) {
    add_shaders(*shaders);
    QUOR_TRY(kinds->add(extension()));
  }
  app.add_system(quor_engine::Stage::startup, std::string(spawn_label), spawn);
  app.add_system(quor_engine::Stage::update, std::string(time_label), follow_time);
  return {};
}

// Makes the images first, then the materials that refer to them, then the entities. A missing
// resource is an error here, unlike in `follow_time`, which just waits.
quor_engine::SystemResult spawn(quor_engine::ecs::World& world) {
  auto* source = world.resource_mut<Source>();
  auto* images = world.resource_mut<Assets<Image>>();
  auto* meshes = world.resource_mut<Assets<quor_engine::render::mesh::Mesh>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (source == nullptr || images == nullptr || meshes == nullptr || materials == nullptr) {
    return std::unexpected(std::string("Resource does not exist"));
  }
  if (!source->sky_cube) return std::unexpected(std::string("water sky cube"));
  // The cube is moved out and the source's copy cleared, so its pixels aren't held twice. A second
  // run would stop at the check above.
  const ImageHandle sky_cube = images->add(std::move(*source->sky_cube));
  source->sky_cube.reset();

  std::map<std::string, ImageHandle, std::less<>> normals;
  for (const auto& [name, dds] : source->normal_maps) {
    auto image = texture_upload::image_with_color_space(dds, repeat_sampler(), false);
    if (!image) return std::unexpected("validated water normal map " + name + " refused: " + image.error());
    normals.emplace(name, images->add(std::move(*image)));
  }

  Materials made;
  std::size_t probed = 0;
  for (const Draw& d : source->draws) {
    // The cube is part of the material, so one water material needs a copy per probe: drawn at
    // probe 0, at probe 1 and at none, it gives three.
    const auto key = std::pair{d.material, d.probe};
    if (made.by_key.contains(key)) continue;
    const Definition& definition = source->definitions.at(d.material);
    // Falls back to the sky cube when the draw has no probe or there is no cube for its number.
    const bool slot = d.probe && *d.probe < source->probe_cubes.size();
    const ImageHandle cube = slot ? source->probe_cubes[*d.probe] : sky_cube;
    if (d.probe) ++probed;
    made.by_key.emplace(key, materials->add(water_material(definition, normals.at(definition.normal_map), cube)));
  }
  // Each draw gets its own mesh and entity, with its index in the name to keep draws of one
  // material apart. The key must be formed as in the loop above, which the assertion checks.
  for (std::size_t i = 0; i < source->draws.size(); ++i) {
    const Draw& d = source->draws[i];
    const std::string name = "land/water/" + d.material + "#" + std::to_string(i);
    const auto mesh = meshes->add(d.mesh);
    const auto found = made.by_key.find(std::pair{d.material, d.probe});
    QUOR_ASSERT(found != made.by_key.end());
    world.spawn_with(quor_engine::ecs::Name{name}, quor_engine::render::mesh::Mesh3d{mesh},
                     material::MeshMaterial3d{found->second}, matrix4::transform_of(d.world),
                     quor_engine::render::shadow::NotShadowCaster{}, water_probe::WaterSurface{});
  }
  quor_base::trace::line("water spawned draws=" + std::to_string(source->draws.size()) +
                         " materials=" + std::to_string(made.by_key.size()) + " reflection=water-env-probe-" +
                         std::to_string(water_probe::size) + " probed_materials=" + std::to_string(probed) +
                         " sky_cube_materials=" + std::to_string(made.by_key.size() - probed));
  // Stored last because the trace line above still reads the counts from `made`, which is empty
  // once moved.
  world.insert_resource(std::move(made));
  return {};
}

// Packs the elapsed seconds once and writes the same bytes to each water material, which is what
// moves the ripples. Before `spawn` has stored `Materials` it does nothing, and a handle whose
// material is gone is skipped.
quor_engine::SystemResult follow_time(quor_engine::ecs::World& world) {
  const auto* made = world.resource<Materials>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  const auto* clock = world.resource<quor_engine::time::Time>();
  if (made == nullptr || materials == nullptr || clock == nullptr) return {};
  const auto bytes = bytes_of({static_cast<float>(clock->elapsed_secs_f64()), 0.0f, 0.0f, 0.0f});
  for (const auto& [key, handle] : made->by_key) {
    if (auto* m = materials->get_mut(handle); m != nullptr && m->extension) m->extension->uniforms[binding::time] = bytes;
  }
  return {};
}

}  // namespace quor_app::water
