/*
 * Finds a lamp point for each car model, then turns it into a beam frame for a car's pose. `load`
 * reads both files of every model, `descriptor` reduces them to one point, and `make` ties cars to
 * models. `retain_anchor` must then supply an anchor for each model before `finish` will build the
 * `Prepared` whose `frame` is called with the pose. Values are checked for being finite at each
 * stage, since finite inputs can still overflow when added or multiplied.
 */
#include "quor_app/lamps/headlight_frame.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "quor_app/package/read.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::headlight_frame {
namespace {

namespace pssg = quor_formats::pssg;
namespace binxml = quor_formats::binxml;

// The order matters: `descriptor` takes entries 0 and 1 as the left and right glass, 2 and 3 as
// the pods. These views also serve as its map keys.
constexpr std::array<std::string_view, 4> lamp_joints = {"x0_light_glass_fl", "x0_light_glass_fr", "x0_light_pod_fl",
                                                         "x0_light_pod_fr"};

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A node without data gives an empty vector instead of an error; for a box, `selected_point` then
// refuses the length.
std::vector<std::uint8_t> payload(const pssg::Tree& tree, std::size_t node) {
  const auto data = tree.data(node).value_or(std::span<const std::uint8_t>{});
  return {data.begin(), data.end()};
}

struct Offsets {
  float y = 0.0f;
  float z = 0.0f;
};

// One light ray offset of the "PARTS" element, `fallback` when it has none.
Result<float> offset(const binxml::Element& parts, std::string_view name, float fallback) {
  std::optional<std::string_view> value;
  for (const binxml::Attribute& a : parts.attributes) {
    if (a.name != name) continue;
    // A repeated attribute is refused even when both values agree.
    if (value) return fail("duplicate consumed headlight offset");
    value = a.value;
  }
  if (!value) return fallback;
  const auto parsed = quor_base::parse::f32(*value);
  if (!parsed) return fail("invalid headlight offset");
  // The parser accepts text such as "inf", so a successful parse does not yet mean a usable
  // number.
  if (!std::isfinite(*parsed)) return fail("nonfinite headlight offset");
  return *parsed;
}

Result<Offsets> offsets(const binxml::Document& document) {
  const binxml::Element* parts = nullptr;
  for (const binxml::Element& e : document.elements) {
    if (e.name != "PARTS") continue;
    if (parts != nullptr) return fail("ambiguous PARTS");
    parts = &e;
  }
  // No PARTS element means no offset at all, but a PARTS element without a z attribute means 0.2.
  // The default point thus lies at z 2.2 or 2.4.
  if (parts == nullptr) return Offsets{};
  QUOR_TRY(const float y, offset(*parts, "m_light_ray_y_offset", 0.0f));
  QUOR_TRY(const float z, offset(*parts, "m_light_ray_z_offset", 0.2f));
  return Offsets{y, z};
}

// Column-major product of a matrix and a point (w = 1).
Vec3 transformed(const Matrix& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

std::optional<Vec3> normalised(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negated comparison so that a NaN length fails too. The finite test catches large
  // vectors: a component of 1e20 already squares past the float range.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

Result<Vec3> selected_point(const Candidate& candidate) {
  if (candidate.bounds.size() != 1 || candidate.transforms.size() != 1) {
    return fail("selected lamp requires one bounds and transform");
  }
  const std::vector<std::uint8_t>& bytes = candidate.bounds.front();
  // Six floats of 4 bytes. This check must come before the loads below, which read offsets 0 to 20
  // and treat a failure as impossible.
  if (bytes.size() != 24) return fail("selected lamp bounds must be six floats");
  std::array<float, 6> b{};
  for (std::size_t i = 0; i < 6; ++i) b[i] = quor_base::must(quor_formats::load_f32_be(bytes, 4 * i));
  for (std::size_t i = 0; i < 3; ++i) {
    // Entries 0 to 2 are the minimum corner and 3 to 5 the maximum. Equal corners pass, so a box
    // may have no size. NaN needs its own test because `b[i] > b[i + 3]` is false for it.
    if (!std::isfinite(b[i]) || !std::isfinite(b[i + 3]) || b[i] > b[i + 3]) return fail("invalid selected lamp bounds");
  }
  // Only the translation is used, but decoding the whole matrix refuses transforms that are too
  // short or not affine.
  QUOR_TRY(const auto m, reader(quor_formats::scene::decode_matrix(candidate.transforms.front(), 0)));
  // For example, y from 0.6 to 0.8 with a translation of 0.1 gives 0.7 + 0.1 = 0.8. The sum comes
  // before the halving, so two corners at 3e38 overflow and are refused below.
  const Vec3 point{(b[0] + b[3]) / 2.0f + m[12], (b[1] + b[4]) / 2.0f + m[13], (b[2] + b[5]) / 2.0f + m[14]};
  if (!finite(point)) return fail("selected lamp point overflow");
  return point;
}

Result<Descriptor> descriptor(const pssg::Tree& tree, const binxml::Document& parts) {
  std::optional<std::size_t> bundle;
  std::size_t bundles = 0;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != "MATRIXPALETTEBUNDLENODE") continue;
    QUOR_TRY(const std::string_view id, reader(tree.string(n, "id")));
    // The id must match exactly, and the count covers the whole tree, so a second LOD0_ bundle is
    // an error, not a silent choice.
    if (id != "LOD0_") continue;
    ++bundles;
    bundle = n;
  }
  if (bundles != 1) return fail("expected one canonical LOD0 bundle");

  std::map<std::string_view, std::vector<Candidate>> candidates;
  for (const std::uint32_t joint : tree.children(*bundle)) {
    if (tree.name(joint) != "MATRIXPALETTEJOINTNODE") continue;
    QUOR_TRY(const std::string_view id, reader(tree.string(joint, "id")));
    if (!quor_base::utf8::valid(id)) continue;
    const auto lamp = std::find(lamp_joints.begin(), lamp_joints.end(), id);
    if (lamp == lamp_joints.end()) continue;
    Candidate c;
    for (const std::uint32_t child : tree.children(joint)) {
      if (tree.name(child) == "BOUNDINGBOX") c.bounds.push_back(payload(tree, child));
      if (tree.name(child) == "TRANSFORM") c.transforms.push_back(payload(tree, child));
    }
    // Joints with the same id are collected, not overwritten, so that the size check further down
    // can see a duplicate.
    candidates[*lamp].push_back(std::move(c));
  }

  // Read before a pair is chosen, so bad offsets fail the model even when it ends up with the
  // default point.
  QUOR_TRY(const Offsets o, offsets(parts));
  std::string_view source;
  std::string_view left;
  std::string_view right;
  // A pair counts only with both sides present: a single glass joint falls through to the pods.
  if (candidates.contains(lamp_joints[0]) && candidates.contains(lamp_joints[1])) {
    source = glass_pair, left = lamp_joints[0], right = lamp_joints[1];
  } else if (candidates.contains(lamp_joints[2]) && candidates.contains(lamp_joints[3])) {
    source = pod_pair, left = lamp_joints[2], right = lamp_joints[3];
  } else {
    return Descriptor{std::string(default_pair), {0.0f, 0.6f + o.y, 2.2f + o.z}};
  }
  const std::vector<Candidate>& l = candidates[left];
  const std::vector<Candidate>& r = candidates[right];
  // Only the chosen pair is checked. A duplicate or malformed pod does no harm when both glass
  // joints exist.
  if (l.size() != 1 || r.size() != 1) return fail("ambiguous selected lamp pair");
  QUOR_TRY(const Vec3 a, selected_point(l.front()));
  QUOR_TRY(const Vec3 b, selected_point(r.front()));
  const Vec3 point{(a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f + o.y, (a[2] + b[2]) / 2.0f + o.z};
  if (!finite(point)) return fail("lamp midpoint overflow");
  return Descriptor{std::string(source), point};
}

Result<Preparation> Preparation::make(std::vector<Descriptor> descriptors, std::vector<std::size_t> mapping) {
  // `finish` indexes the anchors by these values without a check of its own, so the range has to
  // be settled here.
  for (const std::size_t m : mapping) {
    if (m >= descriptors.size()) return fail("invalid actual headlight Field mapping");
  }
  Preparation p;
  // The size must be read before the next line moves the descriptors away.
  p.anchors_.resize(descriptors.size());
  p.descriptors_ = std::move(descriptors);
  p.mapping_ = std::move(mapping);
  return p;
}

Result<Preparation> Preparation::load(const std::filesystem::path& game_root, std::span<const std::string> model_stems,
                                      std::vector<std::size_t> mapping) {
  std::vector<Descriptor> descriptors;
  // A model's place in `model_stems` becomes its descriptor index, which is what `mapping` refers
  // to. The first failure ends the load with no partial result.
  for (const std::string& stem : model_stems) {
    const std::filesystem::path folder = game_root / "cars" / stem;
    QUOR_TRY(const auto scene_bytes, read(folder / (stem + "_highLOD.pssg")));
    QUOR_TRY(const auto tree, reader(pssg::read_tree(scene_bytes)));
    QUOR_TRY(const auto parts_bytes, read(folder / (stem + ".ned")));
    QUOR_TRY(const auto parts, reader(binxml::read(parts_bytes)));
    QUOR_TRY(Descriptor d, descriptor(tree, parts));
    descriptors.push_back(std::move(d));
  }
  return make(std::move(descriptors), std::move(mapping));
}

Result<> Preparation::retain_anchor(std::size_t index, const Matrix& anchor) {
  if (index >= anchors_.size()) return fail("headlight model missing");
  const bool finite_matrix = std::all_of(anchor.begin(), anchor.end(), [](float v) { return std::isfinite(v); });
  // A second anchor is refused even if it equals the first, and a refused one leaves the stored
  // value unchanged.
  if (anchors_[index] || !finite_matrix) return fail("ambiguous/invalid append anchor");
  anchors_[index] = anchor;
  return {};
}

Result<Prepared> Preparation::finish() const {
  // Every model needs an anchor, including one that no car maps to.
  for (const auto& a : anchors_) {
    if (!a) return fail("missing actual append anchor");
  }
  std::vector<Slot> slots;
  slots.reserve(mapping_.size());
  for (const std::size_t m : mapping_) slots.push_back({*anchors_[m], m});
  return Prepared(descriptors_, std::move(slots));
}

Result<std::optional<Frame>> Prepared::frame(std::size_t slot, const Matrix& car, std::uint8_t mode) const {
  // Tested before the mode, so a wrong slot is reported even with the lights off. The pose is
  // checked only when a beam is wanted.
  if (slot >= slots_.size()) return fail("headlight slot absent");
  if (mode == 0) return std::optional<Frame>{};
  if (!std::all_of(car.begin(), car.end(), [](float v) { return std::isfinite(v); })) {
    return fail("invalid headlight presentation domain");
  }
  // The beam dips below the car's forward axis by its pitch; 0.9924145 is 0.9962 squared.
  const float p = mode == 1 ? -0.45f : -0.8f;
  // Scales (0.9962, p) to unit length. For mode 1, 0.2025 + 0.9924145 has a root of about 1.093,
  // so `forward` is about 0.911 and `pitch` about -0.412: a dip of some 24 degrees.
  const float g = 1.0f / std::sqrt(p * p + 0.9924145f);
  const Vec3 y{car[4], car[5], car[6]};
  const Vec3 z{car[8], car[9], car[10]};
  const float forward = 0.9962f * g;
  const float pitch = p * g;
  const auto direction = normalised({z[0] * forward + y[0] * pitch, z[1] * forward + y[1] * pitch,
                                     z[2] * forward + y[2] * pitch});
  if (!direction) return fail("invalid headlight direction");
  // The direction's two weights swapped, with one sign turned, which gives a right angle as long
  // as the car's y and z axes are perpendicular and equally long.
  const auto up = normalised({z[0] * -pitch + y[0] * forward, z[1] * -pitch + y[1] * forward,
                              z[2] * -pitch + y[2] * forward});
  if (!up) return fail("invalid headlight up");
  const Slot& s = slots_[slot];
  // The anchor goes first, from model to body space, and the car's matrix second; swapping them
  // would turn the anchor's offset wrongly.
  const Vec3 origin = transformed(car, transformed(s.anchor, descriptors_[s.descriptor].point));
  if (!finite(origin)) return fail("invalid world headlight origin");
  return std::optional<Frame>(Frame{origin, *direction, *up});
}

}  // namespace quor_app::headlight_frame
