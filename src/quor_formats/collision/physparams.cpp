/*
 * Turns the XML text of prop physics into maps of raw attribute strings, and on request converts
 * one template into a typed record. Reading checks only structure: well-formed XML, valid UTF-8,
 * ids, duplicates and the presence of three of the four kinds. Numbers stay text until an accessor
 * asks for them, so a bad value surfaces there, with offset 0, and not while the file is read.
 * Bodies and constraints are filled through a small helper that remembers the first failure, while
 * shapes and behaviours make their few checks directly. All numeric text except integers goes
 * through the same number rule.
 */
#include "quor_formats/collision/physparams.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::physparams {

namespace {

// The view points into the map's own string, so it is valid only while that entry lives unchanged.
// An attribute that is present but empty gives an empty view, which callers can tell apart from
// absence.
std::optional<std::string_view> find(const Attributes& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return std::string_view(found->second);
}

// The vector rule: the pieces between white space that read as numbers, when exactly N do.
template <std::size_t N>
std::optional<std::array<float, N>> vector(std::string_view text) {
  std::array<float, N> values{};
  std::size_t count = 0;
  for (const std::string_view piece : quor_base::unicode::split(text)) {
    const auto value = number(piece);
    // A piece that is no number is passed over without counting: for N = 3, "1 2 x 3" gives {1, 2,
    // 3}.
    if (!value) continue;
    // Tested before the store, so the index stays below N. With N = 3, "1 2 3 4" stops here at the
    // fourth number.
    if (count == N) return std::nullopt;
    values[count++] = *value;
  }
  if (count != N) return std::nullopt;
  return values;
}

// Reads the attributes of one template in its record's field order; the first failure stays.
class Fields {
 public:
  // Holds a reference, so the template's map entry must outlive this object; the accessors build
  // it on the stack from a map they do not change.
  explicit Fields(const Attributes& attributes) : attributes_(attributes) {}

  // A number that must be present; `finite` adds the finiteness test.
  void scalar(float& out, std::string_view name, std::string_view message, bool finite) {
    // Once one field has failed, later calls return at once. The reported message therefore
    // belongs to the first bad field in call order, and reordering calls can change which error a
    // caller sees.
    if (failure_) return;
    const auto text = find(attributes_, name);
    const auto value = text ? number(*text) : std::nullopt;
    // A missing attribute and an unreadable one end in the same message, because both leave
    // `value` empty. NaN and infinity get through when `finite` is false.
    if (!value || (finite && !std::isfinite(*value))) {
      failure_ = message;
      return;
    }
    out = *value;
  }

  // Reads N numbers that must be present. Absence, a wrong count and, with `finite` set, a NaN or
  // infinite component share one message.
  template <std::size_t N>
  void vector(std::array<float, N>& out, std::string_view name, std::string_view message, bool finite) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    // The qualified name is needed: inside this class a plain `vector` would find the member
    // template and not the free function.
    const auto values = text ? physparams::vector<N>(*text) : std::nullopt;
    if (!values) {
      failure_ = message;
      return;
    }
    // All components are checked before the assignment below, so a refused vector leaves `out` as
    // it was.
    for (const float v : *values) {
      if (finite && !std::isfinite(v)) {
        failure_ = message;
        return;
      }
    }
    out = *values;
  }

