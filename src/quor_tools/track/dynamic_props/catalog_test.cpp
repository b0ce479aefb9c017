/*
 * Checks how the prop catalog is read, from a tiny game install that each test writes to a
 * temporary directory. A test edits templates, instances and physics properties in an Install.
 * Reading it writes the archive, the entity instances and the entity library, derives the route's
 * prop boxes from those files and passes them to Catalog::read. The tests then compare breakables,
 * pieces, joints, links, skip counts or error text with numbers that can be worked out by hand.
 * Nearly all templates are variations of one small cone, so a difference in the result points to
 * the one thing that was changed.
 */
#include "quor_tools/track/dynamic_props/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/collision/physparams_writer.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace ef = quor_fixtures::entity_files;
namespace px = quor_fixtures::physparams;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The default reference resolves to the "plastic" shape set that Install defines, so a box with
// another set needs that set added to `physics` first. Width, height and length come back in that
// order as the Box size.
ef::RigidBodyShape box(float w, float h, float l, std::string props = "physparams.xml#plastic",
                  ef::Matrix placement = ef::identity) {
  ef::RigidBodyShape s;
  s.dimensions = {{"width", w}, {"height", h}, {"length", l}};
  s.placement = placement;
  s.props = std::move(props);
  return s;
}

// A cone that breaks into one solid piece of the same size.
ef::EntityTemplate cone(std::string id = "cone") {
  // The id also names the parts made from the template: "cone" gives the anchor "cone_piece" and
  // the rigid body "cone_piece_body". Constraints and links refer to the body by that name, so a
  // template with another id needs its joints spelled to match, as in "#fence_piece_body".
  ef::EntityTemplate p;
  p.id = std::move(id);
  p.shapes = {box(0.4f, 0.6f, 0.4f)};
  p.body_props = "physparams.xml#body";
  p.impulse = "physparams.xml#break";
  p.piece_shapes = {box(0.4f, 0.6f, 0.4f)};
  p.piece_inf_mass = false;
  p.piece_props = "physparams.xml#body";
  return p;
}

ef::EntityConstraint joint(std::string body1, std::string body2, std::string props = "physparams.xml#joint") {
  return {std::move(body1), std::move(body2), std::move(props), ef::identity, false};
}

struct Install {
  quor_fixtures::TempDir root;
  route::Route route = route::Route::default_route();
  // Tests replace entries by position, [0] for the shape set and [2] for the behaviour, so new
  // sets belong at the end. The four names are the ones that box, cone and joint refer to by
  // default.
  std::vector<px::Template> physics{px::shape("plastic", "d2"), px::body("body"), px::behaviour("break"),
                                    px::constraint("joint")};
  std::vector<ef::EntityTemplate> props;
  std::vector<ef::EntityInstance> instances;
  std::optional<std::uint32_t> declared;  // the physparams entry's declared size, when not its own

  void write_files() const {
    const std::string text = px::write(physics);
    quor_fixtures::jpk::Archive archive;
    // Another entry stands first so that the properties have to be found by name and not by
    // position.
    archive.entries.push_back({"materials.xml", {1, 2, 3}, {}, {}});
    archive.entries.push_back({"physparams.xml", bytes_of(text), {}, declared});
    const auto jpk = quor_fixtures::jpk::write(archive);
    root.write("raceload.jpk", std::string(jpk.begin(), jpk.end()));
    const auto objects = quor_fixtures::pssg::write(ef::instances(instances));
    root.write(route.file("objects.ens"), std::string(objects.begin(), objects.end()));
    const auto types = quor_fixtures::pssg::write(ef::library(props));
    root.write(route.track_file("objecttypes.pssg"), std::string(types.begin(), types.end()));
  }

  // The route's own prop boxes, then the catalog over them.
  std::expected<Catalog, std::string> read() const {
    // The files are written anew on each call, so changes to the fields count up to this point,
    // while a file replaced by hand in `root` is overwritten. Tests that damage a file therefore
    // call Catalog::read themselves.
    write_files();
    const auto boxes = entity_geometry::Props::read_route(root.path(), route);
    // The prefix keeps failures of the box reader apart from those of the catalog: an expected
    // catalog message can't be met by an error raised here.
    if (!boxes) return std::unexpected("prop boxes: " + boxes.error().text());
    return Catalog::read(root.path(), route, boxes->boxes());
  }
};

