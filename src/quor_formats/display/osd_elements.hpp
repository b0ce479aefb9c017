#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/error.hpp"

// The elements the display readers look for, resolved from a tree's schema once: each element
// identifier gets its name's kind, so a node is told by a table look-up instead of comparing
// its element name as text, and the nodes each reader walks are gathered in one pass over the
// tree, in node order. Two identifiers of one name get the same kind.
namespace quor_formats::osd {

enum class Element : std::uint8_t {
  other,
  // scene nodes
  root_node,
  node,
  render_node,
  visible_render_node,
  camera_node,
  transform,
  bounding_box,
  render_stream_instance,
  user_data,
  // materials and text
  shader_group,
  shader_input_definition,
  shader_instance,
  shader_input,
  text_layout,
  // textures
  texture,
  cubemap_texture,
  texture_image_block,
  texture_image_block_data,
  // meshes
  data_block,
  data_block_stream,
  data_block_data,
  render_data_source,
  render_stream,
  render_index_source,
  index_source_data,
  // animations
  fe_event,
  fe_event_goto,
  fe_event_play_to,
  fe_event_trigger,
  fe_anim_data,
  ne_time_range_list,
  ne_time_range,
  ne_anim_key_data_block,
  ne_anim_keys,
  ne_anim_channel_group_xyz,
  ne_anim_channel_bezier_float,
  ne_anim_channel_bezier_float4,
  ne_animation,
  ne_channel_ref,
  ne_anim_child_channel_ref,
  // fonts
  ne_font_metrics,
  ne_glyph_metrics,
  ne_glyph_kern,
  ne_kerning_offset,
};

// The attribute names the display scene, mesh and font readers ask for. Attribute identifiers are
// numbered across the whole schema, so two elements' attributes of one name get one kind.
enum class Attribute : std::uint8_t {
  other,
  id,
  name,
  // materials and text layouts
  shader_group,
  parameter_id,
  type,
  texture,
  font_name,
  height,
  depth,
  h_align,
  v_align,
  wrapping,
  line_spacing,
  tracking,
  case_,
  // scene nodes and cameras
  indices,
  shader,
  object,
  fov,
  near_plane,
  far_plane,
  // cube maps
  width,
  texel_format,
  typename_,
  // meshes
  data_block,
  sub_stream,
  element_count,
  offset,
  stride,
  data_type,
  render_type,
  format,
  primitive,
  // fonts
  scale,
  ascender,
  descender,
  code_point,
  kerning_data,
  advance_width,
  horizontal_bearing,
  vertical_bearing,
  kerning_offset,
  // animations
  nickname,
  duration_override,
  duration_in_tangent,
  duration_out_tangent,
  first_child,
  frame,
  next_event,
  key_count,
  start,
  end,
  time_block,
  value_block,
  default_frame,
  semantic,
  target_name,
  channel,
  count,
};

// The attributes of the known kinds of one node, found in one pass over its attributes, for a
// reader that asks a node for several: each look-up answers as `Elements::attribute` would.
class FoundAttributes {
 public:
  [[nodiscard]] Result<std::span<const std::uint8_t>> attribute(Attribute name) const {
    const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(name);
    if ((twice_ & bit) != 0) return fail(offset_, "duplicate named attribute");
    if ((seen_ & bit) == 0) return fail(offset_, "required attribute absent");
    const Value& value = values_[static_cast<std::size_t>(name)];
    return std::span<const std::uint8_t>(value.data, value.size);
  }
  [[nodiscard]] Result<std::string_view> string(Attribute name) const {
    QUOR_TRY(const auto value, attribute(name));
    return string_value(value, offset_);
  }
  [[nodiscard]] Result<std::uint32_t> integer(Attribute name) const {
    QUOR_TRY(const auto value, attribute(name));
    return integer_value(value, offset_);
  }
  // The node's offset, where every message about its attributes points.
  std::uint64_t offset() const { return offset_; }

  // `Tree::string`'s and `Tree::integer`'s checks of a value found at a node at `offset`.
  [[nodiscard]] static Result<std::string_view> string_value(std::span<const std::uint8_t> value, std::uint64_t offset) {
    if (value.size() < 4) return fail(offset, "truncated string attribute");
    if (quor_base::must(load_u32_be(value, 0)) != value.size() - 4) return fail(offset, "string attribute length mismatch");
    return std::string_view(reinterpret_cast<const char*>(value.data() + 4), value.size() - 4);
  }
  [[nodiscard]] static Result<std::uint32_t> integer_value(std::span<const std::uint8_t> value, std::uint64_t offset) {
    if (value.size() != 4) return fail(offset, "expected four-byte integer attribute");
    return quor_base::must(load_u32_be(value, 0));
  }

