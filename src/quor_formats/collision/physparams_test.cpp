/*
 * Runs small in-memory XML documents through the reader and compares the typed records, or the
 * exact error, with what is expected. A shared builder supplies a valid document with the three
 * required kinds, and most tests slip further templates into its root, so that a failure comes
 * from the added text alone. Errors from reading carry a byte offset, while errors from the
 * accessors carry 0. The accessor tests first require the read to succeed, which shows that bad
 * values are found only on access.
 */
#include "quor_formats/collision/physparams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quor_formats::physparams {
namespace {

// Only a view: the text behind it must outlive the span, so results that point into it, such as
// those of reference(), must not outlast the text.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Holds each attribute that body() requires, so removing or changing one of them tests just that
// field. The 'inf' mass and the '0.5f' damping cover the special forms of a number.
constexpr std::string_view body_attributes =
    "sphericalise='0' sphericalradius='1' sphericalmass='inf' maxAngVelX='2' maxAngVelY='3' maxAngVelZ='4' "
    "maxLinSpeed='50' angDamping='0.1 0.2 0.3' linDamping='0.5f' forwardAirRes='1 1 1' backwardAirRes='2 2 2' "
    "linearStationary='0.01' angularStationary='0.02' wakeUpForce='10' wakeUpTorque='11' turnOffTime='3' "
    "gravityScale='1'";

// A file with one template of each required kind, and `extra` inside the root.
std::string file(std::string_view extra = "") {
  std::string text = "<?xml version='1.0'?>\n<PHYSICS>\n";
  text += "  <TEMPLATESHAPEPROPS id='cone' material='PLAS' massSource='d2.5'/>\n";
  // The body sits one level deeper and has a separate end tag, so the reader meets both a nested
  // template and a plain start tag; the other templates close themselves.
  text += "  <GROUP><TEMPLATERIGIDBODYPROPS id='cone' ";
  text += body_attributes;
  text += "></TEMPLATERIGIDBODYPROPS></GROUP>\n";
  text += "  <TEMPLATEBEHAVIOURPROPS id='breakable' impulse='100' explosion='-1.5'/>\n";
  text += extra;
  text += "</PHYSICS>\n";
  return text;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the test goes on with empty maps, so lookups with at() would then throw.
Properties read_ok(const std::string& text) {
  auto properties = Properties::read(bytes(text));
  EXPECT_TRUE(properties.has_value()) << properties.error().text();
  return properties.value_or(Properties{});
}

TEST(PhysicsProperties, CollectsTemplatesOfEachKindByIdAtAnyDepth) {
  const Properties p = read_ok(file());
  ASSERT_EQ(p.shapes.size(), 1u);
  ASSERT_EQ(p.bodies.size(), 1u);
  ASSERT_EQ(p.behaviours.size(), 1u);
  EXPECT_TRUE(p.constraints.empty());
  // The id is the map key and also remains among the attributes.
  EXPECT_EQ(p.shapes.at("cone").at("id"), "cone");
  EXPECT_EQ(p.shapes.at("cone").at("massSource"), "d2.5");
  // A file without constraints is read without error; the absence shows only when one is asked
  // for.
  EXPECT_EQ(p.constraint("cone").error(), (Error{0, "unresolved constraint properties"}));
}

TEST(PhysicsProperties, KeepsValuesByteForByte) {
  const Properties p = read_ok(file("<TEMPLATESHAPEPROPS id='x&amp;y' material=' AB ' massSource='1'/>"));
  // The entity is not decoded, so the key holds the five characters of "&amp;" as written.
  EXPECT_EQ(p.shapes.count("x&amp;y"), 1u);
  EXPECT_EQ(p.shapes.at("x&amp;y").at("material"), " AB ");
}

TEST(PhysicsProperties, RefusesBadTemplatesAtTheTagsEnd) {
  const std::string prefix = file();
  const std::string_view tail = "</PHYSICS>\n";
  // Cuts the root's end tag off, so that a bad template can be put in as the last child and its
  // offset computed from the lengths.
  const std::string head = prefix.substr(0, prefix.size() - tail.size());
  // The first case clashes with the shape 'cone' that file() already holds. A repeated attribute
  // is reported as an attribute error, not as a duplicate template. In the last two, 0xff can
  // occur nowhere in UTF-8, and 0xc3 lacks the byte that must follow it.
  const struct {
    std::string tag;
    std::string_view message;
  } cases[] = {
      {"<TEMPLATESHAPEPROPS id='cone' material='META' massSource='1'/>", "duplicate physics property"},
      {"<TEMPLATESHAPEPROPS material='META' massSource='1'/>", "physics property without ID"},
      {"<TEMPLATESHAPEPROPS id='a' id='b'/>", "invalid physics property attribute"},
      {"<TEMPLATESHAPEPROPS id='a' material/>", "invalid physics property attribute"},
      {"<TEMPLATEBEHAVIOURPROPS id='a' n\xff='1'/>", "non-UTF-8 physics property name"},
      {"<TEMPLATECONSTRAINTPROPS id='a' n='\xc3'/>", "non-UTF-8 physics property value"},
  };
  for (const auto& c : cases) {
    const std::string text = head + c.tag + std::string(tail);
    const auto result = Properties::read(bytes(text));
    ASSERT_FALSE(result.has_value()) << c.tag;
    // Expects the offset of the byte just after the tag's '>', whichever attribute was at fault.
    EXPECT_EQ(result.error(), (Error{head.size() + c.tag.size(), c.message})) << c.tag;
  }

  // The same id in two kinds is fine.
  const Properties p = read_ok(file("<TEMPLATEBEHAVIOURPROPS id='cone' impulse='0' explosion='0'/>"));
  // Two behaviours: 'breakable' from file() and the added 'cone', which does not collide with the
  // shape or body of that name.
  EXPECT_EQ(p.behaviours.size(), 2u);
}

TEST(PhysicsProperties, RefusesMalformedOrIncompleteFiles) {
  std::string text = file();
  // Leaves "</PHYSI" at the end. The templates before it are complete, so the error must come from
  // the XML and not from the check for missing kinds.
  text.resize(text.size() - 4);  // cuts the root's end tag
  const auto cut = Properties::read(bytes(text));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "invalid physics properties XML");

  // The template itself is well formed; the wrong end tag after it still fails the whole file, at
  // the offset where that tag begins.
  const std::string mismatched = "<A><TEMPLATESHAPEPROPS id='s' material='ABCD' massSource='1'/></B>";
  EXPECT_EQ(Properties::read(bytes(mismatched)).error(), (Error{mismatched.find("</B>"), "invalid physics properties XML"}));

  // The shape and the body carry nothing but an id, yet the one complaint is the missing
  // behaviour: reading does not look for the attributes that the accessors need.
  const std::string no_behaviour =
      "<A><TEMPLATESHAPEPROPS id='s'/><TEMPLATERIGIDBODYPROPS id='b'/></A>";
  EXPECT_EQ(Properties::read(bytes(no_behaviour)).error(), (Error{0, "incomplete physics properties"}));
  // Empty input is no XML error here: the reader reaches the end at once and the missing kinds are
  // reported.
  EXPECT_EQ(Properties::read(bytes("")).error(), (Error{0, "incomplete physics properties"}));

  // One byte above the bound is enough. The size is tested before parsing, so the content does not
  // matter.
  const std::vector<std::uint8_t> huge(max_file_bytes + 1, ' ');
  EXPECT_EQ(Properties::read(huge).error(), (Error{0, "physics properties exceed bound"}));
}

TEST(PhysicsProperties, ShapeMassSources) {
  // An empty `expected` marks a refusal. "d inf" shows that white space after the 'd' is trimmed,
  // "dnan" that NaN fails the test for a value above zero, and "d" that the letter alone is not
  // enough.
  const struct {
    std::string source;
    std::optional<std::pair<MassSource, float>> expected;
  } cases[] = {
      {"d2.5", std::pair{MassSource::density, 2.5f}},
      {"800", std::pair{MassSource::mass, 800.0f}},
      {"d inf", std::pair{MassSource::density, std::numeric_limits<float>::infinity()}},
      {"d0", std::nullopt},
      {"-3", std::nullopt},
      {"dnan", std::nullopt},
      {"d", std::nullopt},
      {"heavy", std::nullopt},
  };
  for (const auto& c : cases) {
    // The read must succeed even for the bad sources, since the mass is still plain text at that
    // point.
    const Properties p = read_ok(file("<TEMPLATESHAPEPROPS id='m' material='ROCK' massSource='" + c.source + "'/>"));
    const auto shape = p.shape("m");
    if (c.expected) {
      ASSERT_TRUE(shape.has_value()) << c.source;
      EXPECT_EQ(shape->mass_source_kind, c.expected->first) << c.source;
      EXPECT_EQ(shape->mass_source, c.expected->second) << c.source;
      EXPECT_EQ(shape->material, (std::array<std::uint8_t, 4>{'R', 'O', 'C', 'K'}));
    } else {
      EXPECT_EQ(shape.error(), (Error{0, "invalid shape mass source"})) << c.source;
    }
  }
  const Properties p = read_ok(file("<TEMPLATESHAPEPROPS id='a' material='ROCKS' massSource='1'/>"
                                    "<TEMPLATESHAPEPROPS id='b' material='ROCK'/>"));
  // "ROCKS" has five bytes where exactly four are needed. The material is checked before the mass
  // source, so 'b' needs a good material to reach the second error.
  EXPECT_EQ(p.shape("a").error(), (Error{0, "invalid shape material"}));
  EXPECT_EQ(p.shape("b").error(), (Error{0, "shape without mass source"}));
  EXPECT_EQ(p.shape("c").error(), (Error{0, "unresolved shape properties"}));
}

TEST(PhysicsProperties, RigidBodyTakesEveryFieldWithoutAFinitenessTest) {
  const Properties p = read_ok(file());
  const auto body = p.body("cone");
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_TRUE(std::isinf(body->spherical_mass));
  EXPECT_EQ(body->ang_damping, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(body->lin_damping, 0.5f);
  EXPECT_EQ(body->backward_air_res, (std::array<float, 3>{2, 2, 2}));
  EXPECT_EQ(body->gravity_scale, 1.0f);

  std::string attributes(body_attributes);
  // Builds a second body that differs in one place. `from` must occur in the attributes: otherwise
  // find gives npos and replace throws.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string copy = attributes;
    copy.replace(copy.find(from), from.size(), to);
    return read_ok(file("<TEMPLATERIGIDBODYPROPS id='b' " + copy + "/>")).body("b");
  };
  // Leaving a required attribute out gives the same error as an unreadable number.
  EXPECT_EQ(replaced("gravityScale='1'", "").error(), (Error{0, "invalid rigid-body property"}));
  // Two numbers where three are needed.
  EXPECT_EQ(replaced("angDamping='0.1 0.2 0.3'", "angDamping='0.1 0.2'").error(),
            (Error{0, "invalid rigid-body vector"}));
  // The first failing field in record order decides.
  EXPECT_EQ(replaced("maxLinSpeed='50' angDamping='0.1 0.2 0.3'", "maxLinSpeed='x' angDamping='1'").error(),
            (Error{0, "invalid rigid-body property"}));
  EXPECT_EQ(p.body("x").error(), (Error{0, "unresolved rigid-body properties"}));
}

TEST(PhysicsProperties, Behaviour) {
  // Each added template but 'big' breaks one rule: a negative impulse, a NaN impulse, an infinite
  // explosion, and an explosion left out.
  const Properties p = read_ok(file(
      "<TEMPLATEBEHAVIOURPROPS id='neg' impulse='-1' explosion='0'/>"
      "<TEMPLATEBEHAVIOURPROPS id='nan' impulse='nan' explosion='0'/>"
      "<TEMPLATEBEHAVIOURPROPS id='inf' impulse='1' explosion='-inf'/>"
      "<TEMPLATEBEHAVIOURPROPS id='big' impulse='+inf' explosion='2'/>"
      "<TEMPLATEBEHAVIOURPROPS id='half' impulse='1'/>"));
  const auto breakable = p.behaviour("breakable");
  ASSERT_TRUE(breakable.has_value());
  EXPECT_EQ(breakable->impulse, 100.0f);
  EXPECT_EQ(breakable->explosion, -1.5f);
  // Infinity passes because the impulse need only be zero or more.
  EXPECT_TRUE(std::isinf(p.behaviour("big")->impulse));
  for (const char* id : {"neg", "nan", "inf", "half"}) {
    EXPECT_EQ(p.behaviour(id).error(), (Error{0, "invalid behaviour properties"})) << id;
  }
  EXPECT_EQ(p.behaviour("none").error(), (Error{0, "unresolved behaviour properties"}));
}

// Holds the attributes a constraint requires plus the two type words, and none of those with
// defaults. The stray "x" in linearSpringK is there on purpose, to be skipped by the vector rule.
constexpr std::string_view constraint_attributes =
    "linearLimitAABBMin='0 0 0' linearLimitAABBMax='1 1 1' linearSpringAABBMin='0 0 0' "
    "linearSpringAABBMax='1 1 1' linearSpringK='1 2 x 3' linearSpringS='0 0 0' linearRotation='0 0 0 1' "
    "angularRotation0='0 0 0 1' angularRotation1='0 0 0 1' rotationType='cone' twistType='circle' "
    "rotationLimitAngle='1' rotationSpringAngle='0' rotationSpringK='0' rotationSpringS='0' "
    "rotationTanSpringS='0' twistLimitAngle='0.5' twistSpringAngle='0' twistSpringK='0' twistSpringS='0'";

// Builds a file with one constraint and returns its record. `extra` adds optional attributes, and
// the other two arguments swap one piece of the base text, which must occur there.
std::expected<Constraint, Error> constraint(std::string_view extra, std::string_view replace_from = "",
                                            std::string_view replace_to = "") {
  std::string attributes(constraint_attributes);
  if (!replace_from.empty()) attributes.replace(attributes.find(replace_from), replace_from.size(), replace_to);
  const std::string text = file("<TEMPLATECONSTRAINTPROPS id='c' " + attributes + " " + std::string(extra) + "/>");
  // The Properties object is a temporary that ends with this statement; the record stays valid
  // because it owns its strings.
  return read_ok(text).constraint("c");
}

TEST(PhysicsProperties, ConstraintDefaultsAndForms) {
  const auto c = constraint("");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->linear_spring_k, (std::array<float, 3>{1, 2, 3}));  // "x" is passed over
  EXPECT_EQ(c->rotation_type, RotationType::cone);
  EXPECT_TRUE(c->twist_circular);
  EXPECT_EQ(c->twist_limit_angle, 0.5f);
  // With no break impulse given, the limit is the largest finite float and not infinity.
  EXPECT_EQ(c->break_linear_impulse, 3.4028235e38f);
  EXPECT_EQ(c->break_angular_impulse, 3.4028235e38f);
  EXPECT_EQ(c->hard_rotational_friction, 0.0f);
  EXPECT_FALSE(c->break_if_ang_extent_hit);
  EXPECT_FALSE(c->uproot_props.has_value());
  EXPECT_FALSE(c->body_override.has_value());
  EXPECT_EQ(c->body_override_priority, -1);

