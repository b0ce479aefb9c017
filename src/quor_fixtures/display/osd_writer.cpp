/*
 * Builds the nodes of display packages as trees in memory; writing them out is left to the caller.
 * Each helper fills in one element, nests the children it is given and returns it by value, so no
 * state is shared between calls. Nodes are tied together by id text alone: nothing here checks
 * that a referenced id exists or that ids are unique. translation_track is the one function that
 * chains several helpers, appending to the caller's list the key blocks, curves and group that
 * refer to one another.
 */
#include "quor_fixtures/display/osd_writer.hpp"

#include <bit>
#include <tuple>

namespace quor_fixtures::osd {

namespace {

// Turns a bare id such as "walk_t" into "#walk_t". An id that already begins with "#" would come
// out with two, so callers pass the id exactly as the target node carries it.
std::string reference(std::string_view id) { return "#" + std::string(id); }

// Empty text means absent: the attribute is left out, not written with an empty value.
void optional_text(Element& e, std::string name, std::string_view value) {
  if (!value.empty()) e.attributes.push_back(pssg::text(std::move(name), value));
}
// Zero counts as a value here: 0.0f is written, and only a missing optional leaves the attribute
// out.
void optional_real(Element& e, std::string name, std::optional<float> value) {
  if (value) e.attributes.push_back(real(std::move(name), *value));
}

}  // namespace

// Keeps the two's complement bits, so -1 is stored as 0xFFFFFFFF and negative metrics survive in
// an unsigned word.
pssg::Attribute integer(std::string name, std::int32_t value) { return pssg::word(std::move(name), std::bit_cast<std::uint32_t>(value)); }
// Stores the bit pattern, not the converted number: 1.0f becomes 0x3F800000, where an ordinary
// conversion would store 1.
pssg::Attribute real(std::string name, float value) { return pssg::word(std::move(name), std::bit_cast<std::uint32_t>(value)); }

Element user_data(std::string_view object) { return pssg::node("USERDATA", {pssg::text("object", object)}); }

// The lens values go after whatever attributes scene_node has set. They are stored as given, with
// no unit conversion and no check that near lies before far.
Element camera_node(std::string_view id, float fov, float near, float far, const pssg::Matrix& transform) {
  Element e = pssg::scene_node("CAMERANODE", id, transform);
  e.attributes.push_back(real("FOV", fov));
  e.attributes.push_back(real("nearPlane", near));
  e.attributes.push_back(real("farPlane", far));
  return e;
}

// The three trailing numbers are vertical alignment, letter case, then horizontal alignment, which
// is not the order they are written in. They share one type, so swapped arguments still compile.
Element text_layout(std::string_view id, std::string_view font, float height, std::uint32_t v_align, std::uint32_t letter_case,
                    std::uint32_t h_align) {
  // Depth, wrapping and line spacing are fixed at a zero word, whose bits are the same for an
  // integer and for 0.0f. Tracking is a true float and so has to go through real.
  return pssg::node("FETEXTLAYOUT", {pssg::text("id", id), pssg::text("fontName", font), real("height", height),
                                     pssg::word("depth", 0), pssg::word("hAlign", h_align), pssg::word("vAlign", v_align),
                                     pssg::word("wrapping", 0), pssg::word("linespacing", 0), real("tracking", 0.5f),
                                     pssg::word("case", letter_case)});
}

Element bounding_box(const std::array<float, 6>& bounds) {
  return pssg::raw("BOUNDINGBOX", pssg::float_data({bounds.begin(), bounds.end()}));
}

// Blocks keep the order of `faces`, and a missing height makes the faces square. The byte sizes
// come from the caller and are not compared with width, height or format.
Element cubemap(std::string_view id, std::uint32_t width, const std::vector<std::pair<std::string, std::size_t>>& faces,
                std::string_view format, std::optional<std::uint32_t> height) {
  std::vector<Element> blocks;
  std::uint8_t fill = 1;
  for (const auto& [name, size] : faces) {
    // Each face is filled with its own byte, 1 for the first, 2 for the second and so on, so a
    // test can tell which face it was given. The parentheses around (size, fill++) select the
    // vector constructor that takes a count and a value.
    blocks.push_back(pssg::node("TEXTUREIMAGEBLOCK", {pssg::text("typename", name)},
                                {pssg::raw("TEXTUREIMAGEBLOCKDATA", std::vector<std::uint8_t>(size, fill++))}));
  }
  return pssg::node("CUBEMAPTEXTURE",
                    {pssg::text("id", id), pssg::word("width", width), pssg::word("height", height.value_or(width)),
                     pssg::text("texelFormat", format)},
                    std::move(blocks));
}

std::vector<std::pair<std::string, std::size_t>> all_faces(std::uint32_t width) {
  // A dxt1 block covers 4 x 4 texels in 8 bytes: width 64 gives 16 x 16 blocks, or 2048 bytes a
  // face. The division drops remainders, so widths should be multiples of 4. Widening the first
  // factor makes the whole product a size_t.
  const std::size_t size = std::size_t{width / 4} * (width / 4) * 8;
  return {{"Raw", size},          {"RawNegativeX", size}, {"RawPositiveY", size},
          {"RawNegativeY", size}, {"RawPositiveZ", size}, {"RawNegativeZ", size}};
}

// The key count is passed separately because it need not equal the number of words: in
// translation_track a time block has one word a key and a value block five.
Element key_block(std::string_view id, std::uint32_t key_count, const std::vector<float>& words) {
  return pssg::node("NEANIMKEYDATABLOCK", {pssg::text("id", id), pssg::word("keyCount", key_count)},
                    {pssg::raw("NEANIMKEYS", pssg::float_data(words))});
}

// Both block ids are passed bare and gain their "#" here. The element name comes from the caller,
// so other curve kinds can use the same layout.
Element curve_channel(std::string element, std::string_view id, std::string_view time_block, std::string_view value_block) {
  return pssg::node(std::move(element), {pssg::text("id", id), pssg::text("timeBlock", reference(time_block)),
                                         pssg::text("valueBlock", reference(value_block))});
}

// Holds references only; the child channels must be added to the package separately. Their order
// is kept, and translation_track relies on that to list x, y, z.
Element group_channel(std::string_view id, const std::vector<std::string>& children) {
  std::vector<Element> refs;
  for (const std::string& child : children) {
    refs.push_back(pssg::node("NEANIMCHILDCHANNELREF", {pssg::text("channel", reference(child))}));
  }
  return pssg::node("NEANIMCHANNEL_GROUPXYZ", {pssg::text("id", id)}, std::move(refs));
}

// `points` needs at least as many entries as `times`, since it is indexed by key; extra points are
// ignored. Eight elements are appended whatever the number of keys: one time block, a value block
// and a curve for each axis, and the group.
void translation_track(std::vector<Element>& into, const std::string& id, const std::vector<float>& times,
                       const std::vector<std::array<float, 3>>& points) {
  const auto count = static_cast<std::uint32_t>(times.size());
  into.push_back(key_block(id + "_t", count, times));
  std::vector<std::string> components;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    std::vector<float> words;
    for (std::size_t k = 0; k < times.size(); ++k) {
      const float v = points[k][axis];
      // Five words a key: the value, then two (value, time) pairs that both repeat the key itself,
      // which keeps the tangents flat. A key of value 7 at time 2 gives 7, 7, 2, 7, 2.
      for (const float w : {v, v, times[k], v, times[k]}) words.push_back(w);
    }
    const std::string block = id + "_v" + std::to_string(axis);
    into.push_back(key_block(block, count, words));
    // All three curves share the one time block, so the keys of every axis fall at the same times.
    into.push_back(curve_channel("NEANIMCHANNEL_BEZIERFLOAT", id + "_c" + std::to_string(axis), id + "_t", block));
    components.push_back(id + "_c" + std::to_string(axis));
  }
  // The group takes the plain `id`, so an animation that refers to `id` gets the whole translation
  // and not a single axis.
  into.push_back(group_channel(id, components));
}

