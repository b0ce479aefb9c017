/*
 * Turns particle data into plain records by two routes. For binary XML, the flat element list is
 * scanned for systems and emitters, and the elements below each one are walked to fill in its
 * births or fields; a similar scan pairs surface materials with particle names. For text XML, a
 * loop over reader events keeps the open tags and one unfinished record, which is stored when its
 * PARTICLE closes. Floating-point values go through one function that refuses what is not finite,
 * and the first error ends the whole read, so no partial result is returned.
 */
#include "quor_formats/scene/kickup.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::kickup {
namespace {

using binxml::Document;
using binxml::Element;

// Every element below `index` (not itself), depth first in document order. The documents come
// from binxml::read, whose child ranges lie inside the element list and form a tree; a range
// outside it is passed over rather than followed.
template <class Visit>
Result<void> each_descendant(const Document& document, std::size_t index, Visit visit) {
  // An explicit stack takes the place of recursion, so deep nesting does not use up the call
  // stack. Nothing marks visited elements: the walk ends because the ranges form a tree.
  std::vector<std::size_t> pending;
  const auto push_children = [&](std::size_t parent) {
    const binxml::Children& children = document.elements[parent].children;
    // Subtracting after the first test cannot wrap, whereas first + count could. With 10 elements,
    // first 8 and count 3, 3 is more than the 2 left and the range is skipped.
    if (children.first > document.elements.size() || children.count > document.elements.size() - children.first) return;
    // Children go on in reverse so that the first is taken off first. For A with child a, followed
    // by B, the stack holds B, A and the visits run A, a, B.
    for (std::size_t k = children.count; k-- > 0;) pending.push_back(children.first + k);
  };
  push_children(index);
  while (!pending.empty()) {
    const std::size_t at = pending.back();
    pending.pop_back();
    QUOR_TRY(visit(document.elements[at]));
    push_children(at);
  }
  return {};
}

// A number attribute, or its default when absent.
Result<float> scalar(const Element& element, std::string_view name, float absent) {
  const auto text = element.attribute(name);
  // Only a missing attribute gives the default. One that is present but not a finite number is an
  // error.
  if (!text) return absent;
  return number(*text, 0);
}

// A count attribute: the number truncated toward zero, saturating (negative values give 0).
Result<std::uint32_t> whole(const Element& element, std::string_view name, std::uint32_t absent) {
  const auto text = element.attribute(name);
  if (!text) return absent;
  QUOR_TRY(const float value, number(*text, 0));
  // "3.9" gives 3 and "-2" gives 0. NaN cannot reach the cast because number() refuses it.
  return quor_base::saturating_cast<std::uint32_t>(value);
}

Result<std::vector<float>> weights(std::string_view text) {
  std::vector<float> out;
  for (const std::string_view piece : quor_base::unicode::split_ascii(text)) {
    // One bad piece fails the whole list. The sum is not looked at here: read_emitter checks and
    // scales it once all elements are applied.
    QUOR_TRY(const float value, number(piece, 0));
    out.push_back(value);
  }
  return out;
}

Result<Birth> read_birth(const Element& element) {
  Birth birth;
  // The id is read as a number and then truncated, so "2.7" refers to emitter 2 and a missing one
  // to emitter 0. An emitter's own id is stricter and has to be an integer.
  QUOR_TRY(const float id, scalar(element, "emitterID", 0.0f));
  birth.emitter_id = quor_base::saturating_cast<std::uint32_t>(id);
  QUOR_TRY(birth.rel_position, floats(element.attributes, "relPosition", {}));
  QUOR_TRY(birth.rel_orientation, floats(element.attributes, "relOrientation", {}));
  return birth;
}

Result<System> read_system(const Document& document, std::size_t index) {
  System system;
  system.name = std::string(document.elements[index].attribute("name").value_or(std::string_view{}));
  // Births are found at any depth, not only among direct children. Those of a System nested in
  // another are therefore listed in both, since read_systems reads the inner one as well.
  QUOR_TRY(each_descendant(document, index, [&](const Element& element) -> Result<void> {
    if (element.name != "birth") return {};
    QUOR_TRY(Birth birth, read_birth(element));
    system.births.push_back(birth);
    return {};
  }));
  // Ids 5, 2, 5 become 2, 5, 5 with the two 5s still in document order, which a plain sort would
  // not guarantee.
  std::stable_sort(system.births.begin(), system.births.end(),
                   [](const Birth& a, const Birth& b) { return a.emitter_id < b.emitter_id; });
  return system;
}

// One element inside an emitter: the fields it gives. A present element resets what it lacks to
// the default, except where noted.
Result<void> apply(Emitter& e, const Element& element) {
  // Called once for each element below the emitter in document order, so a later element overrides
  // what an earlier one set. Element names without a branch are ignored.
  const std::string_view name = element.name;
  const auto text = [&](std::string_view attribute) {
    return std::string(element.attribute(attribute).value_or(std::string_view{}));
  };
  if (name == "model") {
    e.particle_type = text("particleType");
  } else if (name == "material") {
    // Without a textureName the texture found so far stays, whereas a materialtexture without a
    // filename clears it.
    if (const auto texture = element.attribute("textureName")) e.texture = std::string(*texture);
  } else if (name == "materialtexture") {
    e.texture = text("filename");
    QUOR_TRY(e.frames, whole(element, "numFrames", 1));
    QUOR_TRY(e.width_in_blocks, whole(element, "widthInBlocks", 1));
    QUOR_TRY(e.height_in_blocks, whole(element, "heightInBlocks", 1));
  } else if (name == "properties") {
    if (const auto frequencies = element.attribute("frequencies")) {
      // The new list replaces the default single weight as a whole. Without the attribute, the
      // weights already held stay.
      QUOR_TRY(e.frame_weights, weights(*frequencies));
    }
  } else if (name == "colour") {
    QUOR_TRY(e.colour_start, floats(element.attributes, "start", {1.0f, 1.0f, 1.0f}));
    QUOR_TRY(e.colour_end, floats(element.attributes, "end", {1.0f, 1.0f, 1.0f}));
  } else if (name == "life") {
    QUOR_TRY(e.life, scalar(element, "life", 1.0f));
    QUOR_TRY(e.life_variance, scalar(element, "variance", 0.0f));
  } else if (name == "spin") {
    QUOR_TRY(e.initial_rotation, scalar(element, "initialRotation", 0.0f));
    QUOR_TRY(e.rotation_variance, scalar(element, "variance", 0.0f));
  } else if (name == "spawn") {
    QUOR_TRY(e.spawn_rate, scalar(element, "rate", 0.0f));
  } else if (name == "speed") {
    QUOR_TRY(e.speed, scalar(element, "speed", 0.0f));
    QUOR_TRY(e.speed_variation, scalar(element, "variation", 0.0f));
    QUOR_TRY(e.divergence, scalar(element, "divergence", 0.0f));
    // Only the exact text "true" counts; a missing attribute compares unequal. In that case the
    // inherit amount keeps its earlier value, unlike the other speed fields.
    if (element.attribute("inheritemitter") == "true") {
      QUOR_TRY(e.inherit_amount, scalar(element, "inheritamount", 0.0f));
    }
  } else if (name == "scale") {
    QUOR_TRY(e.growth, scalar(element, "growthPercentage", 1.0f));
  } else if (name == "alpha") {
    QUOR_TRY(e.alpha_start, scalar(element, "start", 1.0f));
    QUOR_TRY(e.alpha_middle, scalar(element, "middle", 1.0f));
    QUOR_TRY(e.alpha_end, scalar(element, "end", 1.0f));
    QUOR_TRY(e.alpha_in_time, scalar(element, "inTime", 0.0f));
    QUOR_TRY(e.alpha_out_time, scalar(element, "outTime", 0.0f));
  } else if (name == "agescale") {
    QUOR_TRY(e.initial_width, scalar(element, "initialWidth", 1.0f));
    QUOR_TRY(e.final_width, scalar(element, "finalWidth", 1.0f));
    QUOR_TRY(e.scale_variance, scalar(element, "scaleVariance", 1.0f));
    // A missing scaleType is looked up as empty text and gives ScaleType::none, as an unknown word
    // does.
    e.scale_type = scale_type(element.attribute("scaleType").value_or(std::string_view{}));
  } else if (name == "physics") {
    e.collision_detection = element.attribute("collisiondetection") == "true";
    QUOR_TRY(e.bounce, scalar(element, "bounce", 0.0f));
  } else if (name == "force") {
    // Gravity and drag come as separate force elements, so each sets only its own fields. Other
    // types, or none, change nothing.
    const auto type = element.attribute("type");
    if (type == "gravity") {
      QUOR_TRY(e.gravity_influence, scalar(element, "influence", 0.0f));
    } else if (type == "drag") {
      QUOR_TRY(e.drag_influence, scalar(element, "influence", 0.0f));
      QUOR_TRY(e.drag_range, scalar(element, "rangeX", 0.0f));
    }
  }
  return {};
}

Result<Emitter> read_emitter(const Document& document, std::size_t index) {
  const Element& element = document.elements[index];
  Emitter e;
  const auto id = element.attribute("id");
  if (!id) return fail(0, "emitter without id");
  // A missing id and one that is not an unsigned 32-bit integer give the same error.
  const auto parsed = quor_base::parse::integer<std::uint32_t>(*id);
  if (!parsed) return fail(0, "emitter without id");
  e.id = *parsed;
  e.name = std::string(element.attribute("name").value_or(std::string_view{}));
  QUOR_TRY(each_descendant(document, index, [&](const Element& inner) { return apply(e, inner); }));

  // Done after the walk, because the frequencies can stand anywhere below the emitter. Without
  // them the default weight of 1 passes unchanged.
  float sum = 0.0f;
  for (const float w : e.frame_weights) sum += w;
  // The division below needs a positive sum, so an empty list and a zero or negative total are
  // refused. Weights 1, 1, 2 become 0.25, 0.25, 0.5.
  if (e.frame_weights.empty() || !(sum > 0.0f)) return fail(0, "emitter frame weights sum to zero");
  for (float& w : e.frame_weights) w /= sum;
  return e;
}

// The state of the walk over particleMaterials.xml.
struct Materials {
  // These are views, not copies, so the text they point into has to outlive the walk.
  std::vector<std::string_view> open;  // names of the open elements, innermost last
  // Set by each PARTICLE tag, and empty when that tag has no name.
  std::optional<std::string> particle;
  // The record started by a dry effect. It moves to the finished list when the enclosing PARTICLE
  // closes.
  std::optional<Kickup> current;
  std::vector<Kickup> finished;