  // A finite number with a default for absence.
  void optional_scalar(float& out, std::string_view name, std::string_view message, float absent) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    // Only true absence takes the default. An attribute that is present but empty goes on to the
    // number test and fails there.
    if (!text) {
      out = absent;
      return;
    }
    const auto value = number(*text);
    if (!value || !std::isfinite(*value)) {
      failure_ = message;
      return;
    }
    out = *value;
  }

  // Break impulses: "+inf" and "-inf" stand for the largest float, plain "inf" is refused.
  void impulse(float& out, std::string_view name, std::string_view message) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    if (!text) {
      out = largest_f32;
      return;
    }
    // Trimming comes first so that " +inf " matches the words below, just as white space around
    // ordinary numbers is accepted.
    const std::string_view trimmed = quor_base::unicode::trim(*text);
    if (trimmed == "+inf") {
      out = largest_f32;
      return;
    }
    // The sign is kept: this gives the most negative finite float, not the same value as "+inf".
    if (trimmed == "-inf") {
      out = -largest_f32;
      return;
    }
    // The attribute is known to be present here, so the default argument is not used. Plain "inf"
    // becomes infinity in number() and then fails the finiteness test, as does "1e39", which
    // overflows to infinity.
    optional_scalar(out, name, message, largest_f32);
  }

  // Absence means false. After trimming, "0" and "1" are the two accepted spellings; words such as
  // "true" are an error and not a silent false.
  void flag(bool& out, std::string_view name, std::string_view message) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    if (!text) {
      out = false;
      return;
    }
    const std::string_view trimmed = quor_base::unicode::trim(*text);
    if (trimmed != "0" && trimmed != "1") {
      failure_ = message;
      return;
    }
    out = trimmed == "1";
  }

  // Takes an optional reference and keeps the part after its last '#': "a#b#c" gives "c". Absence
  // clears the field, but a value without '#' is an error.
  void id(std::optional<std::string>& out, std::string_view name, std::string_view message) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    if (!text) {
      out.reset();
      return;
    }
    const std::size_t hash = text->rfind('#');
    // The second test refuses an empty id, as in "props#", where nothing follows the '#'.
    if (hash == std::string_view::npos || hash + 1 == text->size()) {
      failure_ = message;
      return;
    }
    // Copied into a string of its own, so the finished record does not depend on the lifetime of
    // the template map.
    out = std::string(text->substr(hash + 1));
  }

  void integer(std::int32_t& out, std::string_view name, std::string_view message, std::int32_t absent) {
    if (failure_) return;
    const auto text = find(attributes_, name);
    if (!text) {
      out = absent;
      return;
    }
    // Integers do not use number(), so there is no "inf" and no 'f' suffix here. Text such as
    // "1.0", or 2147483648, which is one past the largest 32-bit value, is refused.
    const auto value = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(*text));
    if (!value) {
      failure_ = message;
      return;
    }
    out = *value;
  }

  const Attributes& attributes() const { return attributes_; }

  // Call this last: it hands out the record only if no field failed, and otherwise drops the
  // partly filled one. The offset is 0 because templates do not store their place in the file.
  template <typename T>
  std::expected<T, Error> result(T record) const {
    if (failure_) return std::unexpected(Error{0, *failure_});
    return record;
  }

 private:
  const Attributes& attributes_;
  std::optional<std::string_view> failure_;
};

}  // namespace

std::optional<float> number(std::string_view text) {
  text = quor_base::unicode::trim(text);
  // The infinity words must be matched before the suffix is cut, since "inf" itself ends in 'f'
  // and would be reduced to "in".
  if (text == "inf" || text == "+inf") return std::numeric_limits<float>::infinity();
  if (text == "-inf") return -std::numeric_limits<float>::infinity();
  // Just one 'f' goes: "0.5f" becomes "0.5", while "0.5ff" becomes "0.5f" and is then refused. A
  // lone "f" becomes empty and is refused too.
  if (text.ends_with('f')) text.remove_suffix(1);
  // A result can still be NaN (from "nan") or infinite (from "1e39"), so callers that need a
  // finite or ordered value must test for it.
  const auto value = quor_base::parse::f32(text);
  if (!value) return std::nullopt;
  return *value;
}

// The returned view points into `bytes`, so the caller must keep that buffer alive while using it.
std::optional<std::string_view> reference(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The whole buffer is checked, not just the id. Searching for a '#' byte is then exact, because
  // UTF-8 does not use ASCII bytes inside longer sequences.
  if (!quor_base::utf8::valid(text)) return std::nullopt;
  const std::size_t hash = text.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == text.size()) return std::nullopt;
  return text.substr(hash + 1);
}