Catalog read_ok(const Install& install) {
  auto catalog = install.read();
  // The streamed error is evaluated only when the expectation fails, which is also the only time
  // the result holds one. The test then goes on with an empty catalog, and the callers' ASSERT on
  // the number of breakables stops it before anything is indexed.
  EXPECT_TRUE(catalog) << catalog.error();
  return catalog.value_or(Catalog{});
}

TEST(PropCatalog, ReadsABreakableCone) {
  Install install;
  install.props = {cone()};
  install.instances = {{"cone_1", "cone", ef::translation(5, 0, 7)}};
  const Catalog catalog = read_ok(install);
  EXPECT_TRUE(catalog.skipped.empty());
  ASSERT_EQ(catalog.breakables.size(), 1u);
  const Breakable& b = catalog.breakables[0];
  EXPECT_EQ(b.name, "cone");
  EXPECT_EQ(b.entity, 0u);
  EXPECT_EQ(b.intact_boxes, (std::vector<std::uint32_t>{0}));
  // The only piece has finite mass, so no box stands for the broken state. A piece of infinite
  // mass would add one, as the fence and post bases do further down.
  EXPECT_TRUE(b.broken_boxes.empty());
  EXPECT_EQ(b.thresholds, (std::vector<std::pair<float, float>>{{100.0f, 1.5f}}));
  EXPECT_EQ(b.break_behaviour, (std::pair<float, float>{100.0f, 1.5f}));
  EXPECT_EQ(b.placement, ef::translation(5, 0, 7));
  EXPECT_TRUE(b.joints.empty());
  EXPECT_TRUE(b.links.empty());
  ASSERT_EQ(b.pieces.size(), 1u);
  EXPECT_EQ(b.renderables, (std::vector<std::string>{"cone_piece_body"}));
  EXPECT_EQ(b.deferred, (std::vector<bool>{false}));

  const PieceSpec& piece = b.pieces[0];
  EXPECT_EQ(piece.name, "props.pssg");
  EXPECT_EQ(piece.anchor, "cone_piece");
  const MassProperties expected = mass_properties(Box{{0.4f, 0.6f, 0.4f}}, 2.0f, 0.0f);
  EXPECT_EQ(piece.mass, expected.mass);
  // Worked by hand as a check on mass_properties itself: 0.4 × 0.6 × 0.4 is a volume of 0.096, and
  // the density of 2 from "d2" makes it 0.192.
  EXPECT_NEAR(piece.mass, 0.192f, 1e-6f);
  EXPECT_EQ(piece.inertia, expected.inertia);
  EXPECT_EQ(piece.pose, ef::translation(5, 0, 7));
  ASSERT_EQ(piece.shapes.size(), 1u);
  // A single shape needs no frame of its own because the piece's pose already places it. Frames
  // appear once several shapes share a piece.
  EXPECT_FALSE(piece.shapes[0].frame);
  EXPECT_FALSE(piece.shapes[0].round);
  EXPECT_EQ(piece.shapes[0].primitive, Primitive(Box{{0.4f, 0.6f, 0.4f}}));
  EXPECT_EQ(piece.settings.last, catalog_piece_last);
  EXPECT_EQ(piece.settings.body.turn_off_time, 2.0f);
  EXPECT_TRUE(std::isinf(piece.settings.body.max_lin_speed));  // clamped only when the body is made
}

TEST(PropCatalog, PhysicsArchiveErrors) {
  Install install;
  install.props = {cone()};
  install.instances = {{"cone_1", "cone"}};
  // Only the behaviour set is replaced, so the cone's "physparams.xml#break" is the one reference
  // left without a target.
  install.physics[2] = px::behaviour("other");  // no "break" behaviour
  EXPECT_EQ(install.read().error(), "at 0x0: unresolved behaviour properties");

  Install compressed;
  compressed.props = {cone()};
  compressed.instances = {{"cone_1", "cone"}};
  // A declared size that differs from the stored length is what marks the entry as compressed; the
  // stored text itself is still plain.
  compressed.declared = 1;
  EXPECT_EQ(compressed.read().error(), "raceload.jpk: compressed physparams.xml unsupported");

  // An archive without the entry, and none at all.
  Install bare;
  bare.props = {cone()};
  bare.instances = {{"cone_1", "cone"}};
  bare.write_files();
  quor_fixtures::jpk::Archive archive;
  // The longer name checks that an entry is matched by its whole name and not by its beginning.
  archive.entries.push_back({"physparams.xml.bak", {}, {}, {}});
  const auto jpk = quor_fixtures::jpk::write(archive);
  bare.root.write("raceload.jpk", std::string(jpk.begin(), jpk.end()));
  // Called directly because Install::read would put the good archive back. The box list is empty,
  // so this also shows that a bad archive is reported even when no box asks for a prop.
  EXPECT_EQ(Catalog::read(bare.root.path(), bare.route, {}).error(), "raceload.jpk: missing physparams.xml");
  std::filesystem::remove(bare.root.path() / "raceload.jpk");
  EXPECT_EQ(Catalog::read(bare.root.path(), bare.route, {}).error(), "raceload.jpk: No such file or directory");
}