  // Whether a tag would be directly inside "dry" inside "kickup".
  bool in_dry_kickup() const { return open.size() >= 2 && open.back() == "dry" && open[open.size() - 2] == "kickup"; }
};

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string_view> find(const Attributes& attributes, std::string_view name) {
  // The first attribute of that name wins if it is repeated.
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Result<void> number_into(float& field, const Attributes& attributes, std::string_view name, std::uint64_t at) {
  // A missing attribute leaves the field as it was, so the defaults of Kickup remain; scalar()
  // instead writes its default.
  if (const auto text = find(attributes, name)) {
    QUOR_TRY(field, number(*text, at));
  }
  return {};
}

Result<void> tag(Materials& walk, const xml::Event& event) {
  // Attributes are collected and checked before the tag's name is looked at, so a malformed or
  // non-UTF-8 value fails the read even on a tag that is otherwise ignored.
  Attributes attributes;
  auto reader = event.attributes();
  while (auto attribute = reader.next()) {
    if (!*attribute) return fail(event.offset, "malformed particle materials attribute");
    if (!quor_base::utf8::valid((*attribute)->value)) {
      return fail(event.offset, "non-UTF-8 particle materials attribute");
    }
    attributes.emplace_back((*attribute)->name, (*attribute)->value);
  }
  const std::uint64_t at = event.offset;
  if (event.name == "PARTICLE") {
    const auto name = find(attributes, "name");
    // An unnamed PARTICLE clears the name, so its effect cannot be credited to the one before. It
    // becomes an error only if a dry effect follows.
    walk.particle = name ? std::optional<std::string>(*name) : std::nullopt;
  } else if (event.name == "effect" && walk.in_dry_kickup()) {
    if (!walk.particle) return fail(at, "kick-up outside a named PARTICLE");
    Kickup record;
    record.particle = *walk.particle;
    record.effect = std::string(find(attributes, "name").value_or("none"));
    if (const auto ai = find(attributes, "AIName")) record.ai_name = std::string(*ai);
    // A second dry effect in the same PARTICLE replaces the first, together with its multipliers
    // and slip.
    walk.current = std::move(record);
  } else if (event.name == "special" && walk.in_dry_kickup() && walk.current) {
    // This tag and the multipliers are siblings of the effect, directly inside "dry". They count
    // only after the effect has started a record and are ignored before it.
    QUOR_TRY(number_into(walk.current->tyre_slip, attributes, "tyreslip", at));
  } else if (event.name == "multipliers" && walk.in_dry_kickup() && walk.current) {
    Kickup& k = *walk.current;
    QUOR_TRY(number_into(k.high, attributes, "high", at));
    QUOR_TRY(number_into(k.medium, attributes, "medium", at));
    QUOR_TRY(number_into(k.low, attributes, "low", at));
    QUOR_TRY(number_into(k.static_, attributes, "static", at));
    QUOR_TRY(number_into(k.rate, attributes, "rate", at));
    QUOR_TRY(number_into(k.speed, attributes, "speed", at));
  }
  // Pushed last, so that the checks above see the parent on top and not the tag itself. An empty
  // tag has no end event to remove it and is not pushed.
  if (event.kind == xml::Kind::start) walk.open.push_back(event.name);
  return {};
}

}  // namespace

ScaleType scale_type(std::string_view text) noexcept {
  // The match is exact and case-sensitive: "Linear" gives none. An unknown word is not an error.
  if (text == "linear") return ScaleType::linear;
  if (text == "cubicAccelerate") return ScaleType::cubic_accelerate;
  if (text == "cubicDecelerate") return ScaleType::cubic_decelerate;
  if (text == "quadraticAccelerate") return ScaleType::quadratic_accelerate;
  if (text == "quadraticDecelerate") return ScaleType::quadratic_decelerate;
  return ScaleType::none;
}

Result<float> number(std::string_view text, std::uint64_t offset) {
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(text));
  // Refusing infinity and NaN here is what lets the integer casts and the weight sum work on
  // finite values only.
  if (!value || !std::isfinite(*value)) return fail(offset, "invalid kick-up number");
  return *value;
}

