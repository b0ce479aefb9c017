#include "quor_formats/display/osd.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/display/osd_elements.hpp"

namespace quor_formats::osd {

namespace {

using quor_base::must;

// The nodes drawing a mesh share its streams, but each is drawn with a mesh of its own, so a
// small package whose nodes all draw one large mesh could ask its consumers for far more memory
// than it holds. One scene draws at most this many vertices and indices.
constexpr std::size_t max_copied_mesh_entries = 4'194'304;

struct Face {
  std::string_view name;
  std::size_t index;
};
constexpr Face faces[] = {{"Raw", 0},          {"RawNegativeX", 1}, {"RawPositiveY", 2},
                          {"RawNegativeY", 3}, {"RawPositiveZ", 4}, {"RawNegativeZ", 5}};

// `inputs` is the number of shader inputs of all the instances, for the one list they share.
std::expected<std::vector<Material>, Error> read_materials(const pssg::Tree& tree, const Elements& elements, Texts& texts,
                                                          const std::shared_ptr<Arena>& arena, std::size_t inputs) {
  // Each shader group's input names, group after group in one list; a later group of an id
  // replaces an earlier one.
  struct Group {
    std::uint32_t first, count;
  };
  std::vector<std::string_view> group_names;
  std::vector<Group> group_list;
  group_list.reserve(elements.nodes(Walk::shader_groups).size());
  IdTable groups(elements.nodes(Walk::shader_groups).size());
  for (const std::size_t node : elements.nodes(Walk::shader_groups)) {
    QUOR_TRY(const auto id, text_view(elements, node, Attribute::id, texts));
    const auto first = static_cast<std::uint32_t>(group_names.size());
    for (const std::size_t child : tree.children(node)) {
      if (elements.of(child) != Element::shader_input_definition) continue;
      QUOR_TRY(const auto name, text_view(elements, child, Attribute::name, texts));
      group_names.push_back(name);
    }
    groups.insert_or_assign(id, static_cast<std::uint32_t>(group_list.size()));
    group_list.push_back({first, static_cast<std::uint32_t>(group_names.size()) - first});
  }

  std::vector<Material> materials;
  materials.reserve(elements.nodes(Walk::shader_instances).size());
  // Every material's inputs in one list taken at its size, so it never moves; each material's
  // run of it is `runs[i]`.
  const auto list = std::make_shared<std::vector<Params::value_type>>();
  list->reserve(inputs);
  struct InputRun {
    std::size_t first, size;
  };
  std::vector<InputRun> runs;
  runs.reserve(elements.nodes(Walk::shader_instances).size());
  for (const std::size_t node : elements.nodes(Walk::shader_instances)) {
    // Made in place and filled there: a failure gives up the whole list.
    Material& material = materials.emplace_back();
    const std::size_t first = list->size();
    // One scan of the instance's attributes for its group and id.
    const FoundAttributes found = elements.found(node);
    QUOR_TRY(const auto group_id, reference_view(found, Attribute::shader_group, texts));
    const std::uint32_t* const group_index = groups.find(group_id);
    const Group* const group = group_index != nullptr ? &group_list[*group_index] : nullptr;
    owned_text(group_id, material.shader_group);
    for (const std::size_t child : tree.children(node)) {
      if (elements.of(child) != Element::shader_input) continue;
      const FoundAttributes input = elements.found(child);
      QUOR_TRY(const auto parameter, input.integer(Attribute::parameter_id));
      auto& [name, value] = list->emplace_back();
      if (group != nullptr && parameter < group->count) {
        owned_text(group_names[group->first + parameter], name);
      } else {
        name = "#" + std::to_string(parameter);
      }
      QUOR_TRY(const auto type, input.string(Attribute::type));
      if (type == "texture") {
        QUOR_TRY(const auto texture_id, reference_view(input, Attribute::texture, texts));
        owned_text(texture_id, value.emplace<TextureId>().id);
      } else if (const auto& data = tree.data(child); data && data->size() >= 4) {
        Floats& floats = std::get<Floats>(value);
        const std::size_t count = data->size() / 4;
        std::uint32_t* const words = arena->take<std::uint32_t>(count);
        for (std::size_t i = 0; i < count; ++i) words[i] = must(load_u32_be(*data, 4 * i));
        floats.words = {words, count};
        floats.storage = arena;
      }
    }
    QUOR_TRY(const auto id, found.string(Attribute::id));
    owned_text(id, material.id);
    runs.push_back({first, list->size() - first});
  }
  for (std::size_t i = 0; i < materials.size(); ++i) {
    if (runs[i].size != 0) materials[i].params = Params(list, runs[i].first, runs[i].size);
  }
  return materials;
}

// A scene node with these members and the rest as a default-initialised node has them, made
// where the list puts it.
struct NodeFrom {
  std::optional<std::size_t> parent;
  const Matrix& local;
  const Bounds& bounds;
  operator Node() const {
    Node node;
    node.parent = parent;
    node.local = local;
    node.bounds = bounds;
    return node;
  }
};

// The text layouts by id: a later layout of an id replaces an earlier one. Each keeps its font
// name as stored, made a text only in the nodes that show it.
struct LayoutRecord {
  std::string_view font_name;
  TextLayout words;  // every member but the font name
};
struct Layouts {
  std::vector<LayoutRecord> list;
  IdTable by_id;  // index into `list`
};

std::expected<Layouts, Error> read_layouts(const Elements& elements, Texts& texts) {
  Layouts layouts{{}, IdTable(elements.nodes(Walk::text_layouts).size())};
  layouts.list.reserve(elements.nodes(Walk::text_layouts).size());
  for (const std::size_t node : elements.nodes(Walk::text_layouts)) {
    LayoutRecord record;
    TextLayout& layout = record.words;
    const FoundAttributes found = elements.found(node);
    QUOR_TRY(const auto font, found.string(Attribute::font_name));
    record.font_name = font;
    const std::pair<Attribute, std::uint32_t*> words[] = {
        {Attribute::height, &layout.height},     {Attribute::depth, &layout.depth},
        {Attribute::h_align, &layout.h_align},   {Attribute::v_align, &layout.v_align},
        {Attribute::wrapping, &layout.wrapping}, {Attribute::line_spacing, &layout.line_spacing},
        {Attribute::tracking, &layout.tracking}, {Attribute::case_, &layout.case_},
    };
    for (const auto& [name, field] : words) {
      QUOR_TRY(const auto word, found.integer(name));
      *field = word;
    }
    QUOR_TRY(const auto stored_id, found.string(Attribute::id));
    const std::string_view id = texts.keep(stored_id);
    const auto [at, fresh] = layouts.by_id.try_emplace(id, static_cast<std::uint32_t>(layouts.list.size()));
    if (fresh) {
      layouts.list.push_back(record);
    } else {
      layouts.list[*at] = record;
    }
  }
  return layouts;
}

}  // namespace

Matrix compose(const Matrix& parent, const Matrix& local) {
  Matrix out{};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) sum += parent[k * 4 + r] * local[c * 4 + k];
      out[c * 4 + r] = sum;
    }
  }
  return out;
}

