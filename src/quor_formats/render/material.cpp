/*
 * Reads the shader instances of a PSSG tree in two separate ways, one for constant vectors and one
 * for texture references. Both first collect the definition list of each shader group, then go
 * through the instances, resolve the "#id" reference to a group, and use an input's parameterID as
 * an index into that list to find the parameter's name. The constant reader passes over inputs of
 * other types and lets later duplicates win. The texture reader checks each input, constants
 * included, and refuses duplicates and counts that do not match.
 */
#include "quor_formats/render/material.hpp"

#include <set>

#include "quor_base/result.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::material {

namespace {

using namespace node_query;
using quor_base::must;

// Children of other kinds are left out, so a position in this list is the number that parameterID
// refers to, not the position among the group's children.
std::vector<std::size_t> definitions(const pssg::Tree& tree, std::size_t group) {
  return children_named(tree, group, "SHADERINPUTDEFINITION");
}

}  // namespace

std::expected<std::vector<ShaderConstants>, Error> read_constants(const pssg::Tree& tree) {
  std::map<std::string_view, std::vector<std::size_t>> groups;
  // All groups are gathered before the first instance is looked at, so an instance may come ahead
  // of its group in the tree.
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERGROUP")) continue;
    std::vector<std::size_t> list = definitions(tree, node);
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    groups[id] = std::move(list);  // a later group of the same id wins
  }
  std::vector<ShaderConstants> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERINSTANCE")) continue;
    const std::uint64_t at = tree.nodes[node].offset;
    QUOR_TRY(const std::string_view reference, tree.string(node, "shaderGroup"));
    // The empty test has to come first, because front() on an empty view is undefined.
    if (reference.empty() || reference.front() != '#') return fail(at, "external shader group");
    const auto group = groups.find(reference.substr(1));
    if (group == groups.end()) return fail(at, "unresolved shader group");
    ShaderConstants record{{}, reference.substr(1), {}};
    for (const std::size_t input : tree.children(node)) {
      if (!is(tree, input, "SHADERINPUT")) continue;
      const std::uint64_t input_at = tree.nodes[input].offset;
      QUOR_TRY(const std::string_view type, tree.string(input, "type"));
      if (type != "constant") continue;
      QUOR_TRY(const std::uint32_t parameter, tree.integer(input, "parameterID"));
      if (parameter >= group->second.size()) return fail(input_at, "shader constant outside definition list");
      // An input without data is treated as an empty one and gets the same size refusal below.
      const std::span<const std::uint8_t> data = tree.data(input).value_or(std::span<const std::uint8_t>{});
      // One to four whole floats pass: 12 bytes give three, while 2 or 20 bytes are refused. This
      // check is also what lets the load below use must, since four bytes remain at each step.
      if (data.empty() || data.size() > 16 || data.size() % 4 != 0) return fail(input_at, "unsupported shader constant size");
      std::vector<float> values;
      for (std::size_t i = 0; i < data.size(); i += 4) {
        const float v = must(load_f32_be(data, i));
        if (nonfinite_bits(v)) return fail(input_at, "nonfinite shader constant");
        values.push_back(v);
      }
      QUOR_TRY(const std::string_view name, tree.string(group->second[parameter], "name"));
      record.constants[name] = std::move(values);  // a repeated name keeps the later vector
    }
    // The id is read last, so a bad input is reported ahead of a missing id.
    QUOR_TRY(record.id, tree.string(node, "id"));
    out.push_back(std::move(record));
  }
  return out;
}

std::expected<std::vector<TextureBinding>, Error> read_texture_bindings(const pssg::Tree& tree) {
  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERGROUP")) continue;
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    std::vector<std::size_t> list = definitions(tree, node);
    QUOR_TRY(const std::uint32_t count, tree.integer(node, "parameterCount"));
    // The repeat has to be caught before emplace, which would silently keep the earlier group.
    if (count != list.size() || groups.contains(id)) {
      return fail(tree.nodes[node].offset, "shader parameter count or group ID invalid");
    }
    groups.emplace(id, std::move(list));
  }
  std::vector<TextureBinding> out;
  std::set<std::string_view> instances;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERINSTANCE")) continue;
    const std::uint64_t at = tree.nodes[node].offset;
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    if (!instances.insert(id).second) return fail(at, "duplicate shader ID");
    QUOR_TRY(const std::string_view reference, tree.string(node, "shaderGroup"));
    // A reference to another file and one to an unknown group both end up as groups.end(), so they
    // share one error here.
    const auto group = reference.empty() || reference.front() != '#' ? groups.end() : groups.find(reference.substr(1));
    if (group == groups.end()) return fail(at, "unresolved shader group");
    const std::vector<std::size_t>& list = group->second;
    std::set<std::uint32_t> used;
    for (const std::size_t input : tree.children(node)) {
      const std::uint64_t input_at = tree.nodes[input].offset;
      if (!is(tree, input, "SHADERINPUT")) return fail(input_at, "unexpected shader instance child");
      QUOR_TRY(const std::uint32_t parameter, tree.integer(input, "parameterID"));
      if (parameter >= list.size()) return fail(input_at, "shader input parameter outside definition list");
      if (used.contains(parameter)) return fail(input_at, "shader input duplicate or type mismatch");
      QUOR_TRY(const std::string_view type, tree.string(input, "type"));
      QUOR_TRY(const std::string_view defined, tree.string(list[parameter], "type"));
      if (type != defined) return fail(input_at, "shader input duplicate or type mismatch");
      // Constants are recorded as well as textures, because the saved count checked after the loop
      // covers both.
      used.insert(parameter);
      if (type != "texture") continue;
      QUOR_TRY(const std::string_view texture, tree.string(input, "texture"));
      // "cars/common.pssg#chrome" has its hash at 16, giving the file "cars/common.pssg" and the
      // fragment "chrome". "#body" has it at 0, so there is no file.
      const std::size_t hash = texture.find('#');
      if (hash == std::string_view::npos) return fail(input_at, "expected texture fragment reference");
      const std::string_view fragment = texture.substr(hash + 1);
      if (fragment.empty() || fragment.find('#') != std::string_view::npos) {
        return fail(input_at, "texture fragment empty or ambiguous");
      }
      QUOR_TRY(const std::string_view parameter_name, tree.string(list[parameter], "name"));
      out.push_back({id, parameter_name, fragment, hash == 0 ? std::nullopt : std::optional(texture.substr(0, hash))});
    }
    QUOR_TRY(const std::uint32_t saved, tree.integer(node, "parameterSavedCount"));
    if (saved != used.size()) return fail(at, "saved shader parameter count differs");
  }
  return out;
}

}  // namespace quor_formats::material