Result<Vec3> floats(std::span<const binxml::Attribute> attributes, std::string_view name, Vec3 absent) {
  const auto found =
      std::find_if(attributes.begin(), attributes.end(), [&](const binxml::Attribute& a) { return a.name == name; });
  if (found == attributes.end()) return absent;
  const auto pieces = quor_base::unicode::split_ascii(found->value);
  // The count is tested before the pieces are indexed. "0 1.5 -2" gives {0, 1.5, -2}, while "1 2"
  // is an error and not padded with a zero.
  if (pieces.size() != 3) return fail(0, "wrong particle vector length");
  Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    QUOR_TRY(out[k], number(pieces[k], 0));
  }
  return out;
}

Result<Systems> read_systems(const binxml::Document& document) {
  Systems out;
  // The list holds elements of every depth, so one pass finds each System and emitter without
  // descending.
  for (std::size_t index = 0; index < document.elements.size(); ++index) {
    const std::string_view name = document.elements[index].name;
    if (name == "System") {
      QUOR_TRY(System system, read_system(document, index));
      out.systems.push_back(std::move(system));
    } else if (name == "emitter") {
      QUOR_TRY(Emitter emitter, read_emitter(document, index));
      out.emitters.push_back(std::move(emitter));
    }
  }
  return out;
}

