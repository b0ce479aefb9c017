/*
 * Turns a damage document into a block of 32-bit words and a few separate settings, and measures
 * the joint boxes of a model tree. settings fills the strength boxes and defaults first, overrides
 * them from attributes, then derives further words from the result, so its steps depend on their
 * order. Numbers from attributes pass through find and number, which refuse duplicates and
 * out-of-range values. player_lod1_bounds stands apart: it takes a PSSG tree and merges the
 * transformed boxes of the chosen joints.
 */
#include "quor_formats/vehicle/deformation.hpp"

#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_formats::deformation {

namespace {

using quor_base::must;

// The value of the one attribute called `name`, none when absent; a second one is refused.
std::expected<std::optional<std::string_view>, Error> find(std::span<const binxml::Attribute> attributes,
                                                           std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& attribute : attributes) {
    if (attribute.name != name) continue;
    if (found) return fail("duplicate deformation attribute");
    found = attribute.value;
  }
  return found;
}

// The limit of 10000 is inclusive and is tested on the double, so the cast below cannot overflow.
std::expected<float, Error> number(std::string_view text) {
  const auto parsed = quor_base::parse::f64(text);
  if (!parsed) return fail("invalid deformation number");
  if (!std::isfinite(*parsed) || std::fabs(*parsed) > 10000.0) return fail("unsupported deformation number");
  return static_cast<float>(*parsed);
}

// Searches at any depth, so that callers can refuse an element that is repeated or nested as well
// as one that is missing.
std::vector<std::size_t> named(const binxml::Document& document, std::string_view name) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    if (document.elements[i].name == name) found.push_back(i);
  }
  return found;
}

bool direct_child_of_root(const binxml::Element& element) { return element.parent == std::size_t{0}; }

// The global factors in the order they are read; two share word 1035, so the second takes the
// first's value as its default.
struct Factor {
  std::string_view name;
  std::size_t word;
};
// With m_normalMapDistance alone, word 1035 keeps its value; with both names, the later
// m_normalMapDistanceFull wins. Word 1034 is not listed because it is computed, and 1044 has no
// row in defaults, so its fallback is whatever a new Settings holds.
constexpr std::array<Factor, 16> factors = {{
    {"m_damage_multiple", 1030},
    {"max_compression_factor", 1029},
    {"m_wing_pushout_multiple", 1040},
    {"m_bonnet_uppush_multiple", 1039},
    {"m_bonnet_uppush_z", 1041},
    {"m_deformation_linear_threshold", 1042},
    {"m_deformation_multiple_slow", 1043},
    {"m_deformation_multiple_very_slow", 1044},
    {"m_wheel_burst_dist_f", 1031},
    {"m_wheel_burst_dist_r", 1032},
    {"m_normalMapDistance", 1035},
    {"m_normalMapDistanceFull", 1035},
    {"m_normalMapDistanceStart", 1033},
    {"m_scratchMapVelThreshold", 1036},
    {"m_scratchMapVelScale", 1037},
    {"m_scratchMapImpactScale", 1038},
}};

struct Default {
  std::size_t word;
  float value;
};
// The 20 in word 1034 agrees with 1 / (0.05 - 0) from words 1035 and 1033; settings replaces it
// with the computed value in any case.
constexpr std::array<Default, 15> defaults = {{
    {1029, 1.0f},  {1030, 1.0f},  {1031, 0.45f}, {1032, 0.45f}, {1033, 0.0f},
    {1034, 20.0f}, {1035, 0.05f}, {1036, 1.0f},  {1037, 0.95f}, {1038, 0.15f},
    {1039, 1.0f},  {1040, 1.0f},  {1041, 0.0f},  {1042, 0.2f},  {1043, 0.8f},
}};