// Pulls XML events until the end of input and files each template under its kind and id. The first
// error ends the read, and nothing collected so far is returned.
std::expected<Properties, Error> Properties::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_file_bytes) return fail("physics properties exceed bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Properties properties;
  xml::Reader reader(text);
  for (;;) {
    const auto event = reader.next();
    if (!event) return fail(event.error().offset, "invalid physics properties XML");
    if (event->kind == xml::Kind::eof) break;
    // Start tags and self-closing tags are treated alike and no nesting is tracked, so templates
    // are found at any depth, for example inside a grouping element.
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;

    Templates* kind = nullptr;
    if (event->name == "TEMPLATESHAPEPROPS") kind = &properties.shapes;
    else if (event->name == "TEMPLATERIGIDBODYPROPS") kind = &properties.bodies;
    else if (event->name == "TEMPLATEBEHAVIOURPROPS") kind = &properties.behaviours;
    else if (event->name == "TEMPLATECONSTRAINTPROPS") kind = &properties.constraints;
    // Other elements are skipped without a look at their attributes, so the checks below apply to
    // templates alone.
    if (kind == nullptr) continue;

    // Errors of a template carry the position just after its tag.
    const std::uint64_t position = reader.position();
    Attributes attributes;
    auto list = event->attributes();
    // Two layers: an empty optional ends the list, while an attribute that holds an error means
    // malformed text and fails the file.
    while (auto attribute = list.next()) {
      if (!*attribute) return fail(position, "invalid physics property attribute");
      if (!quor_base::utf8::valid((*attribute)->name)) {
        return fail(position, "non-UTF-8 physics property name");
      }
      if (!quor_base::utf8::valid((*attribute)->value)) {
        return fail(position, "non-UTF-8 physics property value");
      }
      // Values are stored without decoding entities or trimming, so id='x&amp;y' is found again
      // only by that same raw text.
      attributes.emplace(std::string((*attribute)->name), std::string((*attribute)->value));
    }
    const auto id = attributes.find("id");
    if (id == attributes.end()) return fail(position, "physics property without ID");
    // The key is a copy because `id` points into `attributes`, which is moved on the next line;
    // the id also stays among the attributes.
    std::string key = id->second;
    // emplace does not overwrite, and its false result marks a repeated id. Each kind has its own
    // map, so a shape and a body may share an id.
    if (!kind->emplace(std::move(key), std::move(attributes)).second) {
      return fail(position, "duplicate physics property");
    }
  }
  // Constraints may be missing, the other three kinds may not. Empty input also ends here, since
  // it yields no templates.
  if (properties.shapes.empty() || properties.bodies.empty() || properties.behaviours.empty()) {
    return fail("incomplete physics properties");
  }
  return properties;
}

std::expected<Shape, Error> Properties::shape(std::string_view id) const {
  const auto found = shapes.find(id);
  if (found == shapes.end()) return fail("unresolved shape properties");
  const Attributes& attributes = found->second;
  Shape shape;
  const auto material = find(attributes, "material");
  // Counts bytes of the untrimmed value: " AB " passes with its spaces, "ROCKS" does not.
  if (!material || material->size() != 4) return fail("invalid shape material");
  for (std::size_t i = 0; i < 4; ++i) shape.material[i] = static_cast<std::uint8_t>((*material)[i]);

  const auto source = find(attributes, "massSource");
  if (!source) return fail("shape without mass source");
  // A leading 'd' selects density and is cut off before parsing: "d2.5" is density 2.5, "800" is
  // mass 800. The rest is trimmed by number(), so "d inf" works, while a bare "d" leaves nothing
  // to read and fails.
  const bool density = source->starts_with('d');
  const auto value = number(density ? source->substr(1) : *source);
  // A NaN fails the comparison; +infinity passes it.
  if (!value || !(*value > 0.0f)) return fail("invalid shape mass source");
  shape.mass_source_kind = density ? MassSource::density : MassSource::mass;
  shape.mass_source = *value;
  return shape;
}

std::expected<Body, Error> Properties::body(std::string_view id) const {
  const auto found = bodies.find(id);
  if (found == bodies.end()) return fail("unresolved rigid-body properties");
  Fields f(found->second);
  Body b;
  constexpr std::string_view property = "invalid rigid-body property";
  constexpr std::string_view vector = "invalid rigid-body vector";
  // Every field of a body is required, but the finiteness test is off throughout, so a value such
  // as sphericalmass='inf' is kept as infinity.
  f.scalar(b.sphericalise, "sphericalise", property, false);
  f.scalar(b.spherical_radius, "sphericalradius", property, false);
  f.scalar(b.spherical_mass, "sphericalmass", property, false);
  f.scalar(b.max_ang_vel_x, "maxAngVelX", property, false);
  f.scalar(b.max_ang_vel_y, "maxAngVelY", property, false);
  f.scalar(b.max_ang_vel_z, "maxAngVelZ", property, false);
  f.scalar(b.max_lin_speed, "maxLinSpeed", property, false);
  f.vector(b.ang_damping, "angDamping", vector, false);
  f.scalar(b.lin_damping, "linDamping", property, false);
  f.vector(b.forward_air_res, "forwardAirRes", vector, false);
  f.vector(b.backward_air_res, "backwardAirRes", vector, false);
  f.scalar(b.linear_stationary, "linearStationary", property, false);
  f.scalar(b.angular_stationary, "angularStationary", property, false);
  f.scalar(b.wake_up_force, "wakeUpForce", property, false);
  f.scalar(b.wake_up_torque, "wakeUpTorque", property, false);
  f.scalar(b.turn_off_time, "turnOffTime", property, false);
  f.scalar(b.gravity_scale, "gravityScale", property, false);
  return f.result(b);
}