Result<std::vector<Kickup>> read_materials(Bytes bytes) {
  // The size is tested before any parsing, which also limits the work done on a bad file.
  if (bytes.size() > max_material_bytes) return fail(0, "particle materials exceed bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A record whose PARTICLE is still open at the end is dropped, not refused.
  xml::Reader reader(text, {.allow_open_at_end = true});
  Materials walk;
  for (;;) {
    // Taken before the step, because a failed step yields no event whose offset could be reported.
    const std::uint64_t at = reader.position();
    const auto event = reader.next();
    if (!event) return fail(at, "malformed particle materials XML");
    switch (event->kind) {
      case xml::Kind::start:
      case xml::Kind::empty:
        QUOR_TRY(tag(walk, *event));
        // Records are added at end tags, so the one past the limit is noticed at the next start or
        // empty tag, or at the end of the file. Exactly 4,096 records are accepted.
        if (walk.finished.size() > max_materials) return fail(event->offset, "too many kick-up materials");
        break;
      case xml::Kind::end: {
        // The name has to be read before the pop removes it. The guard covers an end tag that
        // arrives with nothing open.
        const bool particle = !walk.open.empty() && walk.open.back() == "PARTICLE";
        if (!walk.open.empty()) walk.open.pop_back();
        // A PARTICLE without a dry effect has no current record and adds nothing. The reset keeps
        // the finished record from being added again or changed by later tags.
        if (particle && walk.current) {
          walk.finished.push_back(std::move(*walk.current));
          walk.current.reset();
        }
        break;
      }
      case xml::Kind::eof:
        // The bound holds also when the record past it is the file's last.
        if (walk.finished.size() > max_materials) return fail(event->offset, "too many kick-up materials");
        return std::move(walk.finished);
      // Other kinds of event do not affect the records.
      default:
        break;
    }
  }
}

std::vector<SurfaceParticle> surface_particles(const binxml::Document& document) {
  std::vector<SurfaceParticle> out;
  for (const Element& material : document.elements) {
    if (material.name != "MATERIAL") continue;
    const auto code = material.attribute("name");
    // The copy below fills an array of exactly four bytes, so names of any other length are
    // skipped. Nothing in this function is an error: unsuitable materials are left out.
    if (!code || code->size() != 4) continue;
    const binxml::Children& children = material.children;
    // The same wrap-free range test as in each_descendant, needed because the children index the
    // element list directly.
    if (children.first > document.elements.size() || children.count > document.elements.size() - children.first) {
      continue;
    }
    for (const std::size_t child : children) {
      const Element& particle = document.elements[child];
      if (particle.name != "PARTICLE") continue;
      if (const auto name = particle.attribute("name")) {
        SurfaceParticle entry;
        std::copy(code->begin(), code->end(), entry.code.begin());
        entry.particle = std::string(*name);
        out.push_back(std::move(entry));
      }
      // Stops at the first PARTICLE child whether or not it has a name, so an unnamed one followed
      // by a named one gives no entry.
      break;
    }
  }
  return out;
}

}  // namespace quor_formats::kickup