// The box of one strength slot: the transform and size, then its weights.
std::expected<void, Error> read_box(const binxml::Element& box, Settings& block, std::size_t slot) {
  QUOR_TRY(const auto transform, array<16>(box.attributes, scene::identity));
  QUOR_TRY(const auto size, array<3>(box.attributes, {0.1f, 0.1f, 0.1f}));
  const auto& m = transform;
  // Elements 3, 7 and 11 must be 0 and element 15 must be 1, compared exactly, so that the matrix
  // is affine with its translation in 12 to 14.
  bool fits = m[15] == 1.0f && m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f;
  for (const float s : size) fits = fits && s > 0.0f && s <= 100.0f;
  if (!fits) return fail("unsupported strength box transform or size");

  // Within a slot, words 0 to 15 hold the transform, 16 to 18 the size and 20 to 23 the weights.
  // Word 19 is not written here.
  const std::size_t base = slot * box_words;
  for (std::size_t i = 0; i < 16; ++i) block.set(base + i, m[i]);
  block.set(base + 15, 1.0f);
  for (std::size_t i = 0; i < 3; ++i) block.set(base + 16 + i, size[i]);

  // These word numbers are relative to the slot, unlike those in defaults, and names runs parallel
  // to them.
  constexpr std::array<Default, 4> weights = {{{20, 0.1f}, {21, 1.0f}, {22, 1.0f}, {23, 1.0f}}};
  constexpr std::array<std::string_view, 4> names = {"crush", "crY", "crZ", "damage"};
  for (std::size_t i = 0; i < weights.size(); ++i) {
    QUOR_TRY(const auto weight, scalar(box.attributes, names[i], weights[i].value));
    // Tighter than the limit in number; negative weights are allowed.
    if (std::fabs(weight) > 100.0f) return fail("unsupported strength weight");
    block.set(base + weights[i].word, weight);
  }
  return {};
}

}  // namespace

// The block stores raw bit patterns, so floats and the integer box count can share it. Reading the
// count word through value would give its bits as a float, not the count.
float Settings::value(std::size_t word) const { return std::bit_cast<float>(words[word]); }
void Settings::set(std::size_t word, float value) { words[word] = std::bit_cast<std::uint32_t>(value); }

std::expected<float, Error> scalar(std::span<const binxml::Attribute> attributes, std::string_view name, float fallback) {
  QUOR_TRY(const auto text, find(attributes, name));
  if (!text) return fallback;
  return number(*text);
}

// N selects the attribute name as well as the length, which is why no sizes but 16 and 3 are
// admitted.
template <std::size_t N>
  requires(N == 16 || N == 3)
std::expected<std::array<float, N>, Error> array(std::span<const binxml::Attribute> attributes,
                                                 const std::array<float, N>& fallback) {
  QUOR_TRY(const auto text, find(attributes, N == 16 ? "transform" : "size"));
  if (!text) return fallback;
  std::array<float, N> out{};
  std::size_t count = 0;
  for (const std::string_view piece : quor_base::unicode::split(*text)) {
    QUOR_TRY(const auto value, number(piece));
    // Surplus pieces are parsed and counted but not stored. "1 2 3 4" for a size thus ends with
    // count 4 and is refused, without writing past out.
    if (count < N) out[count] = value;
    ++count;
  }
  if (count != N) return fail("invalid deformation vector length");
  return out;
}

// The template body is in a source file, so other translation units can link against just the
// sizes instantiated here.
template std::expected<std::array<float, 16>, Error> array<16>(std::span<const binxml::Attribute>,
                                                               const std::array<float, 16>&);
template std::expected<std::array<float, 3>, Error> array<3>(std::span<const binxml::Attribute>,
                                                             const std::array<float, 3>&);