 private:
  friend class Elements;
  static_assert(static_cast<std::size_t>(Attribute::count) <= 64);

  std::uint64_t offset_ = 0;
  std::uint64_t seen_ = 0;   // a bit per kind
  std::uint64_t twice_ = 0;  // kinds the node has more than once
  // Left unset until found: only the kinds in `seen_` are read, and clearing all of them cost
  // more than the look-ups of a node with a handful of attributes.
  struct Value {
    const std::uint8_t* data;
    std::size_t size;
  };
  std::array<Value, static_cast<std::size_t>(Attribute::count)> values_;
};

// The walks over the whole tree that the readers make: each gathers the nodes of a few
// elements, in node order.
enum class Walk : std::uint8_t {
  shader_groups,
  shader_instances,
  text_layouts,
  data_blocks,
  render_sources,
  scene_nodes,      // "ROOTNODE", "NODE", "RENDERNODE", "VISIBLERENDERNODE" and "CAMERANODE"
  textures,
  cubemaps,
  animation_parts,  // the front-end events and data, time range lists, key blocks and channels
  animations,
  font_parts,       // the font and glyph metrics and the glyph kerning lists
  mesh_payloads,    // "DATABLOCKDATA" and "INDEXSOURCEDATA", for sizing what a scene keeps
  count,
};

class Elements {
 public:
  explicit Elements(const pssg::Tree& tree);

  Element of(std::size_t node) const { return kinds_[tree_->nodes[node].element]; }
  // The first child of `node` of the given element.
  std::optional<std::size_t> first_child(std::size_t node, Element element) const {
    for (const std::size_t child : tree_->children(node)) {
      if (of(child) == element) return child;
    }
    return std::nullopt;
  }
  std::span<const std::uint32_t> nodes(Walk walk) const {
    const auto w = static_cast<std::size_t>(walk);
    return std::span<const std::uint32_t>(walk_nodes_).subspan(walk_starts_[w], walk_starts_[w + 1] - walk_starts_[w]);
  }

  const pssg::Tree& tree() const { return *tree_; }

  // The node's attribute of the given name by its resolved kind, with `Tree::attribute`'s
  // results and messages: "required attribute absent" when the node has none, "duplicate named
  // attribute" when it has two, both at the node's offset.
  [[nodiscard]] Result<std::span<const std::uint8_t>> attribute(std::size_t node, Attribute name) const {
    std::optional<std::span<const std::uint8_t>> match;
    for (const pssg::NodeAttribute& attribute : tree_->attributes(node)) {
      if (attribute.id >= attributes_.size() || attributes_[attribute.id] != name) continue;
      if (match) return fail(tree_->nodes[node].offset, "duplicate named attribute");
      match = attribute.value();
    }
    if (!match) return fail(tree_->nodes[node].offset, "required attribute absent");
    return *match;
  }
  // As `Tree::string`: a four-byte big-endian length and that many bytes.
  [[nodiscard]] Result<std::string_view> string(std::size_t node, Attribute name) const {
    QUOR_TRY(const auto value, attribute(node, name));
    return FoundAttributes::string_value(value, tree_->nodes[node].offset);
  }
  // As `Tree::integer`: a four-byte big-endian unsigned value.
  [[nodiscard]] Result<std::uint32_t> integer(std::size_t node, Attribute name) const {
    QUOR_TRY(const auto value, attribute(node, name));
    return FoundAttributes::integer_value(value, tree_->nodes[node].offset);
  }
  // Every attribute of a known kind of the node, in one pass.
  FoundAttributes found(std::size_t node) const {
    FoundAttributes out;
    out.offset_ = tree_->nodes[node].offset;
    for (const pssg::NodeAttribute& attribute : tree_->attributes(node)) {
      if (attribute.id >= attributes_.size() || attributes_[attribute.id] == Attribute::other) continue;
      const auto kind = static_cast<unsigned>(attributes_[attribute.id]);
      const std::uint64_t bit = std::uint64_t{1} << kind;
      out.twice_ |= out.seen_ & bit;
      out.seen_ |= bit;
      const std::span<const std::uint8_t> value = attribute.value();
      out.values_[kind] = {value.data(), value.size()};
    }
    return out;
  }

 private:
  const pssg::Tree* tree_;
  std::vector<Element> kinds_;         // by element identifier
  std::vector<Attribute> attributes_;  // by attribute identifier
  // Every walk's nodes in one list, walk after walk, each in node order: walk w's are
  // `walk_nodes_[walk_starts_[w] .. walk_starts_[w + 1])`.
  std::vector<std::uint32_t> walk_nodes_;
  std::array<std::size_t, static_cast<std::size_t>(Walk::count) + 1> walk_starts_{};
};

}  // namespace quor_formats::osd
