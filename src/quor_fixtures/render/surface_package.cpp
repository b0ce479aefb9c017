/*
 * Turns a package description into a PSSG element tree and then into bytes. Shader instances are
 * built before their groups, because naming a constant or texture is what adds it to the group's
 * definition list, and an instance refers to it by position in that list. The finished groups are
 * then placed ahead of the instances, followed by meshes, scene nodes and textures in libraries of
 * their own.
 */
#include "quor_fixtures/render/surface_package.hpp"

#include <algorithm>
#include <map>

namespace quor_fixtures::pssg {

namespace {

// The definitions of each group: (name, type) in the order first named by an instance.
using Definitions = std::vector<DefinitionDescription>;

// Matches by name alone: a name already listed keeps its first type and index, even if asked for
// again with another type. The list only grows at its end, so indexes already written into inputs
// stay right.
std::uint32_t index_of(Definitions& list, const std::string& name, const std::string& type) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const DefinitionDescription& d) { return d.name == name; });
  if (found != list.end()) return static_cast<std::uint32_t>(found - list.begin());
  list.push_back({name, type});
  return static_cast<std::uint32_t>(list.size() - 1);
}

}  // namespace

SurfaceShader family_shader(std::string id, std::string first, std::string second, std::optional<std::string> macro,
                            std::optional<std::string> skids) {
  SurfaceShader s;
  s.id = std::move(id);
  s.constants = {{"PhongPower", {24.0f}},       {"FresnelMin", {0.1f}},        {"FresnelMax", {0.6f}},
                 {"FresnelPower", {5.0f}},      {"Skid_A_Scale", {2.0f}},      {"Skid_B_Scale", {3.0f}},
                 {"Skid_C_Scale", {0.5f}},      {"A_Offset", {0.25f}},         {"B_Offset", {0.75f}},
                 {"SkidColour", {0.1f, 0.1f, 0.1f}}, {"SkidColour2", {0.2f, 0.2f, 0.2f, 0.5f}}};
  s.textures = {{"TDiffuseAlphaMap", "#" + first}, {"TDiffuseAlphaMap2", "#" + second}};
  if (macro) s.textures.push_back({"TMacroColour", "#" + *macro});
  if (skids) s.textures.push_back({"TSkidsMap", "#" + *skids});
  return s;
}

Element surface_database(const SurfacePackage& p) {
  // The map sorts by name, so `order` keeps the sequence in which groups were first named.
  std::map<std::string, Definitions> groups;
  std::vector<std::string> order;
  std::vector<Element> instances;
  const auto group_list = [&](const std::string& group) -> Definitions& {
    if (!groups.contains(group)) order.push_back(group);
    // The reference stays valid while later groups are added, since std::map does not move its
    // entries.
    return groups[group];
  };
  for (const SurfaceShader& s : p.surfaces) {
    Definitions& list = group_list(s.group);
    std::vector<InputDescription> inputs;
    for (const SurfaceConstant& c : s.constants) {
      // Looked up even when `parameter` overrides the index, so the constant is still defined in
      // the group.
      const std::uint32_t at = index_of(list, c.name, "constant");
      inputs.push_back({c.parameter.value_or(at), "constant", c.raw.value_or(float_data(c.values)), std::nullopt});
    }
    for (const auto& [parameter, reference] : s.textures) {
      inputs.push_back({index_of(list, parameter, "texture"), "texture", {}, reference});
    }
    instances.push_back(shader_instance(s.id, "#" + s.group, inputs));
  }
  for (const ObjectShader& s : p.plain) {
    // Plain instances share the lists of the surfaces: one naming a surface group extends that
    // group's definitions, and one without a diffuse map still brings its group into being.
    Definitions& list = group_list(s.group);
    std::vector<InputDescription> inputs;
    if (s.diffuse) inputs.push_back({index_of(list, "TDiffuseAlphaMap", "texture"), "texture", {}, *s.diffuse});
    instances.push_back(shader_instance(s.id, "#" + s.group, inputs));
  }
  std::vector<Element> shaders;
  for (const std::string& group : order) {
    // Leaving a group out happens only here, after the inputs are numbered, so its instances keep
    // their indexes and their reference to it.
    if (!p.omit_groups.contains(group)) shaders.push_back(shader_group(group, groups[group]));
  }
  for (Element& e : instances) shaders.push_back(std::move(e));

  std::vector<Element> meshes;
  for (const MeshDescription& m : p.meshes) {
    for (Element& e : mesh(m)) meshes.push_back(std::move(e));
  }
  std::vector<Element> draws;
  for (const ObjectDraw& d : p.draws) {
    draws.push_back(scene_node("RENDERNODE", d.id + "_node", d.transform, {render_stream_instance(d.id, d.mesh, d.shader)}));
  }
  for (const Element& node : p.nodes) draws.push_back(node);
  std::vector<Element> libraries{library("RENDERDATASOURCE", std::move(meshes)), library("SHADERINSTANCE", std::move(shaders)),
                                 library("NODE", {scene_node("ROOTNODE", "scene", identity, std::move(draws))})};
  // With no textures the package has no texture library at all, rather than an empty one.
  if (!p.textures.empty()) {
    std::vector<Element> images;
    for (const TextureDescription& t : p.textures) images.push_back(texture(t));
    libraries.push_back(library("TEXTURE", std::move(images)));
  }
  return database(std::move(libraries));
}

std::vector<std::uint8_t> surface_package(const SurfacePackage& p) { return write(surface_database(p)); }

}  // namespace quor_fixtures::pssg