std::expected<Settings, Error> settings(const binxml::Document& document) {
  const auto& elements = document.elements;
  if (elements.empty() || elements[0].name != "DAMAGE") return fail("unsupported deformation root");

  const auto fems_list = named(document, "FEMS");
  if (fems_list.size() != 1 || !direct_child_of_root(elements[fems_list[0]])) {
    return fail("expected one direct FEMS element");
  }
  const std::size_t fems = fems_list[0];

  std::optional<std::size_t> strength;
  std::size_t selected = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].parent != fems || elements[i].name != "GEOMETRY") continue;
    QUOR_TRY(const auto id, find(elements[i].attributes, "id"));
    // An absent id compares unequal and is skipped, whereas a duplicated id refuses the document
    // even on a geometry that would not be chosen.
    if (id != std::string_view("strength_main")) continue;
    ++selected;
    strength = i;
  }
  if (selected != 1) return fail("expected one strength_main geometry");

  const binxml::Children& boxes = elements[*strength].children;
  // Has to come before the loops that index elements. Subtracting avoids the overflow that first +
  // count could have, and the first test keeps the subtraction from wrapping. With 10 elements,
  // first 8 and count 3, the test is 3 > 2 and the range is refused.
  if (boxes.first > elements.size() || boxes.count > elements.size() - boxes.first) {
    return fail("strength child range outside document");
  }
  // Each box takes one slot of the block, so the count is limited before read_box writes anything.
  bool supported = boxes.count <= max_boxes;
  for (const std::size_t box : boxes) supported = supported && elements[box].name == "BOX";
  if (!supported) return fail("unsupported strength box count or type");

  Settings block;
  std::size_t slot = 0;
  for (const std::size_t box : boxes) {
    QUOR_TRY(read_box(elements[box], block, slot));
    ++slot;
  }
  // Stored as an integer, not as the bits of a float.
  block.words[box_count_word] = static_cast<std::uint32_t>(boxes.count);
  for (const Default& d : defaults) block.set(d.word, d.value);

  const auto& fems_attributes = elements[fems].attributes;
  for (const Factor& factor : factors) {
    // The fallback is the word's current value, so an absent attribute leaves it as it was.
    QUOR_TRY(const auto value, scalar(fems_attributes, factor.name, block.value(factor.word)));
    block.set(factor.word, value);
  }
  QUOR_TRY(const auto editor, scalar(fems_attributes, "m_enableEditorExtraParameters", 0.0f));
  // Unless the flag is at least 0.5, words 1029 and 1030 go back to 1 whatever the document said;
  // an absent flag counts as 0. Their attributes were still parsed above, so a malformed one
  // refuses the document regardless.
  if (editor < 0.5f) {
    block.set(1029, 1.0f);
    block.set(1030, 1.0f);
  }
  // Must follow the overrides, so that a value from the document is halved too: 1.5 becomes 0.75,
  // and the default 1 becomes 0.5.
  block.set(1040, block.value(1040) * 0.5f);

  const float span = block.value(1035) - block.value(1033);
  // A span so small that its reciprocal overflows would put an infinity in the uploaded block.
  const float reciprocal = 1.0f / span;
  // Written as a negation so that a zero or negative span fails. A distance of 0.3 with a start of
  // 0.1 gives a reciprocal of about 5.
  if (!(span > 0.0f) || !std::isfinite(reciprocal)) return fail("invalid normal-map distance span");
  block.set(1034, reciprocal);
  return block;
}

std::expected<ConsumerSettings, Error> consumer_settings(const binxml::Document& document) {
  const auto& elements = document.elements;
  if (elements.empty() || elements[0].name != "DAMAGE") return fail("unsupported deformation consumer root");
  const auto fems = named(document, "FEMS");
  if (fems.empty()) return fail("missing deformation consumer FEMS");
  if (fems.size() > 1 || !direct_child_of_root(elements[fems[0]])) return fail("unsupported deformation consumer element");
  const auto parts = named(document, "PARTS");
  if (parts.size() > 1 || (parts.size() == 1 && !direct_child_of_root(elements[parts[0]]))) {
    return fail("unsupported deformation consumer element");
  }

  ConsumerSettings out;
  // PARTS is optional, and without it the default in ConsumerSettings stands; FEMS is required.
  if (!parts.empty()) {
    QUOR_TRY(const auto smash, scalar(elements[parts[0]].attributes, "m_smashLightCluster", out.smash_light_cluster));
    out.smash_light_cluster = smash;
  }
  const auto& fems_attributes = elements[fems[0]].attributes;
  QUOR_TRY(const auto amount, scalar(fems_attributes, "m_wheel_deformation_amount", out.wheel_deformation_amount));
  QUOR_TRY(const auto level, scalar(fems_attributes, "m_wheel_movement_level", out.wheel_movement_level));
  out.wheel_deformation_amount = amount;
  out.wheel_movement_level = level;
  return out;
}

