/*
 * Checks the contact query between a convex body and a packed triangle mesh, along with the steps
 * beneath it: the mesh report, the candidate collection and the quick miss test. A typical test
 * builds a flat mesh at a known height, places a cube or sphere so that the overlap can be worked
 * out by hand, and compares depths, normals or candidate lists with that sum. Contacts, a
 * successful empty answer and an error with a fixed message are kept apart as three different
 * outcomes. Other tests reuse one result object over several queries, or switch the enable flag
 * from another thread.
 */
#include "quor_world/collision/packed_contacts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/track/packed_candidates.hpp"
#include "quor_world/testing/packed_test_util.hpp"

namespace quor_world::packed_contacts {
namespace {

using packed_candidates::QueryBox;
using packed_query::Mesh;
using packed_query::Shape;
using test::translation;

// Baseline that the query accepts; tests change one field of it at a time, so a refusal can be put
// down to that field. The default of 16 contacts is the largest count accepted, as 17 is refused
// further down.
PackedContactControls controls(std::uint64_t max_contacts = 16) {
  PackedContactControls c;
  c.max_contacts = max_contacts;
  c.triangle_budget = 4096;
  c.directions = test::contact_table(0.0f);
  c.margin = 0.0f;
  return c;
}

// Gives one code per triangle, because a list whose length differs from the triangle count is
// refused.
std::vector<std::uint8_t> codes_for(const Shape& s, std::uint8_t code = 0) {
  return std::vector<std::uint8_t>(s.triangles.size(), code);
}

// Both corners carry w = 1; the collection refuses a box whose corner has another w, as the
// bad-controls test shows with 0.
QueryBox box(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0, 1}, {x1, y1, z1, 1}}; }