TEST(PropCatalog, SkippedEntitiesAreCountedUnderTheirNames) {
  Install install;
  // This set adds sphericalise alone. The "heavy" body in JointRequestsAndBodyOverrides sets
  // sphericalmass beside it, and its prop stays a breakable.
  install.physics.push_back(px::body("round").set("sphericalise", "0.5"));
  // Without the leading "d" of "d2" the value is a mass and not a density, and a piece shape with
  // a fixed mass makes its prop a skipped one.
  install.physics.push_back(px::shape("heavy", "3"));
  install.physics.push_back(px::constraint("uproot").set("uprootProps", "physparams.xml#body"));
  install.physics.push_back(px::constraint("friction").set("hardRotationalFriction", "1"));
  ef::EntityTemplate phantom = cone("phantom_piece");
  phantom.piece_shapes[0].phantom = 1;
  ef::EntityTemplate round = cone("round_body");
  round.piece_props = "physparams.xml#round";
  ef::EntityTemplate fixed = cone("fixed_mass");
  fixed.piece_shapes[0].props = "physparams.xml#heavy";
  ef::EntityTemplate uproot = cone("uproot");
  uproot.constraints = {joint("#uproot_piece_body", "world", "physparams.xml#uproot")};
  ef::EntityTemplate friction = cone("friction");
  friction.constraints = {joint("#friction_piece_body", "world", "physparams.xml#friction")};
  ef::EntityTemplate minus = cone("link_minus");
  // A sign alone doesn't rule a link out: "link+8" is accepted in the next test as number 8, while
  // a negative number, or no number at all as in "link", causes a skip.
  minus.constraints = {joint("#link_minus_piece_body", "link-3")};
  ef::EntityTemplate bare_link = cone("link_bare");
  bare_link.constraints = {joint("#link_bare_piece_body", "link")};
  ef::EntityTemplate self = cone("self_joint");
  self.constraints = {joint("#self_joint_piece_body", "#self_joint_piece_body")};
  ef::EntityTemplate unnamed = cone("unnamed_body");
  unnamed.constraints = {joint("#nobody", "world")};
  ef::EntityTemplate hidden = cone("no_box");
  hidden.shapes[0].phantom = 1;  // no intact box stands for it
  // The wall and the drift post must appear neither among the breakables nor in `skipped`, since
  // the count is only for entities recognised as props. The drift post is a complete cone in all
  // but its id, so the id alone excludes it.
  ef::EntityTemplate wall;             // no behaviour: not a prop at all
  wall.id = "wall";
  wall.shapes = {box(4, 1, 0.2f)};
  ef::EntityTemplate drift = cone("close_drift_flag_post");  // the drift event's, left alone
  install.props = {cone(), phantom, round, fixed, uproot, friction, minus, bare_link, self, unnamed, hidden, wall, drift};
  for (const auto& p : install.props) install.instances.push_back({p.id + "_1", p.id});
  // A second instance of one template raises its count to 2: entities are counted, not templates.
  install.instances.push_back({"phantom_piece_2", "phantom_piece"});

  const Catalog catalog = read_ok(install);
  ASSERT_EQ(catalog.breakables.size(), 1u);
  EXPECT_EQ(catalog.breakables[0].name, "cone");
  const std::map<std::string, std::size_t> expected{
      {"phantom_piece", 2}, {"round_body", 1}, {"fixed_mass", 1}, {"uproot", 1}, {"friction", 1}, {"link_minus", 1},
      {"link_bare", 1},     {"self_joint", 1}, {"unnamed_body", 1}, {"no_box", 1}};
  EXPECT_EQ(catalog.skipped, expected);
}

