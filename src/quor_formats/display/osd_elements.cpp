/*
 * Resolves the element and attribute names of a tree's schema to enum kinds, and sorts the tree's
 * nodes into one list per walk. Two constant name tables are indexed by name length at compile
 * time, and the `Elements` constructor looks each schema name up through those indexes. It fills
 * the kind tables first, then makes two passes over the nodes, one to count and one to place them.
 * Later look-ups in the class depend on these tables and on the tree it points to.
 */
#include "quor_formats/display/osd_elements.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quor_formats::osd {

namespace {

struct Known {
  std::string_view name;
  Element element;
};
// Entry order carries no meaning, because look-ups go through the length index. A schema name not
// listed here keeps the kind `Element::other`. If a name stood here twice, the earlier entry would
// win.
constexpr Known known[] = {
    {"ROOTNODE", Element::root_node},
    {"NODE", Element::node},
    {"RENDERNODE", Element::render_node},
    {"VISIBLERENDERNODE", Element::visible_render_node},
    {"CAMERANODE", Element::camera_node},
    {"TRANSFORM", Element::transform},
    {"BOUNDINGBOX", Element::bounding_box},
    {"RENDERSTREAMINSTANCE", Element::render_stream_instance},
    {"USERDATA", Element::user_data},
    {"SHADERGROUP", Element::shader_group},
    {"SHADERINPUTDEFINITION", Element::shader_input_definition},
    {"SHADERINSTANCE", Element::shader_instance},
    {"SHADERINPUT", Element::shader_input},
    {"FETEXTLAYOUT", Element::text_layout},
    {"TEXTURE", Element::texture},
    {"CUBEMAPTEXTURE", Element::cubemap_texture},
    {"TEXTUREIMAGEBLOCK", Element::texture_image_block},
    {"TEXTUREIMAGEBLOCKDATA", Element::texture_image_block_data},
    {"DATABLOCK", Element::data_block},
    {"DATABLOCKSTREAM", Element::data_block_stream},
    {"DATABLOCKDATA", Element::data_block_data},
    {"RENDERDATASOURCE", Element::render_data_source},
    {"RENDERSTREAM", Element::render_stream},
    {"RENDERINDEXSOURCE", Element::render_index_source},
    {"INDEXSOURCEDATA", Element::index_source_data},
    {"FEEVENT", Element::fe_event},
    {"FEEVENTGOTO", Element::fe_event_goto},
    {"FEEVENTPLAYTO", Element::fe_event_play_to},
    {"FEEVENTTRIGGER", Element::fe_event_trigger},
    {"FEANIMDATA", Element::fe_anim_data},
    {"NETIMERANGELIST", Element::ne_time_range_list},
    {"NETIMERANGE", Element::ne_time_range},
    {"NEANIMKEYDATABLOCK", Element::ne_anim_key_data_block},
    {"NEANIMKEYS", Element::ne_anim_keys},
    {"NEANIMCHANNEL_GROUPXYZ", Element::ne_anim_channel_group_xyz},
    {"NEANIMCHANNEL_BEZIERFLOAT", Element::ne_anim_channel_bezier_float},
    {"NEANIMCHANNEL_BEZIERFLOAT4", Element::ne_anim_channel_bezier_float4},
    {"NEANIMATION", Element::ne_animation},
    {"NECHANNELREF", Element::ne_channel_ref},
    {"NEANIMCHILDCHANNELREF", Element::ne_anim_child_channel_ref},
    {"NEFONTMETRICS", Element::ne_font_metrics},
    {"NEGLYPHMETRICS", Element::ne_glyph_metrics},
    {"NEGLYPHKERN", Element::ne_glyph_kern},
    {"NEKERNINGOFFSET", Element::ne_kerning_offset},
};

struct KnownAttribute {
  std::string_view name;
  Attribute attribute;
};
// Matching is exact, including case, so "FOV" and "fov" would be different names. Each kind used
// here also takes one bit of the 64-bit masks in `FoundAttributes`, which limits how far
// `Attribute` can grow.
constexpr KnownAttribute known_attributes[] = {
    {"id", Attribute::id},
    {"name", Attribute::name},
    {"shaderGroup", Attribute::shader_group},
    {"parameterID", Attribute::parameter_id},
    {"type", Attribute::type},
    {"texture", Attribute::texture},
    {"fontName", Attribute::font_name},
    {"height", Attribute::height},
    {"depth", Attribute::depth},
    {"hAlign", Attribute::h_align},
    {"vAlign", Attribute::v_align},
    {"wrapping", Attribute::wrapping},
    {"linespacing", Attribute::line_spacing},
    {"tracking", Attribute::tracking},
    {"case", Attribute::case_},
    {"indices", Attribute::indices},
    {"shader", Attribute::shader},
    {"object", Attribute::object},
    {"FOV", Attribute::fov},
    {"nearPlane", Attribute::near_plane},
    {"farPlane", Attribute::far_plane},
    {"width", Attribute::width},
    {"texelFormat", Attribute::texel_format},
    {"typename", Attribute::typename_},
    {"dataBlock", Attribute::data_block},
    {"subStream", Attribute::sub_stream},
    {"elementCount", Attribute::element_count},
    {"offset", Attribute::offset},
    {"stride", Attribute::stride},
    {"dataType", Attribute::data_type},
    {"renderType", Attribute::render_type},
    {"format", Attribute::format},
    {"primitive", Attribute::primitive},
    {"scale", Attribute::scale},
    {"ascender", Attribute::ascender},
    {"descender", Attribute::descender},
    {"codePoint", Attribute::code_point},
    {"kerningData", Attribute::kerning_data},
    {"advanceWidth", Attribute::advance_width},
    {"horizontalBearing", Attribute::horizontal_bearing},
    {"verticalBearing", Attribute::vertical_bearing},
    {"kerningOffset", Attribute::kerning_offset},
    {"nickname", Attribute::nickname},
    {"durationOverride", Attribute::duration_override},
    {"durationIntan", Attribute::duration_in_tangent},
    {"durationOuttan", Attribute::duration_out_tangent},
    {"firstchild", Attribute::first_child},
    {"frame", Attribute::frame},
    {"nextevent", Attribute::next_event},
    {"keyCount", Attribute::key_count},
    {"start", Attribute::start},
    {"end", Attribute::end},
    {"timeBlock", Attribute::time_block},
    {"valueBlock", Attribute::value_block},
    {"defaultFrame", Attribute::default_frame},
    {"semantic", Attribute::semantic},
    {"targetName", Attribute::target_name},
    {"channel", Attribute::channel},
};

// Marks an element that no walk gathers; real walk numbers run from 0 to 11, so the value can't
// collide with one.
constexpr std::uint8_t no_walk = 0xff;

// Gives an element at most one walk, which is why one byte per identifier is enough and a node
// appears in the shared list no more than once.
constexpr std::uint8_t walk_of(Element element) {
  const auto walk = [](Walk w) { return static_cast<std::uint8_t>(w); };
  switch (element) {
    case Element::shader_group: return walk(Walk::shader_groups);
    case Element::shader_instance: return walk(Walk::shader_instances);
    case Element::text_layout: return walk(Walk::text_layouts);
    case Element::data_block: return walk(Walk::data_blocks);
    case Element::render_data_source: return walk(Walk::render_sources);
    case Element::root_node:
    case Element::node:
    case Element::render_node:
    case Element::visible_render_node:
    case Element::camera_node: return walk(Walk::scene_nodes);
    case Element::texture: return walk(Walk::textures);
    case Element::cubemap_texture: return walk(Walk::cubemaps);
    case Element::fe_event:
    case Element::fe_event_goto:
    case Element::fe_event_play_to:
    case Element::fe_event_trigger:
    case Element::fe_anim_data:
    case Element::ne_time_range_list:
    case Element::ne_anim_key_data_block:
    case Element::ne_anim_channel_group_xyz:
    case Element::ne_anim_channel_bezier_float:
    case Element::ne_anim_channel_bezier_float4: return walk(Walk::animation_parts);
    case Element::ne_animation: return walk(Walk::animations);
    case Element::ne_font_metrics:
    case Element::ne_glyph_metrics:
    case Element::ne_glyph_kern: return walk(Walk::font_parts);
    case Element::data_block_data:
    case Element::index_source_data: return walk(Walk::mesh_payloads);
    // These elements still have a kind, so `of` tells them apart, but `nodes` doesn't list them;
    // `transform` is one example.
    default: return no_walk;
  }
}

// Many known names share a length: telling them by their first byte first spares most calls
// to the library's comparison.
bool same_name(std::string_view known_name, std::string_view name) {
  // The emptiness test has to come before `front()`, which is undefined on an empty view.
  return known_name.size() == name.size() && !name.empty() && known_name.front() == name.front() && known_name == name;
}

// A known list's entries grouped by name length, so a schema name is compared only with the
// known names of its length (a schema holds a few hundred names; the lists, dozens each).
constexpr std::size_t longest_known = 31;
// Both arrays hold bytes to stay small. `start` has one slot for each length from 0 to 31 and a
// closing one, so the end of any length's run can be read from the next slot.
template <std::size_t N>
struct ByLength {
  std::array<std::uint8_t, N> order{};                  // indices into the list, shortest first
  std::array<std::uint8_t, longest_known + 2> start{};  // names of length n: order[start[n] .. start[n + 1])
};
// Makes one pass over the list per length, so entries of equal length keep their list order. For
// the element names, "NODE" is the only one of length 4 and the shortest, so `start[4]` is 0 and
// `start[5]` is 1. "TEXTURE" and "FEEVENT" come next with length 7, so `start[7]` is 1, `start[8]`
// is 3 and `order` begins 1, 14, 25.
template <class K, std::size_t N>
constexpr ByLength<N> by_length(const K (&list)[N]) {
  // `start` stores positions up to N itself, so N has to fit in a byte as well as the indices.
  static_assert(N < 256);
  ByLength<N> out;
  std::size_t at = 0;
  for (std::size_t n = 0; n <= longest_known; ++n) {
    out.start[n] = static_cast<std::uint8_t>(at);
    for (std::size_t i = 0; i < N; ++i) {
      if (list[i].name.size() == n) out.order[at++] = static_cast<std::uint8_t>(i);
    }
  }
  // Closes the run of the longest length and doubles as the number of names placed.
  out.start[longest_known + 1] = static_cast<std::uint8_t>(at);
  return out;
}
constexpr auto known_by_length = by_length(known);
constexpr auto known_attributes_by_length = by_length(known_attributes);
// A name longer than `longest_known` matches none of the lengths tried and is left out of `order`,
// so the closing count falls short of the list size and the build stops here.
static_assert(known_by_length.start[longest_known + 1] == std::size(known), "a known element name is too long");
static_assert(known_attributes_by_length.start[longest_known + 1] == std::size(known_attributes), "a known attribute name is too long");

// The entry of `list` named `name`, or null.
template <class K, std::size_t N>
const K* find_known(const K (&list)[N], const ByLength<N>& index, std::string_view name) {
  // Keeps both reads of `start` in bounds: a name of 31 bytes reads slots 31 and 32, the last two.
  // Anything longer can't be a known name.
  if (name.empty() || name.size() > longest_known) return nullptr;
  for (std::size_t i = index.start[name.size()]; i < index.start[name.size() + 1]; ++i) {
    const K& k = list[index.order[i]];
    if (same_name(k.name, name)) return &k;
  }
  return nullptr;
}

}  // namespace

