/*
 * Builds object, tree and static packages from plain descriptions, all by one path: meshes become
 * data sources, shaders become groups and instances, draws become scene nodes, and the libraries
 * are gathered and serialised. The package kinds differ mainly in their node trees, where a draw
 * sits either directly under a render node or under a level-of-detail node. Links between draws,
 * meshes and shaders are by id and are not checked here.
 */
#include "quor_fixtures/render/track_objects.hpp"

#include <map>
#include <utility>

namespace quor_fixtures::pssg {

namespace {

std::vector<Element> sources(const std::vector<MeshDescription>& meshes) {
  std::vector<Element> out;
  for (const auto& description : meshes) {
    for (auto& e : mesh(description)) out.push_back(std::move(e));
  }
  return out;
}

// One group per distinct group name, then the instances.
std::vector<Element> shader_library(const std::vector<ObjectShader>& shaders) {
  std::vector<Element> out;
  std::vector<std::string> order;
  std::map<std::string, std::vector<DefinitionDescription>> groups;
  // Finds a constant by name, or appends it. The search covers textures too, so a constant sharing
  // a texture's name would take that texture's index.
  const auto index_of = [](std::vector<DefinitionDescription>& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return static_cast<std::uint32_t>(i);
    }
    list.push_back({name, "constant"});
    return static_cast<std::uint32_t>(list.size() - 1);
  };
  std::vector<Element> instances;
  for (const auto& shader : shaders) {
    if (!groups.contains(shader.group)) {
      order.push_back(shader.group);
      // Every group starts with the diffuse definition, even if no instance binds it. That fixes
      // its index at 0, which the diffuse inputs below rely on.
      groups[shader.group] = {{"TDiffuseAlphaMap", "texture"}};
    }
    auto& list = groups[shader.group];
    std::vector<InputDescription> inputs;
    // Writes the same binding `copies` times, all at index 0; without a diffuse map, or with zero
    // copies, none is written.
    for (std::uint32_t k = 0; shader.diffuse && k < shader.copies; ++k) inputs.push_back({0, "texture", {}, *shader.diffuse});
    // The pairs hold pointers to the optionals, so `*texture` is the optional and `**texture` its
    // string.
    for (const auto& [name, texture] : {std::pair{"TNormalMap", &shader.normal}, std::pair{"TEmissiveMap", &shader.emissive}}) {
      if (!*texture) continue;
      std::uint32_t at = 0;
      while (at < list.size() && list[at].name != name) ++at;
      // Indexes follow first use, not a fixed place per map: if a group's first instance has only
      // an emissive map, that map gets 1 and a normal map first bound by a later instance gets 2.
      if (at == list.size()) list.push_back({name, "texture"});
      inputs.push_back({at, "texture", {}, **texture});
    }
    for (const auto& [name, values] : shader.constants) {
      inputs.push_back({index_of(list, name), "constant", float_data(values), std::nullopt});
    }
    instances.push_back(shader_instance(shader.id, "#" + shader.group, inputs));
  }
  // Groups can be written only now, as any instance may have added definitions, yet they must come
  // out ahead of the instances.
  for (const std::string& group : order) out.push_back(shader_group(group, groups[group]));
  for (Element& e : instances) out.push_back(std::move(e));
  return out;
}

Element render_node(const ObjectDraw& draw) {
  return scene_node("RENDERNODE", draw.id + "_node", draw.transform,
                    {render_stream_instance(draw.id, draw.mesh, draw.shader)});
}

std::vector<Element> frame(std::vector<Element> meshes, std::vector<Element> shaders, std::vector<Element> nodes,
                           const std::vector<TextureDescription>& textures) {
  // The library order is the same for each package kind; textures, when there are some, come last.
  std::vector<Element> libraries{library("RENDERDATASOURCE", std::move(meshes)),
                                 library("SHADERINSTANCE", std::move(shaders)), library("NODE", std::move(nodes))};
  if (!textures.empty()) {
    std::vector<Element> images;
    for (const auto& t : textures) images.push_back(texture(t));
    libraries.push_back(library("TEXTURE", std::move(images)));
  }
  return libraries;
}

// Each draw's matrix rides on a node of its own; a level 0 draw hangs on a visible render node,
// a higher level on that level's instance list (one list per level, in level order).
std::vector<Element> library_draws(const std::vector<ObjectDraw>& draws) {
  std::vector<Element> out;
  for (const auto& draw : draws) {
    Element instance = render_stream_instance(draw.id, draw.mesh, draw.shader);
    Element lod = scene_node("LODVISIBLERENDERNODE", draw.id + "_lod");
    if (draw.level == 0) {
      lod.children.push_back(std::move(instance));
    } else {
      // The list's position stands for its level, so lower levels get empty lists: a level 3 draw
      // has two empty lists and then the one holding its instance.
      for (std::uint8_t l = 1; l < draw.level; ++l) lod.children.push_back(node("LODRENDERINSTANCELIST"));
      lod.children.push_back(node("LODRENDERINSTANCELIST", {}, {std::move(instance)}));
    }
    // The transform goes on this outer node; the level-of-detail node inside is built without one.
    out.push_back(scene_node("NODE", draw.id + "_at", draw.transform, {std::move(lod)}));
  }
  return out;
}

}  // namespace