TEST(PropCatalog, LinksInfiniteMassPiecesAndDeferredPieces) {
  Install install;
  ef::EntityTemplate fence = cone("fence");
  fence.extra_pieces = {{"fence_base", {box(1, 0.2f, 1)}, true, "physparams.xml#body"}};
  // The fence's piece has index 0 and its base index 1. The second joint names the base first on
  // purpose, so that the swap of its two ends shows in the result.
  fence.constraints = {joint("#fence_piece_body", "link7"), joint("#fence_base_body", "#fence_piece_body"),
                       joint("#fence_piece_body", "link+8")};
  fence.constraints[1].display = true;
  ef::EntityTemplate post = cone("post");
  post.extra_pieces = {{"post_base", {box(0.5f, 0.5f, 0.5f)}, true, "physparams.xml#body"}};
  install.props = {fence, post};
  // Of these entries only one link survives. Number 7 to post_1 gives breakable 1, piece 0, while
  // "nothing" names no piece there; number 9 belongs to no joint, as the joints carry 7 and 8;
  // "nowhere" is no entity. Joint 8 keeps its number although no entry serves it.
  install.instances = {{"fence_1", "fence", ef::identity, false, {{"post_1", 7, {"post_piece_body", "nothing"}},
                                                                  {"post_1", 9, {"post_piece_body"}},
                                                                  {"nowhere", 7, {"post_piece_body"}}}},
                       {"post_1", "post", ef::translation(0, 0, 3)}};
  const Catalog catalog = read_ok(install);
  ASSERT_EQ(catalog.breakables.size(), 2u);
  const Breakable& f = catalog.breakables[0];
  ASSERT_EQ(f.joints.size(), 3u);
  EXPECT_EQ(f.joints[0].link, 7u);
  EXPECT_FALSE(f.joints[0].piece_b);
  EXPECT_EQ(f.joints[0].piece_a, 0u);
  EXPECT_EQ(f.joints[2].link, 8u);
  // The spawned piece comes first in a joint: the deferred base swaps places with it.
  EXPECT_EQ(f.joints[1].piece_a, 0u);
  EXPECT_EQ(f.joints[1].piece_b, 1u);
  EXPECT_EQ(f.joints[1].request.caller, 1u);
  EXPECT_EQ(f.joints[0].request.caller, 0u);
  // Only the link of a number some joint has, to a breakable, gives a link; one per named piece.
  EXPECT_EQ(f.links, (std::vector<Link>{{1, 0, 7}}));

  const Breakable& p = catalog.breakables[1];
  // The post's piece is a link target's named body; its base has infinite mass.
  EXPECT_EQ(p.deferred, (std::vector<bool>{true, true}));
  // No link leads to the fence, so its own piece isn't deferred; only its base of infinite mass
  // is.
  EXPECT_EQ(f.deferred, (std::vector<bool>{false, true}));
  const PieceSpec& base = p.pieces[1];
  // With no shapes the base takes no part in piece contacts, its broken-state box standing there
  // instead. Its mass and inertia of 1 are fixed values: a 0.5 cube of density 2 would have a mass
  // of 0.25.
  EXPECT_TRUE(base.shapes.empty());
  EXPECT_EQ(base.mass, 1.0f);
  EXPECT_EQ(base.inertia, (Vec3{1, 1, 1}));
  EXPECT_EQ(base.pose, ef::translation(0, 0, 3));
  EXPECT_EQ(base.settings.last, catalog_piece_last);
  // The infinite-mass base of each prop stands as a broken-state box.
  EXPECT_EQ(p.broken_boxes.size(), 1u);
  EXPECT_EQ(f.broken_boxes.size(), 1u);
}