pssg::MeshDescription lit_rectangle(std::string id, float left, float bottom, float right, float top) {
  pssg::MeshDescription m = pssg::rectangle(std::move(id), left, bottom, right, top);
  // One normal for each corner; the list has to stay as long as the mesh's positions.
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  return m;
}

Element channel_ref(std::string_view semantic, std::string_view target, std::string_view channel) {
  return pssg::node("NECHANNELREF",
                    {pssg::text("semantic", semantic), pssg::text("targetName", target), pssg::text("channel", channel)});
}

Element animation(std::string_view id, std::optional<std::string> object, std::vector<Element> refs) {
  // The user data goes ahead of the channel references. The object id is passed bare, because
  // user_data itself adds no "#". `refs` is the function's own copy, so the caller's list is not
  // changed by the insertion.
  if (object) refs.insert(refs.begin(), user_data(reference(*object)));
  return pssg::node("NEANIMATION", {pssg::text("id", id)}, std::move(refs));
}

Element time_ranges(std::string_view id, const std::vector<std::tuple<std::string, float, float>>& ranges) {
  std::vector<Element> children;
  for (const auto& [name, start, end] : ranges) {
    children.push_back(pssg::node("NETIMERANGE", {pssg::text("name", name), real("start", start), real("end", end)}));
  }
  return pssg::node("NETIMERANGELIST", {pssg::text("id", id)}, std::move(children));
}