  // Covers the looser spellings: white space around "+inf", "1" and "+12", an 'f' suffix, and
  // several '#' in one reference. The swap changes only the case of the rotation type.
  const auto d = constraint(
      "breakLinearImpulse=' +inf ' breakAngularImpulse='-inf' softImpulseFactor='0.25f' "
      "breakIfAngExtentHit=' 1' uprootProps='props.xml#Bin7' dontCollideWithAny='0' "
      "specificPostCollision='1' bodyOverride='a#b#c' bodyOverridePriority=' +12 '",
      "rotationType='cone'", "rotationType='Cone'");
  ASSERT_TRUE(d.has_value()) << d.error().text();
  // "Cone" is not "cone", so the type falls back to none and the record is still produced.
  EXPECT_EQ(d->rotation_type, RotationType::none);
  EXPECT_EQ(d->break_linear_impulse, 3.4028235e38f);
  // "-inf" keeps its sign and becomes the most negative finite float.
  EXPECT_EQ(d->break_angular_impulse, -3.4028235e38f);
  EXPECT_EQ(d->soft_impulse_factor, 0.25f);
  EXPECT_TRUE(d->break_if_ang_extent_hit);
  EXPECT_EQ(d->uproot_props, "Bin7");
  EXPECT_TRUE(d->specific_post_collision);
  EXPECT_EQ(d->body_override, "c");
  EXPECT_EQ(d->body_override_priority, 12);
}