std::string_view Node::name() const {
  const std::string_view whole = id;
  return whole.substr(0, whole.find('!'));
}

Floats Floats::copy_of(std::span<const std::uint32_t> words) {
  const auto arena = std::make_shared<Arena>(words.size_bytes());
  return {arena->copy(words), arena};
}

const Run<std::uint32_t>* Material::floats(std::string_view name) const {
  for (const auto& [param_name, value] : params) {
    if (const auto* f = std::get_if<Floats>(&value); f != nullptr && param_name == name) return &f->words;
  }
  return nullptr;
}

const std::string* Material::texture(std::string_view name) const {
  for (const auto& [param_name, value] : params) {
    if (const auto* t = std::get_if<TextureId>(&value); t != nullptr && param_name == name) return &t->id;
  }
  return nullptr;
}

std::optional<std::size_t> Scene::node(std::string_view name) const {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].id == name) return i;
  }
  return std::nullopt;
}

Matrix Scene::world(std::size_t index) const {
  // Parents come before their children, so the walk up always ends.
  std::vector<std::size_t> chain{index};
  while (const auto parent = nodes[chain.back()].parent) {
    if (*parent >= chain.back()) break;
    chain.push_back(*parent);
  }
  Matrix out = nodes[chain.back()].local;
  for (std::size_t i = chain.size() - 1; i-- > 0;) out = compose(out, nodes[chain[i]].local);
  return out;
}

namespace {

// The transform (identity when short or absent) and bounds (zeros) of a node from its first
// "TRANSFORM" and "BOUNDINGBOX" children, either of which may be absent.
std::pair<Matrix, Bounds> matrix_and_bounds_of(const pssg::Tree& tree, std::optional<std::size_t> transform,
                                               std::optional<std::size_t> box) {
  std::pair<Matrix, Bounds> out{identity, {}};
  // The payload holds at least as many big-endian singles as `values`.
  const auto read = [](std::span<const std::uint8_t> data, auto& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t w;
      std::memcpy(&w, data.data() + 4 * i, 4);
      if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
      values[i] = std::bit_cast<float>(w);
    }
  };
  if (transform) {
    const auto& data = tree.data(*transform);
    if (data && data->size() >= 64) read(*data, out.first);
  }
  if (box) {
    const auto& data = tree.data(*box);
    if (data && data->size() >= 24) read(*data, out.second);
  }
  return out;
}

}  // namespace