TEST(PropCatalog, JointRequestsAndBodyOverrides) {
  Install install;
  install.physics.push_back(px::constraint("strong")
                                .set("breakLinearImpulse", "40")
                                .set("breakAngularImpulse", "+inf")
                                .set("dontCollideWithAny", "1")
                                .set("dontCollideWithFixedObjects", "1")
                                .set("bodyOverride", "physparams.xml#heavy")
                                .set("bodyOverridePriority", "2"));
  // Same priority as "strong" but later in the constraint list. The turn-off times of 7 and 9 tell
  // which override was taken.
  install.physics.push_back(px::constraint("second").set("bodyOverride", "physparams.xml#light").set("bodyOverridePriority", "2"));
  install.physics.push_back(px::constraint("unranked").set("bodyOverride", "physparams.xml#light"));
  install.physics.push_back(px::body("heavy").set("sphericalise", "0.5").set("sphericalmass", "10").set("turnOffTime", "7"));
  install.physics.push_back(px::body("light").set("turnOffTime", "9"));
  ef::EntityTemplate sign = cone("sign");
  sign.constraints = {joint("#sign_piece_body", "world", "physparams.xml#strong"),
                      joint("#sign_piece_body", "none", "physparams.xml#second"),
                      joint("#sign_piece_body", "world", "physparams.xml#unranked")};
  install.props = {sign};
  // Scaled by (2, 0.5, 3): the joints scale with the smallest factor.
  ef::Matrix placement = ef::translation(1, 2, 3);
  // Elements 0, 5 and 10 are the diagonal, so they scale x, y and z; the translation in 12 to 14
  // stays as it was.
  placement[0] = 2.0f;
  placement[5] = 0.5f;
  placement[10] = 3.0f;
  install.instances = {{"sign_1", "sign", placement}};
  const Catalog catalog = read_ok(install);
  ASSERT_EQ(catalog.breakables.size(), 1u);
  const Breakable& b = catalog.breakables[0];
  ASSERT_EQ(b.joints.size(), 3u);
  // The smallest factor is 0.5, so 40 becomes 20. An infinite limit stays unbounded whatever the
  // scale.
  EXPECT_EQ(b.joints[0].request.break_linear, 20.0f);
  EXPECT_EQ(b.joints[0].request.break_angular, unbounded);
  EXPECT_TRUE(b.joints[0].exclude_connected);
  EXPECT_TRUE(b.joints[0].ignore_track);
  EXPECT_FALSE(b.joints[1].exclude_connected);

  // The first override of the highest priority holds; one without a priority never does.
  const PieceSpec& piece = b.pieces[0];
  EXPECT_EQ(piece.settings.body.turn_off_time, 7.0f);
  EXPECT_EQ(piece.settings.last, catalog_piece_last);
  const MassProperties solid = mass_properties(Box{{0.8f, 0.3f, 1.2f}}, 2.0f, 0.0f);
  // The override's sphericalise of 0.5 moves the mass halfway from the solid box to sphericalmass.
  // The scaled box weighs 0.8 × 0.3 × 1.2 × 2 = 0.576, so the piece ends at 5.288. The inertia
  // about y goes the same way, from about 0.1 halfway to 4, which is about 2.05.
  EXPECT_FLOAT_EQ(piece.mass, solid.mass + 0.5f * (10.0f - solid.mass));
  EXPECT_FLOAT_EQ(piece.inertia[1], solid.inertia[1] + 0.5f * (4.0f - solid.inertia[1]));
  // The piece is the scaled shape, placed rigidly.
  EXPECT_EQ(piece.shapes[0].primitive, Primitive(Box{{0.8f, 0.3f, 1.2f}}));
  EXPECT_EQ(piece.pose, ef::translation(1, 2, 3));
}