// With both texts empty and no frame, the result is a bare element without attributes.
Element fe_anim_data(std::string_view id, std::string_view first_child, std::optional<float> default_frame) {
  Element e = pssg::node("FEANIMDATA");
  optional_text(e, "id", id);
  optional_text(e, "firstchild", first_child);
  optional_real(e, "defaultFrame", default_frame);
  return e;
}

// The links to the first child and the next event are written as given, unlike the animation
// channels' references, so a "#" has to be part of the text where one is wanted.
Element fe_event(const EventDescription& d) {
  Element e = pssg::node("FEEVENT");
  optional_text(e, "id", d.id);
  optional_text(e, "nickname", d.nickname);
  optional_text(e, "firstchild", d.first_child);
  optional_text(e, "nextevent", d.next_event);
  optional_real(e, "durationOverride", d.duration);
  optional_real(e, "durationIntan", d.ease_in);
  optional_real(e, "durationOuttan", d.ease_out);
  return e;
}

// Serves several step elements, named by the caller. Frame 0 is written, so passing it differs
// from passing no frame.
Element fe_step(std::string element, std::string_view id, std::string_view next_event, std::optional<float> frame) {
  Element e = pssg::node(std::move(element));
  optional_text(e, "id", id);
  optional_text(e, "nextevent", next_event);
  optional_real(e, "frame", frame);
  return e;
}

Element fe_trigger(std::string_view id, std::string_view nickname, std::string_view next_event) {
  Element e = pssg::node("FEEVENTTRIGGER");
  optional_text(e, "id", id);
  optional_text(e, "nickname", nickname);
  optional_text(e, "nextevent", next_event);
  return e;
}

Element font_metrics(std::int32_t scale, std::int32_t ascender, std::int32_t descender) {
  return pssg::node("NEFONTMETRICS", {integer("scale", scale), integer("ascender", ascender), integer("descender", descender)});
}

Element glyph_metrics(std::int32_t code, std::int32_t advance, std::int32_t h_bearing, std::int32_t v_bearing,
                      std::optional<std::string> kerning) {
  Element e = pssg::node("NEGLYPHMETRICS", {integer("codePoint", code), integer("advanceWidth", advance),
                                            integer("horizontalBearing", h_bearing), integer("verticalBearing", v_bearing)});
  // Expects the bare id that was given to glyph_kern; without one the glyph carries no kerning
  // attribute at all.
  if (kerning) e.attributes.push_back(pssg::text("kerningData", reference(*kerning)));
  return e;
}

// Each pair is a code point and its offset. Offsets are signed, so a negative one is kept by its
// bits.
Element glyph_kern(std::string_view id, const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs) {
  std::vector<Element> children;
  for (const auto& [code, offset] : pairs) {
    children.push_back(pssg::node("NEKERNINGOFFSET", {integer("codePoint", code), integer("kerningOffset", offset)}));
  }
  return pssg::node("NEGLYPHKERN", {pssg::text("id", id)}, std::move(children));
}

}  // namespace quor_fixtures::osd