std::pair<Matrix, Bounds> matrix_and_bounds(const Elements& elements, std::size_t node) {
  return matrix_and_bounds_of(elements.tree(), elements.first_child(node, Element::transform),
                              elements.first_child(node, Element::bounding_box));
}

namespace {

std::expected<std::vector<Cubemap>, Error> read_cubemaps(const pssg::Tree& tree, const Elements& elements) {
  std::vector<Cubemap> out;
  for (const std::size_t node : elements.nodes(Walk::cubemaps)) {
    const std::uint64_t at = tree.nodes[node].offset;
    QUOR_TRY(const auto width, elements.integer(node, Attribute::width));
    QUOR_TRY(const auto format, elements.string(node, Attribute::texel_format));
    if (format != "dxt1") return fail(at, "unsupported OSD cubemap");
    QUOR_TRY(const auto height, elements.integer(node, Attribute::height));
    if (width % 4 != 0 || height != width) return fail(at, "unsupported OSD cubemap");
    const std::uint64_t face_size = std::uint64_t{width / 4} * (width / 4) * 8;
    Cubemap cubemap;
    for (const std::size_t block : tree.children(node)) {
      if (elements.of(block) != Element::texture_image_block) continue;
      const std::uint64_t block_at = tree.nodes[block].offset;
      QUOR_TRY(const auto type, elements.string(block, Attribute::typename_));
      const Face* face = nullptr;
      for (const Face& f : faces) {
        if (f.name == type) face = &f;
      }
      if (face == nullptr) return fail(block_at, "unknown cubemap face");
      std::span<const std::uint8_t> bytes;
      if (const auto data = elements.first_child(block, Element::texture_image_block_data); data && tree.data(*data)) {
        bytes = *tree.data(*data);
      }
      if (bytes.size() != face_size) return fail(block_at, "cubemap face size mismatch");
      cubemap.faces[face->index] = bytes;
    }
    for (const auto& face : cubemap.faces) {
      if (face.empty()) return fail(at, "cubemap face missing");
    }
    QUOR_TRY(auto id, text(elements, node, Attribute::id));
    cubemap.id = std::move(id);
    cubemap.size = width;
    out.push_back(std::move(cubemap));
  }
  return out;
}

}  // namespace

std::pair<Matrix, Bounds> matrix_and_bounds(const pssg::Tree& tree, std::size_t node) {
  return matrix_and_bounds(Elements(tree), node);
}

std::expected<std::vector<Cubemap>, Error> read_cubemaps(const pssg::Tree& tree) { return read_cubemaps(tree, Elements(tree)); }