std::expected<Lod1Bounds, Error> player_lod1_bounds(const pssg::Tree& tree) {
  std::optional<std::size_t> bundle;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "MATRIXPALETTEBUNDLENODE") continue;
    const std::uint64_t offset = tree.nodes[node].offset;
    const auto raw = tree.attribute(node, "id");
    if (!raw) {
      // A bundle without an id names no level of detail.
      if (raw.error().message == "required attribute absent") continue;
      return std::unexpected(raw.error());
    }
    // The attribute is a four-byte big-endian length followed by the text. This check guarantees
    // that the length can be loaded, and the next that it covers exactly the remaining bytes.
    if (raw->size() < 4) return fail(offset, "truncated string attribute");
    if (must(load_u32_be(*raw, 0)) != raw->size() - 4) return fail(offset, "string attribute length mismatch");
    const std::string_view text(reinterpret_cast<const char*>(raw->data()) + 4, raw->size() - 4);
    if (text != "LOD1_") continue;
    if (bundle) return fail(offset, "ambiguous LOD1 bundle");
    bundle = node;
  }
  if (!bundle) return fail("missing LOD1 bundle");
  const pssg::Node& bundle_node = tree.nodes[*bundle];
  if (!bundle_node.parent()) return fail(bundle_node.offset, "missing bundle parent");

  // Corners are transformed by the joint's own matrix alone, so a transform on the bundle or its
  // parent would be missing from the result. Anything but the identity is therefore refused.
  for (const std::size_t node : {*bundle, *bundle_node.parent()}) {
    QUOR_TRY(const auto m, scene::matrix(tree, node));
    if (m != scene::identity) return fail(tree.nodes[node].offset, "unsupported LOD1 ancestor transforms");
  }

  // The largest finite float. Starting min high and max low lets the first corner replace both.
  constexpr float largest = 3.4028235e38f;
  Lod1Bounds out;
  out.min = {largest, largest, largest, 1.0f};
  out.max = {-largest, -largest, -largest, 1.0f};
  for (const std::size_t joint : tree.children(*bundle)) {
    if (tree.name(joint) != "MATRIXPALETTEJOINTNODE") continue;
    const std::uint64_t offset = tree.nodes[joint].offset;
    QUOR_TRY(const auto id, tree.string(joint, "id"));
    // Skipped before the box is looked at, so such a joint may lack one. The match is
    // case-sensitive and finds the text anywhere in the id.
    if (id.find("aerial") != std::string_view::npos) {
      ++out.excluded_joints;
      continue;
    }
    // Counts first, then tests: the 256th joint passes and the 257th is refused.
    if (++out.selected_joints > 256) return fail(offset, "too many LOD1 joints");

    std::optional<std::size_t> box;
    std::size_t boxes = 0;
    for (const std::size_t child : tree.children(joint)) {
      if (tree.name(child) != "BOUNDINGBOX") continue;
      ++boxes;
      box = child;
    }
    if (boxes != 1) return fail(offset, "expected one joint bounding box");
    const pssg::Node& box_node = tree.nodes[*box];
    if (!tree.data(*box)) return fail(box_node.offset, "missing joint bound payload");
    // Six big-endian floats: the minimum x, y, z, then the maximum. With 24 bytes confirmed, the
    // loads below stay in range.
    if (tree.data(*box)->size() != 24) return fail(box_node.offset, "invalid joint bound payload");
    std::array<float, 6> b{};
    for (std::size_t i = 0; i < 6; ++i) b[i] = must(load_f32_be(*tree.data(*box), 4 * i));
    bool sound = true;
    for (const float v : b) sound = sound && std::isfinite(v) && std::fabs(v) <= 1000.0f;
    // Equal minimum and maximum pass, so a flat box is allowed.
    for (std::size_t axis = 0; axis < 3; ++axis) sound = sound && b[axis] <= b[axis + 3];
    if (!sound) return fail(box_node.offset, "invalid joint bound extent");

    QUOR_TRY(const auto transform, scene::matrix(tree, joint));
    const auto& m = transform;
    // Bits 0, 1 and 2 of corner pick the maximum of x, y and z; corner 5 takes maximum x, minimum
    // y, maximum z. All eight are needed, because a rotation can make any of them the extreme.
    for (unsigned corner = 0; corner < 8; ++corner) {
      const float x = b[(corner & 1) != 0 ? 3 : 0];
      const float y = b[(corner & 2) != 0 ? 4 : 1];
      const float z = b[(corner & 4) != 0 ? 5 : 2];
      // The brackets fix the order of the float additions: x and y terms, then z, then the
      // translation. Regrouping them could change the last bits.
      const std::array<float, 3> p = {
          m[12] + (m[8] * z + (m[0] * x + m[4] * y)),
          m[13] + (m[9] * z + (m[1] * x + m[5] * y)),
          m[14] + (m[10] * z + (m[2] * x + m[6] * y)),
      };
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Tested before merging because fmin and fmax ignore a NaN operand, which would hide it.
        if (!std::isfinite(p[axis])) return fail(offset, "nonfinite transformed joint bound");
        out.min[axis] = std::fmin(out.min[axis], p[axis]);
        out.max[axis] = std::fmax(out.max[axis], p[axis]);
      }
    }
  }
  // Without a selected joint, min and max would still hold their inverted starting values.
  if (out.selected_joints == 0) return fail(bundle_node.offset, "empty selected LOD1 joints");
  return out;
}

}  // namespace quor_formats::deformation