// Keeps a pointer to the tree, not a copy, so the tree has to outlive this object and stay at the
// same address.
Elements::Elements(const pssg::Tree& tree) : tree_(&tree) {
  // Identifiers run from 1 to the number of definitions, each defined once.
  kinds_.assign(tree.pssg.elements.size() + 1, Element::other);
  // Runs parallel to `kinds_` and is needed only during construction, so that both node passes
  // read a walk by identifier without repeating the switch.
  std::vector<std::uint8_t> walks(kinds_.size(), no_walk);
  for (const pssg::ElementDefinition& definition : tree.pssg.elements) {
    if (const Known* const k = find_known(known, known_by_length, definition.name)) {
      // Identifiers index the table directly; slot 0 belongs to no definition and stays `other`.
      kinds_[definition.id] = k->element;
      walks[definition.id] = walk_of(k->element);
    }
  }
  // Attribute identifiers run from 1 to the schema's count; a node names only defined ones.
  attributes_.assign(std::size_t{tree.pssg.attribute_count} + 1, Attribute::other);
  for (const pssg::ElementDefinition& definition : tree.pssg.elements) {
    for (const pssg::AttributeDefinition& attribute : definition.attributes) {
      // An identifier beyond the schema's count has no slot to write. `attribute` and `found` make
      // the same bounds test when they read, so such an attribute is passed over there too.
      if (attribute.id >= attributes_.size()) continue;
      if (const KnownAttribute* const k = find_known(known_attributes, known_attributes_by_length, attribute.name)) {
        attributes_[attribute.id] = k->attribute;
      }
    }
  }
  // Counted first, so the walks share one list taken at its size.
  const std::size_t count = tree.nodes.size();
  constexpr std::size_t walk_count = static_cast<std::size_t>(Walk::count);
  // One slot more than there are walks, so that the last holds the total.
  std::array<std::size_t, walk_count + 1> ends{};
  for (std::size_t node = 0; node < count; ++node) {
    // Counts walk w in slot w + 1, which leaves slot w free to become its start once the sums are
    // run.
    if (const std::uint8_t walk = walks[tree.nodes[node].element]; walk != no_walk) ++ends[walk + 1];
  }
  // Running sums turn counts into starts. If the first three walks had 3, 0 and 2 nodes, the slots
  // 0, 3, 0, 2 would become 0, 3, 3, 5: the first walk starts at 0, the empty second and the third
  // at 3, and the third ends at 5.
  for (std::size_t w = 0; w < walk_count; ++w) ends[w + 1] += ends[w];
  // Has to be saved before the second pass, which moves `ends` forward as write positions.
  walk_starts_ = ends;
  walk_nodes_.resize(ends[walk_count]);
  for (std::size_t node = 0; node < count; ++node) {
    // The test must stay the same as in the counting pass, since the room for each walk was fixed
    // there; a node placed but not counted would spill into the next walk's run.
    if (const std::uint8_t walk = walks[tree.nodes[node].element]; walk != no_walk) {
      // Nodes are visited in rising order and each goes to the next free place of its walk, which
      // gives the node order that `nodes` promises. When the loop ends, `ends[w]` has reached
      // `walk_starts_[w + 1]`.
      walk_nodes_[ends[walk]++] = static_cast<std::uint32_t>(node);
    }
  }
}

}  // namespace quor_formats::osd