// A right triangle in the plane z = 0 with its right angle at the origin and legs of length
// `size`. The texture coordinates span 0 to 1 whatever the size.
MeshDescription triangle_mesh(std::string id, float size) {
  return {std::move(id), {{0, 0, 0}, {size, 0, 0}, {0, size, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}};
}

// Nodes are written as prototypes, then renderables, then the extra nodes, each in the order
// given.
std::vector<std::uint8_t> object_library(const ObjectLibrary& description) {
  std::vector<Element> nodes;
  for (const auto& prototype : description.prototypes) {
    nodes.push_back(scene_node(prototype.rooted ? "ROOTNODE" : "NODE", prototype.name + " Root", identity,
                               library_draws(prototype.draws)));
  }
  for (const auto& renderable : description.renderables) {
    std::vector<Element> draws;
    for (const auto& draw : renderable.draws) draws.push_back(render_node(draw));
    // The root's own library draws come before the node that carries the renderable's name, as
    // siblings of it.
    std::vector<Element> children = library_draws(renderable.root_draws);
    children.push_back(scene_node("NODE", renderable.name, identity, std::move(draws)));
    nodes.push_back(scene_node(renderable.rooted ? "ROOTNODE" : "NODE", renderable.name + " Root", identity,
                               std::move(children)));
  }
  for (const Element& e : description.extra_nodes) nodes.push_back(e);
  std::vector<Element> meshes = sources(description.meshes);
  for (const Element& e : description.extra_sources) meshes.push_back(e);
  std::vector<Element> libraries = frame(std::move(meshes), shader_library(description.shaders), std::move(nodes),
                                         description.textures);
  // Skeletons are appended after the libraries built by `frame`, so they follow the textures if
  // there are some.
  if (!description.skeletons.empty()) libraries.push_back(library("SKELETON", description.skeletons));
  return write(database(std::move(libraries)));
}

// Each prototype nests three deep: root, level node, render node. Transforms sit on the render
// nodes alone, the two above them being identity.
std::vector<std::uint8_t> tree_library(const TreeLibrary& description) {
  std::vector<Element> nodes;
  for (const auto& prototype : description.prototypes) {
    std::vector<Element> levels;
    for (const auto& level : prototype.levels) {
      std::vector<Element> draws;
      for (const auto& draw : level.draws) draws.push_back(render_node(draw));
      levels.push_back(scene_node("NODE", level.id, identity, std::move(draws)));
    }
    nodes.push_back(scene_node(prototype.rooted ? "ROOTNODE" : "NODE", prototype.name + " Root", identity,
                               std::move(levels)));
  }
  // The empty texture list means a tree library never holds textures, so its shaders' diffuse
  // references must name another container to resolve.
  return write(database(frame(sources(description.meshes), shader_library(description.shaders), std::move(nodes), {})));
}

std::vector<std::uint8_t> static_package(const StaticPackage& package) {
  std::vector<Element> draws;
  for (const auto& draw : package.draws) draws.push_back(render_node(draw));
  for (const Element& e : package.extra_nodes) draws.push_back(e);
  std::vector<Element> nodes{scene_node("ROOTNODE", "scene", identity, std::move(draws))};
  return write(database(frame(sources(package.meshes), shader_library(package.shaders), std::move(nodes),
                              package.textures)));
}

// Opens the file's own node builder to callers, so a draw nested in `extra_nodes` has the same
// shape as one listed in `draws`.
Element static_draw_node(const ObjectDraw& draw) { return render_node(draw); }

// The root holds a box from -1 to 1 on each axis and no draws, and the node library is the only
// one: no empty mesh or shader libraries are written.
std::vector<std::uint8_t> empty_optional_package() {
  Element box = raw("BOUNDINGBOX", float_data({-1, -1, -1, 1, 1, 1}));
  Element root = scene_node("ROOTNODE", "scene", identity, {std::move(box)});
  root.attributes.push_back(word("stopTraversal", 1));
  return write(node("PSSGDATABASE", {}, {library("NODE", {std::move(root)})}));
}

}  // namespace quor_fixtures::pssg