TEST(PackedContacts, CubeRestingOnAPackedFlatMesh) {
  const Shape ground = test::to_shape(quor_fixtures::packed_shapes::terrain(0, 0, 16, 16, 4, 0.0f));
  const auto codes = codes_for(ground);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  // Sunk 0.05 into the ground, across four cells and eight triangles.
  const auto result = generate(hull, translation(8.0f, 0.45f, 8.0f), Mesh::of(ground), codes, controls(), false, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  ASSERT_TRUE(result->has_value());
  const auto& contacts = (*result)->contacts;
  ASSERT_FALSE(contacts.empty());
  EXPECT_LE(contacts.size(), 16u);
  // The sign of the normal is left open by taking its absolute value. The cube's underside is at
  // 0.45 - 0.5 = -0.05, which gives the expected depth of 0.05 against ground at 0.
  for (const auto& c : contacts) {
    EXPECT_GT(std::fabs(c.normal.y), 0.99f);
    EXPECT_NEAR(c.point.y, 0.0f, 0.06f);
    EXPECT_NEAR(c.depth, 0.05f, 0.02f);
  }
  EXPECT_EQ((*result)->candidates.overlapping.size(), 8u);

  // The same through calculate_known with a prepared set, and with a smaller budget of contacts.
  const Known known{check(Mesh::of(ground), codes), box(7.5f, -0.05f, 7.5f, 8.5f, 0.95f, 8.5f),
                    static_cast<std::uint8_t>(directions_valid(controls().directions) ? 1 : 0)};
  // The known box is the cube's own bounds at this pose: 8 ± 0.5 on x and z, and 0.45 ± 0.5, so
  // -0.05 to 0.95, on y. With room for two contacts the answer must fill both places and stop
  // there.
  const auto two = calculate_known(hull, translation(8.0f, 0.45f, 8.0f), Mesh::of(ground), codes, controls(2), &known);
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(two->size(), 2u);

  // Lifted clear of the ground there is nothing to touch.
  const auto clear = calculate_known(hull, translation(8.0f, 0.7f, 8.0f), Mesh::of(ground), codes, controls(), nullptr);
  // At height 0.7 the underside is 0.2 above the ground and the margin is zero. A miss is a
  // success holding an empty list, so a caller must not read emptiness as an error.
  ASSERT_TRUE(clear.has_value());
  EXPECT_TRUE(clear->empty());
}

// One room kept over a run of queries answers each as a fresh `generate` does: the contacts to the
// bit and the candidates, with nothing left over from the query before (an empty answer, a body
// clear of the mesh, a refusal in between); the candidate lists keep their room.
TEST(PackedContacts, AKeptRoomAnswersEachQueryAsAFreshOne) {
  const Shape ground = test::to_shape(quor_fixtures::packed_shapes::terrain(0, 0, 16, 16, 4, 0.0f));
  const auto codes = codes_for(ground);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  const auto sphere = convex_distance::Hull::sphere(0.5f);
  struct Query {
    const convex_distance::Hull* body;
    Pose pose;
    std::uint64_t max_contacts;
    float margin;
  };
  // The order is part of the test. Entry 2 floats 0.2 above the ground, entry 3 asks for no
  // contacts and entry 5 has a margin beyond the accepted range; each is followed by a query that
  // does touch, so anything left behind would show up there.
  const std::vector<Query> queries{
      {&hull, translation(8.0f, 0.45f, 8.0f), 16, 0.0f}, {&hull, translation(3.0f, 0.48f, 5.0f), 3, 0.02f},
      {&hull, translation(8.0f, 0.7f, 8.0f), 16, 0.0f},  {&hull, translation(8.0f, 0.45f, 8.0f), 0, 0.0f},
      {&sphere, translation(5.0f, 0.45f, 3.0f), 16, 0.0f}, {&hull, translation(8.0f, 0.45f, 8.0f), 16, 2.0f},
      {&hull, translation(12.0f, 0.4f, 4.0f), 16, 0.0f},
  };
  // Declared outside the loop on purpose: a room made anew for each query could not reveal
  // leftovers.
  Room room;
  for (std::size_t k = 0; k < queries.size(); ++k) {
    const Query& q = queries[k];
    PackedContactControls c = controls(q.max_contacts);
    c.margin = q.margin;
    const auto fresh = generate(*q.body, q.pose, Mesh::of(ground), codes, c, false, nullptr);
    const auto kept = generate_into(*q.body, q.pose, Mesh::of(ground), codes, c, false, nullptr, room);
    ASSERT_EQ(kept.has_value(), fresh.has_value()) << k;
    if (!fresh) {
      EXPECT_EQ(kept.error().text(), fresh.error().text()) << k;
      continue;
    }
    // The kept form returns a flag in place of the optional that generate returns, and leaves the
    // contacts in the room. The flag has to agree with whether the optional holds a value.
    ASSERT_EQ(*kept, fresh->has_value()) << k;
    if (!*kept) {
      // A false answer must also clear the contacts, or a caller looking straight at the room
      // would find those of the query before.
      EXPECT_TRUE(room.contacts.empty()) << k;
      continue;
    }
    const auto& expected = (*fresh)->contacts;
    ASSERT_EQ(room.contacts.size(), expected.size()) << k;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Compared by bits because ordinary float equality takes 0.0 and -0.0 as the same and would
      // hide such a difference between the two paths.
      EXPECT_TRUE(bits_equal(room.contacts[i].point, expected[i].point)) << k << " " << i;
      EXPECT_TRUE(bits_equal(room.contacts[i].normal, expected[i].normal)) << k << " " << i;
      EXPECT_EQ(bits(room.contacts[i].depth), bits(expected[i].depth)) << k << " " << i;
      EXPECT_EQ(room.contacts[i].reversed, expected[i].reversed) << k << " " << i;
    }
    // The candidate lists are compared with their order, as vector equality demands, so the kept
    // path must also walk the mesh in the same sequence.
    EXPECT_EQ(room.candidates.overlapping, (*fresh)->candidates.overlapping) << k;
    EXPECT_EQ(room.candidates.visited, (*fresh)->candidates.visited) << k;
    EXPECT_EQ(room.candidates.visited_bits, (*fresh)->candidates.visited_bits) << k;
  }
}