TEST(PropCatalog, PiecesOfSeveralShapes) {
  Install install;
  ef::EntityTemplate pair = cone("pair");
  // Two unit boxes side by side along x: the axes stay the identity.
  pair.piece_shapes = {box(1, 1, 1, "physparams.xml#plastic", ef::translation(-0.5f, 0, 0)),
                       box(1, 1, 1, "physparams.xml#plastic", ef::translation(1.5f, 0, 0))};
  pair.shapes = {box(3, 1, 1)};
  ef::EntityTemplate step = cone("step");
  // A box above the corner of another couples x and y: principal axes are turned.
  step.piece_shapes = {box(1, 1, 1), box(1, 1, 1, "physparams.xml#plastic", ef::translation(1, 1, 0))};
  install.props = {pair, step};
  install.instances = {{"pair_1", "pair", ef::translation(10, 0, 0)}, {"step_1", "step"}};
  const Catalog catalog = read_ok(install);
  ASSERT_EQ(catalog.breakables.size(), 2u);

  const PieceSpec& two = catalog.breakables[0].pieces[0];
  EXPECT_EQ(two.mass, 4.0f);
  // The equal boxes at -0.5 and 1.5 have their common centre at 0.5, which added to the entity's
  // 10 gives 10.5. The frames are measured from that centre, hence -1 and 1.
  EXPECT_EQ(two.pose, ef::translation(10.5f, 0, 0));
  ASSERT_EQ(two.shapes.size(), 2u);
  EXPECT_EQ(two.shapes[0].frame, ef::translation(-1, 0, 0));
  EXPECT_EQ(two.shapes[1].frame, ef::translation(1, 0, 0));
  EXPECT_FLOAT_EQ(two.inertia[1], 2 * (1.0f / 3.0f) + 4.0f);  // two 2 kg boxes, each 1 m off the centre

  const PieceSpec& turned = catalog.breakables[1].pieces[0];
  EXPECT_NEAR(turned.pose[12], 0.5f, 1e-6f);
  EXPECT_NEAR(turned.pose[13], 0.5f, 1e-6f);
  // The x-y axes turn by 45 degrees about z; the moments are the tensor's own.
  EXPECT_NEAR(std::fabs(turned.pose[0]), std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(turned.pose[10], 1.0f, 1e-5f);
  std::array<float, 3> moments = turned.inertia;
  // Sorted because it isn't settled which turned axis carries the small moment. Each 2 kg box has
  // 1/3 of its own and lies 0.5 off the centre in x and y. That gives 2/3 + 1 about x and y with a
  // coupling of 1, so 2/3 and 2/3 + 2 along the diagonals, and 2/3 + 2 about z.
  std::sort(moments.begin(), moments.end());
  EXPECT_NEAR(moments[0], 2.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(moments[1], 2.0f / 3.0f + 2.0f, 1e-4f);
  EXPECT_NEAR(moments[2], 2.0f / 3.0f + 2.0f, 1e-4f);
}

TEST(PropCatalog, ReadErrors) {
  // Each case starts from a fresh install that reads without error, as the first call confirms, so
  // a message can only come from the one change made to it.
  const auto error_of = [](const std::function<void(Install&)>& change) {
    Install install;
    install.props = {cone()};
    install.instances = {{"cone_1", "cone"}};
    change(install);
    const auto read = install.read();
    return read ? std::string("ok") : read.error();
  };
  EXPECT_EQ(error_of([](Install&) {}), "ok");
  // A density so small that the mass rounds to zero.
  EXPECT_EQ(error_of([](Install& i) { i.physics[0] = px::shape("plastic", "d1e-45"); }), "invalid prop piece mass");
  EXPECT_EQ(error_of([](Install& i) { i.props[0].piece_props = ""; }), "invalid physics property reference");
  // The form of this reference is fine and only its name is unknown, so it fails at the lookup
  // with a message that says which kind of property was wanted.
  EXPECT_EQ(error_of([](Install& i) { i.props[0].piece_props = "physparams.xml#other"; }),
            "at 0x0: unresolved rigid-body properties");
  EXPECT_EQ(error_of([](Install& i) { i.props[0].impulse = "physparams.xml#"; }), "invalid physics property reference");
  // A shape placed with two axes along one another has no volume left to turn.
  EXPECT_EQ(error_of([](Install& i) {
              ef::Matrix collapsed = ef::identity;
              collapsed[4] = 1.0f;
              collapsed[5] = 0.0f;
              i.props[0].piece_shapes[0].placement = collapsed;
            }),
            "degenerate prop piece placement");
  EXPECT_EQ(error_of([](Install& i) {
              ef::Matrix mirrored = ef::identity;
              // A mirrored shape still has volume, but its determinant is -1 and no rotation can
              // produce it, so it is refused like the collapsed one.
              mirrored[0] = -1.0f;
              i.props[0].piece_shapes[0].placement = mirrored;
            }),
            "degenerate prop piece placement");

  // Boxes that do not match the prop's shapes.
  Install install;
  install.props = {cone()};
  install.instances = {{"cone_1", "cone"}};
  install.write_files();
  auto boxes = entity_geometry::Props::read_route(install.root.path(), install.route);
  ASSERT_TRUE(boxes);
  std::vector<entity_geometry::PropBox> doubled = boxes->boxes();
  doubled.push_back(doubled[0]);
  // The cone has one shape and is now given two boxes. The counts have to agree because boxes are
  // matched to the shapes of their prop.
  EXPECT_EQ(Catalog::read(install.root.path(), install.route, doubled).error(), "breakable shape and box counts differ");
  // An empty list isn't a mismatch: the read succeeds, and the cone, with no intact box to stand
  // for it, simply doesn't become a breakable.
  EXPECT_TRUE(Catalog::read(install.root.path(), install.route, {})->breakables.empty());
}

}  // namespace
}  // namespace quor_tools::dynamic_props