TEST(PhysicsProperties, ConstraintRefusals) {
  const Error vector{0, "invalid constraint vector"};
  const Error property{0, "invalid constraint property"};
  // `extra` adds an attribute, `from` and `to` change a required one. 2147483648 is one more than
  // a 32-bit signed integer can hold, and 1e39 is beyond the float range, so it reads as infinity
  // and is refused.
  const struct {
    std::string_view extra, from, to;
    Error error;
  } cases[] = {
      {"", "linearSpringK='1 2 x 3'", "linearSpringK='1 2 3 4'", vector},
      {"", "linearSpringS='0 0 0'", "linearSpringS='0 inf 0'", vector},
      {"", "linearRotation='0 0 0 1'", "linearRotation='0 0 1'", vector},
      {"", "twistSpringK='0'", "twistSpringK='inf'", property},
      {"", "twistSpringK='0'", "", property},
      {"breakLinearImpulse='inf'", "", "", property},
      {"breakAngularImpulse='1e39'", "", "", property},
      {"hardRotationalFriction='nan'", "", "", property},
      {"dontCollideWithFixedObjects='true'", "", "", property},
      {"uprootProps='Bin7'", "", "", property},
      {"bodyOverride='props#'", "", "", property},
      {"bodyOverridePriority='1.0'", "", "", property},
      {"bodyOverridePriority='2147483648'", "", "", property},
  };
  for (const auto& c : cases) {
    const auto result = constraint(c.extra, c.from, c.to);
    ASSERT_FALSE(result.has_value()) << c.extra << c.to;
    // Comparing the whole error also tells a vector failure from a failure of a single value.
    EXPECT_EQ(result.error(), c.error) << c.extra << c.to;
  }
}