TEST(PackedContacts, EmptyAnswersAndRefusedControls) {
  const Shape ground = test::flat_chunk(0, 0, 10, 10);
  const auto codes = codes_for(ground);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  const Pose pose = translation(5, 0.45f, 5);

  // A limit of zero is a valid request with nothing to report: the outer result succeeds and the
  // inner optional is empty. Switching the controls off gives the same answer, which
  // calculate_known turns into an empty list.
  const auto none = generate(hull, pose, Mesh::of(ground), codes, controls(0), false, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  PackedContactControls off = controls();
  off.set_enabled(false);
  EXPECT_FALSE(generate(hull, pose, Mesh::of(ground), codes, off, false, nullptr).value().has_value());
  EXPECT_TRUE(calculate_known(hull, pose, Mesh::of(ground), codes, off, nullptr).value().empty());

  // Matching the exact message matters here, since a failure raised at a later stage, such as the
  // collection, carries other text and must not count as a refusal of the controls.
  const auto refused = [&](const PackedContactControls& c, std::span<const std::uint8_t> k, const Known* known) {
    const auto r = generate(hull, pose, Mesh::of(ground), k, c, false, known);
    return !r.has_value() && r.error().message == "unsupported packed contact controls";
  };
  PackedContactControls c = controls();
  // Changing a single element of the reserved limits is enough for a refusal, even to another
  // finite number.
  c.reserved_limit[2] = 1e38f;
  EXPECT_TRUE(refused(c, codes, nullptr));
  c = controls(17);
  EXPECT_TRUE(refused(c, codes, nullptr));
  c = controls();
  c.triangle_budget = 32769;
  EXPECT_TRUE(refused(c, codes, nullptr));
  c = controls();
  c.margin = 1.5f;
  EXPECT_TRUE(refused(c, codes, nullptr));
  c = controls();
  // The directions must have w equal to zero; one entry that breaks this spoils the whole table.
  c.directions.directions[5].w = 1.0f;
  EXPECT_TRUE(refused(c, codes, nullptr));
  // The chunk has two triangles, so the list {0, 16} has the right length and fails on the value
  // 16, while {0} in the next check fails on its length alone.
  EXPECT_TRUE(refused(controls(), std::vector<std::uint8_t>{0, 16}, nullptr));
  EXPECT_TRUE(refused(controls(), std::vector<std::uint8_t>{0}, nullptr));
  Known known{check(Mesh::of(ground), codes), box(4, 0, 4, 6, 1, 6), 0};
  // The known set says its directions are not valid although the table in the controls is good.
  // The refusal shows that the stored flag is believed and the table is not checked again to
  // overrule it.
  EXPECT_TRUE(refused(controls(), codes, &known));
  known.directions_valid = 1;
  // A known set over a code list that does not match the mesh would read past it.
  EXPECT_TRUE(refused(controls(), std::vector<std::uint8_t>{0}, &known));
  // A known set made for a malformed mesh is refused by the collection.
  known.report.structure_valid = 0;
  EXPECT_EQ(generate(hull, pose, Mesh::of(ground), codes, controls(), false, &known).error().message,
            "invalid packed candidate controls");
}

TEST(PackedContacts, FaceNormalMaskTakesTheFaceNormal) {
  // A cube beside the edge of the ground, within the margin: the closest points lie across the
  // edge, so the plain contact normal is horizontal; with the triangles' code selected the contact
  // takes the face normal instead.
  const Shape ground = test::flat_chunk(0, 0, 10, 10, 0.0f, false);
  // The code 3 is what the mask bits below are matched against: bit k of face_normal_mask selects
  // the triangles with code k.
  const auto codes = codes_for(ground, 3);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  PackedContactControls c = controls();
  c.margin = 0.1f;
  // The cube's near side is at 10.55 - 0.5 = 10.05, a gap of 0.05 from the edge at x = 10 and
  // inside the margin of 0.1. On y it covers -0.2 to 0.8, so the edge lies level with that side
  // and the shortest way across is along x.
  const Pose beside = translation(10.55f, 0.3f, 5);
  c.face_normal_mask = 1u << 2;  // another code: the closest-point direction
  const auto plain = calculate_known(hull, beside, Mesh::of(ground), codes, c, nullptr);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  ASSERT_FALSE(plain->empty());
  for (const auto& k : *plain) EXPECT_GT(std::fabs(k.normal.x), 0.99f);
  // Nothing but the mask changes between the two calls, so the turn of the normal from x to y
  // comes from the selected code alone.
  c.face_normal_mask = 1u << 3;
  const auto face = calculate_known(hull, beside, Mesh::of(ground), codes, c, nullptr);
  ASSERT_TRUE(face.has_value()) << face.error().text();
  ASSERT_FALSE(face->empty());
  for (const auto& k : *face) EXPECT_GT(std::fabs(k.normal.y), 0.99f);
}

TEST(PackedContacts, ClosestPointsWithinAMillimetreGiveNoContact) {
  const Shape ground = test::flat_chunk(0, 0, 10, 10);
  const auto codes = codes_for(ground);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  // The triangle's witness point stands the margin above its face, so the closest points meet
  // where the cube floats the margin above the ground.
  PackedContactControls c = controls();
  c.margin = 0.1f;
  // The distance between the closest points is the difference between gap and margin: 0 for 0.1
  // and about 0.0005 for the other two, on either side. All are under 0.001, too short to give a
  // dependable direction.
  for (const float gap : {0.1f, 0.0995f, 0.1005f}) {
    const auto r = calculate_known(hull, translation(5, 0.5f + gap, 5), Mesh::of(ground), codes, c, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->empty()) << gap;
  }
  // A gap of 0.05 leaves the closest points 0.05 apart, well beyond that limit, so contacts come
  // back. This shows that the empty answers above are not caused by the margin being ignored.
  const auto within = calculate_known(hull, translation(5, 0.55f, 5), Mesh::of(ground), codes, c, nullptr);
  ASSERT_TRUE(within.has_value());
  EXPECT_FALSE(within->empty());
}

TEST(PackedContacts, RoundBodyOnThePackedMesh) {
  const Shape ground = test::flat_chunk(0, 0, 10, 10);
  const auto codes = codes_for(ground);
  const auto sphere = convex_distance::Hull::sphere(0.5f);
  const auto result = calculate_known(sphere, translation(5, 0.45f, 3), Mesh::of(ground), codes, controls(), nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Must stop the test when the list is empty, because calling front() on an empty vector is
  // undefined.
  ASSERT_FALSE(result->empty());
  EXPECT_GT(std::fabs(result->front().normal.y), 0.99f);
}

// Builds a mesh in which the same triangles are met repeatedly, to show that a triangle is
// reported once however many leaves list it.
TEST(PackedCandidates, DuplicatesDegeneratesAndTheBudget) {
  Shape s = test::flat_chunk(0, 0, 10, 10);
  s.vertices.push_back({1, 0, 1});
  s.vertices.push_back({2, 0, 2});
  s.triangles.push_back({0, 4, 5});  // collinear along the diagonal: zero area
  // The root leads to four children that name leaf 0 and leaf 1 twice over; the top bit marks a
  // leaf and the low bits are its index. Triangles 0 and 1 are in both leaves, so the walk can
  // meet each of them four times.
  s.nodes = {1, 0x8000, 0x8001, 0x8000, 0x8001};
  s.leaves[0] = {0, 1, 2};
  s.leaves[1] = {1, 0};
  // The argument 2 asks for the mesh to be validated first, while 1 takes it as already checked;
  // other values are refused. The 100 is the triangle budget.
  const auto set = packed_candidates::collect_set(Mesh::of(s), box(0, -1, 0, 10, 1, 10), 100, 2, false);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  EXPECT_EQ(set->overlapping, (std::vector<std::uint64_t>{0, 1}));
  // Triangle 2 appears among the visited but not among the overlapping: a triangle of zero area is
  // looked at, remembered and then left out.
  EXPECT_EQ(set->visited, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(set->visited_bits.test(2));

  // A budget of one keeps one overlapping triangle and drops the rest without error.
  EXPECT_EQ(packed_candidates::collect_set(Mesh::of(s), box(0, -1, 0, 10, 1, 10), 1, 2, false)->overlapping.size(), 1u);
  // A box above the surface overlaps nothing; a box touching it (inclusive) overlaps both.
  EXPECT_TRUE(packed_candidates::collect_set(Mesh::of(s), box(0, 0.01f, 0, 10, 1, 10), 100, 2, false)
                  ->overlapping.empty());
  // The same flat mesh at y = 0 is missed by a box starting at 0.01 and met by one starting at 0,
  // so the comparison on the box faces includes equality.
  EXPECT_EQ(packed_candidates::collect_set(Mesh::of(s), box(0, 0, 0, 10, 1, 10), 100, 2, false)->overlapping.size(),
            2u);
}

TEST(PackedCandidates, CollectingIntoAUsedSetStartsAfresh) {
  const Shape ground = test::to_shape(quor_fixtures::packed_shapes::terrain(0, 0, 16, 16, 4, 0.0f));
  packed_candidates::Collected used;
  // The first box covers the whole mesh and fills the lists as far as they go. The third lies
  // above the surface at y = 0 and must empty them, and the last is a narrow strip that would show
  // entries surviving from an earlier pass.
  for (const QueryBox& b : {box(0, -1, 0, 16, 1, 16), box(7.5f, -0.05f, 7.5f, 8.5f, 0.95f, 8.5f),
                            box(0, 5, 0, 16, 6, 16), box(3, -1, 3, 9, 1, 4)}) {
    const auto fresh = packed_candidates::collect_set(Mesh::of(ground), b, 4096, 2, false);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
    ASSERT_TRUE(packed_candidates::collect_into(Mesh::of(ground), b, 4096, 2, false, used).has_value());
    EXPECT_EQ(used.overlapping, fresh->overlapping);
    EXPECT_EQ(used.visited, fresh->visited);
    EXPECT_EQ(used.visited_bits, fresh->visited_bits);
  }
}

TEST(PackedCandidates, LargeIndicesFallBackToTheVisitedList) {
  // Triangles 0 and 1 lie far from the box and fill a visited list of two; triangle 5000, met
  // twice after that, is tested and listed twice.
  Shape s = test::flat_chunk(0, 0, 10, 10);
  s.vertices.push_back({100, 0, 0});
  // The list is stretched to 5001 so that index 5000 exists. The filler triangles refer to vertex
  // 4, which is why that vertex is added first.
  s.triangles.resize(5001, {2, 4, 3});
  s.triangles[0] = {4, 4, 4};
  s.triangles[1] = {4, 4, 4};
  s.triangles[5000] = {0, 1, 2};
  // Vertex 4 goes to height 50 while the box ends at y = 1, so triangles 0 and 1, which consist of
  // that vertex alone, miss it.
  s.vertices[4] = {9.9f, 50, 9.9f};
  s.leaves[0] = {0, 1, 5000, 5000};
  const auto set = packed_candidates::collect_set(Mesh::of(s), box(0, -1, 0, 5, 1, 5), 2, 2, false);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  // The budget of 2 bounds both lists. Triangles 0 and 1 use up the visited list, and index 5000
  // is too high for the visited bits, so nothing remembers it and the second meeting adds it
  // again. Both entries still fit the overlap budget.
  EXPECT_EQ(set->overlapping, (std::vector<std::uint64_t>{5000, 5000}));
  EXPECT_EQ(set->visited.size(), 2u);

  // With room in the visited list it is found there the second time.
  EXPECT_EQ(packed_candidates::collect_set(Mesh::of(s), box(0, -1, 0, 5, 1, 5), 8, 2, false)->overlapping,
            (std::vector<std::uint64_t>{5000}));
}

TEST(PackedCandidates, RefusesBadControlsAndTables) {
  const Shape good = test::flat_chunk(0, 0, 10, 10);
  const QueryBox b = box(0, -1, 0, 10, 1, 10);
  const auto message = [&](const Shape& s, const QueryBox& q, std::uint64_t budget, std::uint8_t flag,
                           bool large = false) {
    const auto r = packed_candidates::collect_set(Mesh::of(s), q, budget, flag, large);
    return r ? std::string_view("ok") : r.error().message;
  };
  // The first group of cases breaks the query and leaves the mesh good: a budget one above a power
  // of two, flags on either side of 1 and 2, a coordinate out of range, a wrong w, and a minimum
  // above its maximum on x.
  EXPECT_EQ(message(good, b, 32769, 2), "invalid packed candidate controls");
  EXPECT_EQ(message(good, b, 10, 0), "invalid packed candidate controls");
  EXPECT_EQ(message(good, b, 10, 3), "invalid packed candidate controls");
  EXPECT_EQ(message(good, box(0, 0, 0, 10, 1, 2e6f), 10, 2), "invalid packed candidate controls");
  QueryBox wrong_w = b;
  wrong_w.max.w = 0.0f;
  EXPECT_EQ(message(good, wrong_w, 10, 2), "invalid packed candidate controls");
  EXPECT_EQ(message(good, box(1, 0, 0, 0, 1, 1), 10, 2), "invalid packed candidate controls");

  Shape s = good;
  // Makes two entries of the bounds equal. Validation notices this with flag 2, while flag 1 lets
  // the same mesh through.
  s.bounds[4] = s.bounds[1];
  EXPECT_EQ(message(s, b, 10, 2), "invalid packed candidate controls");
  EXPECT_EQ(message(s, b, 10, 1), "ok");  // trusted: not validated again

  Shape large = good;
  // The extra vertices are used by no triangle, so it is the count of 1025 by itself that is
  // refused, and the large flag lifts that limit.
  large.vertices.resize(1025, {1, 0, 1});
  EXPECT_EQ(message(large, b, 10, 2), "packed candidate vertex count exceeds bound");
  EXPECT_EQ(message(large, b, 10, 2, true), "ok");

  s = good;
  // The node refers to children from index 9 on, but the table has a single entry.
  s.nodes = {9};
  EXPECT_EQ(message(s, b, 10, 2), "packed candidate children absent");
  s.nodes = {};
  EXPECT_EQ(message(s, b, 10, 1), "packed candidate node absent");  // trusted, yet never read out of range
  // Marked as a leaf by the top bit, with index 3, which is past the leaves this mesh has.
  s.nodes = {0x8003};
  EXPECT_EQ(message(s, b, 10, 2), "packed candidate leaf absent");
  s.nodes = {0x8000};
  s.leaves[0] = {0, 9};
  EXPECT_EQ(message(s, b, 10, 2), "packed candidate triangle absent");
  // Puts the leaf back in order, so that the next refusal can come only from the triangle that
  // names vertex 9.
  s.leaves[0] = {0, 1};
  s.triangles[1] = {0, 1, 9};
  EXPECT_EQ(message(s, b, 10, 2), "packed candidate vertex absent");
  s = good;
  // The four children lead back to node 0 and none is a leaf, so the walk would go round for ever.
  // A bound on its steps turns the loop into an error.
  s.nodes = {1, 0, 0, 0, 0};
  EXPECT_EQ(message(s, b, 10, 2), "packed candidate traversal bound exceeded");
}

TEST(PackedMeshCheck, ReportFlagsAndReachableBox) {
  Shape s = test::flat_chunk(2, 3, 10, 10, 1.5f);
  s.vertices.push_back({-50, -50, -50});  // listed by no leaf: outside the reachable box
  PackedMeshReport r = check(Mesh::of(s), codes_for(s));
  EXPECT_EQ(r.reachable, 1u);
  EXPECT_EQ(r.codes_valid, 1);
  EXPECT_EQ(r.structure_valid, 1);
  EXPECT_EQ(r.fits, 1);
  // The box grows from vertices of triangles that a leaf lists, so it stays at 2 to 10 on x and 3
  // to 10 on z. Taking in every vertex would have pulled the minimum down to -50.
  EXPECT_EQ(r.reachable_min, (std::array<float, 3>{2, 1.5f, 3}));
  EXPECT_EQ(r.reachable_max, (std::array<float, 3>{10, 1.5f, 10}));

  EXPECT_EQ(check(Mesh::of(s), std::vector<std::uint8_t>{0, 16}).codes_valid, 0);
  EXPECT_EQ(check(Mesh::of(s), std::vector<std::uint8_t>{0}).codes_valid, 0);
  Shape broken = s;
  broken.leaves.clear();
  r = check(Mesh::of(broken), codes_for(s));
  // A mesh without leaves is well formed but reaches nothing. Its minimum keeps the starting value
  // f32_max, so the box cannot be mistaken for a real one at the origin; the reachable count tells
  // the cases apart.
  EXPECT_EQ(r.reachable, 0u);
  EXPECT_EQ(r.structure_valid, 1);
  EXPECT_EQ(r.reachable_min[0], f32_max);
  broken = s;
  broken.vertices[0][1] = std::numeric_limits<float>::infinity();
  r = check(Mesh::of(broken), codes_for(s));
  // One vertex that is not finite makes the structure invalid, and the report then counts nothing
  // as reachable.
  EXPECT_EQ(r.structure_valid, 0);
  EXPECT_EQ(r.reachable, 0u);
  broken = s;
  broken.vertices.resize(1025, {1, 1, 1});
  // Adding vertices leaves the triangle count alone, so the old codes still match and the fits
  // flag is what changes.
  EXPECT_EQ(check(Mesh::of(broken), codes_for(s)).fits, 0);
}

TEST(PackedMeshCheck, DirectionTable) {
  auto t = test::contact_table();
  EXPECT_TRUE(directions_valid(t));
  // A negative zero in w or elsewhere compares equal to zero and is accepted; a test on the bits
  // would refuse it.
  t.directions[0] = {-0.0f, 1.0f, 0.0f, -0.0f};
  EXPECT_TRUE(directions_valid(t));
  // 0.99 and 1.01 (as their f32 values) are inside; a little beyond is not.
  t.directions[0] = {std::sqrt(0.9901f), 0, 0, 0};
  EXPECT_TRUE(directions_valid(t));
  // The limits apply to the squared length. This direction is about 0.9945 long and would pass if
  // its plain length were held against 0.99, and the one for 1.011, about 1.0055 long, would pass
  // in the same way.
  t.directions[0] = {std::sqrt(0.989f), 0, 0, 0};
  EXPECT_FALSE(directions_valid(t));
  t.directions[0] = {std::sqrt(1.011f), 0, 0, 0};
  EXPECT_FALSE(directions_valid(t));
  // The smallest positive float in w is enough for a refusal, so w is compared with zero exactly
  // and without tolerance.
  t.directions[0] = {1, 0, 0, std::numeric_limits<float>::denorm_min()};
  EXPECT_FALSE(directions_valid(t));
}

TEST(PackedMissTests, FourUnitsOfSlack) {
  // The mesh spans x 10..20 and sits at y = 0; the query box ends at x = 6.
  const Shape s = test::flat_chunk(10, 0, 20, 10);
  const PackedMeshReport report = check(Mesh::of(s), codes_for(s));
  const PackedContactControls c = controls();
  const QueryBox touching = box(0, -1, 0, 6, 1, 5);
  const QueryBox farther = box(0, -1, 0, 5.99f, 1, 5);
  // The gap from 6 to 10 is exactly 4 and does not count as a miss; at 5.99 it is 4.01 and does.
  // Equality therefore goes to the full query.
  EXPECT_FALSE(MissTest::make(c, true, touching).misses(report, false));
  EXPECT_TRUE(MissTest::make(c, true, farther).misses(report, false));
  // No miss is claimed for invalid directions, nor below for changed reserved limits. These are
  // controls that generate refuses, and a quick empty answer would hide the error.
  EXPECT_FALSE(MissTest::make(c, false, farther).misses(report, false));
  PackedContactControls odd = c;
  odd.reserved_limit[0] = 0.0f;
  EXPECT_FALSE(MissTest::make(odd, true, farther).misses(report, false));

  // Known gives the same verdict from stored parts: the report, the box and, as its last value,
  // whether the directions are valid.
  const Known at{report, touching, 1};
  const Known beyond{report, farther, 1};
  EXPECT_FALSE(at.misses(c, false));
  EXPECT_TRUE(beyond.misses(c, false));
  // A mesh too large for the fast path is never a miss unless large meshes are allowed.
  PackedMeshReport large = report;
  large.fits = 0;
  EXPECT_FALSE(MissTest::make(c, true, farther).misses(large, false));
  EXPECT_TRUE(MissTest::make(c, true, farther).misses(large, true));
  EXPECT_FALSE((Known{large, farther, 1}.misses(c, false)));
  EXPECT_FALSE((Known{report, farther, 0}.misses(c, false)));
  // Above and below on y, and beyond on z.
  EXPECT_TRUE((Known{report, box(12, 5.01f, 2, 14, 6, 3), 1}.misses(c, false)));
  // The slack works the same on the other axes. The mesh is at y = 0, so a box ending at -4.01 is
  // clear; on z the mesh ends at 10, so 14.01 is clear and 14 is not.
  EXPECT_TRUE((Known{report, box(12, -9, 2, 14, -4.01f, 3), 1}.misses(c, false)));
  EXPECT_TRUE((Known{report, box(12, -1, 14.01f, 14, 1, 15), 1}.misses(c, false)));
  EXPECT_FALSE((Known{report, box(12, -1, 14, 14, 1, 15), 1}.misses(c, false)));
}

TEST(PackedContactControlsFlag, SwitchedFromAnotherThreadAndCarriedByCopies) {
  PackedContactControls shared = controls();
  EXPECT_TRUE(shared.is_enabled());
  std::thread owner([&] { shared.set_enabled(false); });
  // Joining orders the other thread's write before the read that follows, so the result is certain
  // and not a matter of timing.
  owner.join();
  EXPECT_FALSE(shared.is_enabled());
  // Copying the controls takes over the current value of the flag as well as the plain fields; a
  // copy that fell back to enabled would fail here.
  const PackedContactControls copy = shared;
  EXPECT_FALSE(copy.is_enabled());
  EXPECT_EQ(copy.max_contacts, 16u);

  // Readers on several threads see the same answer from the shared controls.
  const Shape ground = test::flat_chunk(0, 0, 10, 10);
  const auto codes = codes_for(ground);
  const auto cube = test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = convex_distance::Hull::of_mesh(cube);
  shared.set_enabled(true);
  // Sized before the threads start. Each reader writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::size_t> counts(4, 0);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined before the counts are read.
    readers.emplace_back([&, i] {
      const auto r = calculate_known(hull, translation(5, 0.45f, 5), Mesh::of(ground), codes, shared, nullptr);
      counts[i] = r ? r->size() : 999;
    });
  }
  for (auto& t : readers) t.join();
  for (const std::size_t n : counts) EXPECT_EQ(n, counts[0]);
  EXPECT_GT(counts[0], 0u);
}

}  // namespace
}  // namespace quor_world::packed_contacts