std::expected<Behaviour, Error> Properties::behaviour(std::string_view id) const {
  const auto found = behaviours.find(id);
  if (found == behaviours.end()) return fail("unresolved behaviour properties");
  const auto impulse = find(found->second, "impulse");
  const auto explosion = find(found->second, "explosion");
  const auto impulse_value = impulse ? number(*impulse) : std::nullopt;
  const auto explosion_value = explosion ? number(*explosion) : std::nullopt;
  // The presence tests come first, so neither optional is dereferenced while empty. Writing !(x >=
  // 0) also catches NaN, which a plain x < 0 would let through; an infinite impulse is accepted,
  // an infinite explosion is not.
  if (!impulse_value || !explosion_value || !(*impulse_value >= 0.0f) || !std::isfinite(*explosion_value)) {
    return fail("invalid behaviour properties");
  }
  return Behaviour{*impulse_value, *explosion_value};
}

std::expected<Constraint, Error> Properties::constraint(std::string_view id) const {
  const auto found = constraints.find(id);
  if (found == constraints.end()) return fail("unresolved constraint properties");
  Fields f(found->second);
  Constraint c;
  constexpr std::string_view vector = "invalid constraint vector";
  constexpr std::string_view property = "invalid constraint property";
  // Unlike a body's fields, the required numbers of a constraint must be finite: "0 inf 0" is
  // refused.
  f.vector(c.linear_limit_aabb_min, "linearLimitAABBMin", vector, true);
  f.vector(c.linear_limit_aabb_max, "linearLimitAABBMax", vector, true);
  f.vector(c.linear_spring_aabb_min, "linearSpringAABBMin", vector, true);
  f.vector(c.linear_spring_aabb_max, "linearSpringAABBMax", vector, true);
  f.vector(c.linear_spring_k, "linearSpringK", vector, true);
  f.vector(c.linear_spring_s, "linearSpringS", vector, true);
  f.vector(c.linear_rotation, "linearRotation", vector, true);
  f.vector(c.angular_rotation0, "angularRotation0", vector, true);
  f.vector(c.angular_rotation1, "angularRotation1", vector, true);

  // Compared exactly, without trimming or case folding. A missing or unknown word, such as "Cone",
  // quietly becomes `none` and is not an error.
  const auto rotation = find(found->second, "rotationType");
  c.rotation_type = rotation == "plane" ? RotationType::plane
                    : rotation == "cone" ? RotationType::cone
                                         : RotationType::none;
  c.twist_circular = find(found->second, "twistType") == "circle";

  f.scalar(c.rotation_limit_angle, "rotationLimitAngle", property, true);
  f.scalar(c.rotation_spring_angle, "rotationSpringAngle", property, true);
  f.scalar(c.rotation_spring_k, "rotationSpringK", property, true);
  f.scalar(c.rotation_spring_s, "rotationSpringS", property, true);
  f.scalar(c.rotation_tan_spring_s, "rotationTanSpringS", property, true);
  f.scalar(c.twist_limit_angle, "twistLimitAngle", property, true);
  f.scalar(c.twist_spring_angle, "twistSpringAngle", property, true);
  f.scalar(c.twist_spring_k, "twistSpringK", property, true);
  f.scalar(c.twist_spring_s, "twistSpringS", property, true);
  // From here on attributes may be absent and take defaults; a value that is present must still be
  // well formed.
  f.impulse(c.break_linear_impulse, "breakLinearImpulse", property);
  f.impulse(c.break_angular_impulse, "breakAngularImpulse", property);
  f.optional_scalar(c.hard_rotational_friction, "hardRotationalFriction", property, 0.0f);
  f.optional_scalar(c.soft_rotational_friction, "softRotationalFriction", property, 0.0f);
  f.optional_scalar(c.soft_impulse_factor, "softImpulseFactor", property, 0.0f);
  f.flag(c.break_if_ang_extent_hit, "breakIfAngExtentHit", property);
  f.id(c.uproot_props, "uprootProps", property);
  f.flag(c.dont_collide_with_any, "dontCollideWithAny", property);
  f.flag(c.dont_collide_with_fixed_objects, "dontCollideWithFixedObjects", property);
  f.flag(c.specific_post_collision, "specificPostCollision", property);
  f.id(c.body_override, "bodyOverride", property);
  f.integer(c.body_override_priority, "bodyOverridePriority", property, -1);
  // Moved because the record owns strings; after this call `c` must not be used.
  return f.result(std::move(c));
}

}  // namespace quor_formats::physparams