TEST(PhysicsProperties, ReferencesAndNumbers) {
  EXPECT_EQ(reference(bytes("a#b#c")), "c");
  EXPECT_EQ(reference(bytes("props.xml#Bin7")), "Bin7");
  EXPECT_EQ(reference(bytes("abc")), std::nullopt);
  EXPECT_EQ(reference(bytes("abc#")), std::nullopt);
  // Here the bad byte is in the id itself; the '#' before it does not help, as the whole text must
  // be UTF-8.
  EXPECT_EQ(reference(bytes("a#\xff")), std::nullopt);

  for (const char* text : {"0.5f", "0.5", " 0.5", "\t0.5\n", "5e-1"}) EXPECT_EQ(number(text), 0.5f) << text;
  EXPECT_EQ(number("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(number("+inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(number("-inf"), -std::numeric_limits<float>::infinity());
  // Overflow is not a parse failure: it gives infinity, and the finiteness tests of the callers
  // decide.
  EXPECT_EQ(number("1e39"), std::numeric_limits<float>::infinity());
  // NaN is not equal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(*number("nan")));
  // The "f" is empty once its suffix is gone, "0.5ff" loses only one 'f', "0x1" is not read as
  // hexadecimal, and "1 2" keeps its inner space, since trimming touches only the ends.
  for (const char* text : {"", " ", "f", "0.5ff", "0x1", "1 2"}) EXPECT_EQ(number(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quor_formats::physparams