std::expected<Scene, Error> read_scene(const pssg::Tree& tree) {
  // Every element name is resolved and every walk over the tree made here, once.
  const Elements elements(tree);
  // The ids and references looked up while reading, borrowed from the tree where they can be.
  Texts texts;
  Scene scene;
  // One block for everything the scene keeps, the materials' constants first, when the
  // estimate holds.
  std::size_t constant_bytes = 0;
  std::size_t inputs = 0;
  for (const std::size_t node : elements.nodes(Walk::shader_instances)) {
    for (const std::size_t child : tree.children(node)) {
      if (elements.of(child) != Element::shader_input) continue;
      ++inputs;
      if (const auto& data = tree.data(child)) constant_bytes += data->size() + alignof(std::uint32_t);
    }
  }
  const auto arena = std::make_shared<Arena>(constant_bytes + stored_bytes(elements));
  scene.storage = arena;
  QUOR_TRY(auto materials, read_materials(tree, elements, texts, arena, inputs));
  scene.materials = std::move(materials);
  QUOR_TRY(auto meshes, source_table(elements, texts, arena));
  // Views of the materials' own ids: the list is not changed again.
  IdTable material_index(scene.materials.size());
  for (std::size_t i = 0; i < scene.materials.size(); ++i) material_index.insert_or_assign(scene.materials[i].id, static_cast<std::uint32_t>(i));
  QUOR_TRY(const auto layouts, read_layouts(elements, texts));

  struct PendingCamera {
    std::size_t node;
    float fov, near, far;
  };
  std::vector<PendingCamera> cameras;
  // The scene index of each tree node read as a scene node so far; parents come before children.
  constexpr std::uint32_t not_read = UINT32_MAX;
  std::vector<std::uint32_t> scene_index(tree.nodes.size(), not_read);
  std::size_t copied = 0;
  // Room for every scene node, so each is made in place and stays where it is.
  scene.nodes.reserve(elements.nodes(Walk::scene_nodes).size());
  for (const std::size_t tree_node : elements.nodes(Walk::scene_nodes)) {
    const std::size_t index = scene.nodes.size();
    std::optional<std::size_t> parent;
    if (const auto tree_parent = tree.nodes[tree_node].parent()) {
      if (scene_index[*tree_parent] != not_read) parent = scene_index[*tree_parent];
    }
    // The node's first child of each kind it reads, in one walk over its children.
    std::optional<std::size_t> transform, box, instance, user;
    for (const std::size_t child : tree.children(tree_node)) {
      switch (elements.of(child)) {
        case Element::transform: if (!transform) transform = child; break;
        case Element::bounding_box: if (!box) box = child; break;
        case Element::render_stream_instance: if (!instance) instance = child; break;
        case Element::user_data: if (!user) user = child; break;
        default: break;
      }
    }
    const auto [local, bounds] = matrix_and_bounds_of(tree, transform, box);
    // Built in place from a default-initialised node: value-initialising one, as
    // `emplace_back` with its members does, clears all of it (its mesh and layout room among
    // it) before writing it.
    Node& node = scene.nodes.emplace_back(NodeFrom{parent, local, bounds});
    if (instance) {
      const FoundAttributes instance_attributes = elements.found(*instance);
      QUOR_TRY(const auto mesh_id, reference_view(instance_attributes, Attribute::indices, texts));
      QUOR_TRY(const auto shader_id, reference_view(instance_attributes, Attribute::shader, texts));
      const std::uint32_t* const mesh = meshes.by_id.find(mesh_id);
      const std::uint32_t* const material = material_index.find(shader_id);
      if (mesh != nullptr && material != nullptr) {
        const Mesh& drawn_mesh = meshes.meshes[*mesh];
        copied += drawn_mesh.positions.size() + drawn_mesh.indices.size();
        if (copied > max_copied_mesh_entries) return fail(tree.nodes[tree_node].offset, "OSD scene mesh copies exceed the limit");
        // Every node drawing a mesh shares its streams.
        node.render.emplace(drawn_mesh, *material);
      }
    }
    if (user) {
      // One scan of the user data's attributes: an absent object names no layout, any other
      // failure is the reference's own.
      const auto object = elements.attribute(*user, Attribute::object);
      if (object) {
        const std::uint64_t at = tree.nodes[*user].offset;
        QUOR_TRY(const auto value, FoundAttributes::string_value(*object, at));
        if (value.empty() || value.front() != '#') return fail(at, "expected local reference");
        if (const std::uint32_t* const layout = layouts.by_id.find(texts.keep(value.substr(1)))) {
          const LayoutRecord& record = layouts.list[*layout];
          TextLayout& text = node.text.emplace(record.words);
          owned_text(record.font_name, text.font_name);
        }
      } else if (object.error().message != "required attribute absent") {
        return std::unexpected(object.error());
      }
    }
    // One scan of the node's attributes for its id and a camera's lens.
    const FoundAttributes found = elements.found(tree_node);
    QUOR_TRY(const auto id, found.string(Attribute::id));
    owned_text(id, node.id);
    scene_index[tree_node] = static_cast<std::uint32_t>(index);
    if (elements.of(tree_node) == Element::camera_node && found.attribute(Attribute::fov)) {
      QUOR_TRY(const auto fov, found.integer(Attribute::fov));
      QUOR_TRY(const auto near, found.integer(Attribute::near_plane));
      QUOR_TRY(const auto far, found.integer(Attribute::far_plane));
      cameras.push_back({index, std::bit_cast<float>(fov), std::bit_cast<float>(near), std::bit_cast<float>(far)});
    }
  }

  std::vector<std::string_view> texture_ids;
  for (const std::size_t node : elements.nodes(Walk::textures)) {
    QUOR_TRY(const auto id, elements.string(node, Attribute::id));
    texture_ids.push_back(id);
  }
  QUOR_TRY(auto cubemaps, read_cubemaps(tree, elements));
  scene.cubemaps = std::move(cubemaps);
  // Without texture nodes there is nothing to read (every one either gave an id above or failed).
  if (!texture_ids.empty()) {
    QUOR_TRY(auto textures, texture::read_named(tree, texture_ids));
    scene.textures = std::move(textures);
  }
  if (!scene.textures.empty()) {
    std::vector<std::string_view> ids;
    ids.reserve(scene.textures.size());
    for (const texture::Texture& t : scene.textures) ids.push_back(t.id);
    QUOR_TRY(auto wraps, texture::wraps(tree, ids));
    scene.wraps = std::move(wraps);
  }
  QUOR_TRY(auto animations, osd::animations(tree, elements));
  scene.animations = std::move(animations);
  for (const PendingCamera& c : cameras) scene.cameras.push_back({c.node, scene.world(c.node), c.fov, c.near, c.far});
  if (!scene.cameras.empty()) scene.camera = scene.cameras.back();
  return scene;
}

}  // namespace quor_formats::osd
