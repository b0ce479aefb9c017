/*
 * Checks the collision reader mostly by building an element tree, writing it as binary XML,
 * parsing that and comparing the mesh or the error message. The short helpers at the top make the
 * trees, so a case shows little more than the detail that breaks it. Documents that the binary XML
 * reader would not produce are put together in memory instead.
 */
#include "quor_formats/collision/car_collision.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/collision/car_collision.hpp"

namespace quor_formats::car_collision {
namespace {

namespace writer = quor_fixtures::binxml;
namespace fixture = quor_fixtures::car_collision;

using E = writer::Element;

E point(std::string pos) { return E{"POINT", {{"pos", std::move(pos)}}, std::nullopt, {}}; }
E triangle(std::string points) { return E{"TRIANGLE", {{"points", std::move(points)}}, std::nullopt, {}}; }
E geometry(std::string id, std::vector<E> children) {
  return E{"GEOMETRY", {{"id", std::move(id)}}, std::nullopt, std::move(children)};
}
// Places COLLISION under a CAR root, so the reader has to search below the first element.
E collision(std::vector<E> children, std::vector<std::pair<std::string, std::string>> attributes = {}) {
  return E{"CAR", {}, std::nullopt, {E{"COLLISION", std::move(attributes), std::nullopt, std::move(children)}}};
}

// Keeps the bytes alive with the document that views them.
struct Parsed {
  std::vector<std::uint8_t> bytes;
  binxml::Document document;
};
Parsed parse(const E& root) {
  Parsed p{writer::write(root), {}};
  // The document views p.bytes, so the bytes must be in their final vector before this call.
  // Returning p is fine: moving a vector keeps its storage, and the views stay valid.
  auto document = binxml::read(p.bytes);
  EXPECT_TRUE(document.has_value());
  if (document) p.document = std::move(*document);
  return p;
}

// The parsed bytes end with this function; the mesh can be returned because it holds numbers, not
// views.
std::expected<Mesh, Error> read_root(const E& root) {
  const auto p = parse(root);
  return read(p.document);
}

std::string_view message_of(const E& root) {
  const auto mesh = read_root(root);
  EXPECT_FALSE(mesh.has_value());
  // An unexpected success gives an empty text, which matches none of the messages the tests
  // expect.
  return mesh ? std::string_view() : mesh.error().message;
}

// Enough for an accepted mesh, so cases that use it fail for their surrounding elements and not
// for the geometry's content.
const std::vector<E> kTriangle = {point("0 0 0"), point("1 0 0"), point("0 1 0"), triangle("0 1 2")};

TEST(CarCollision, ReadsTheMainGeometry) {
  // OTHER is skipped, and collision_low is passed over although it has no triangle, since its
  // children are not read. The numbers also cover a leading plus sign and an exponent.
  const auto root = collision({E{"OTHER", {}, std::nullopt, {}}, geometry("collision_low", {point("9 9 9")}),
                               geometry("collision_main", {point("-1 0.5 2"), point("3 -0.25 +4"),
                                                           point("0 7 -1e1"), triangle("0 +1 2")})});
  const auto mesh = read_root(root);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().text();
  EXPECT_EQ(mesh->points, (std::vector<std::array<float, 3>>{{-1, 0.5f, 2}, {3, -0.25f, 4}, {0, 7, -10}}));
  EXPECT_EQ(mesh->triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
  // Each axis takes its minimum from a different point: x from the first, y from the second, z
  // from the third.
  EXPECT_EQ(mesh->min, (std::array<float, 3>{-1, -0.25f, -10}));
  EXPECT_EQ(mesh->max, (std::array<float, 3>{3, 7, 4}));
}

TEST(CarCollision, FromTheFixtureWriter) {
  const auto mesh = read_root(fixture::document(fixture::box(1.0f, 0.5f, 2.0f, {0.0f, 0.75f, 0.0f})));
  ASSERT_TRUE(mesh.has_value()) << mesh.error().text();
  EXPECT_EQ(mesh->points.size(), 8u);
  EXPECT_EQ(mesh->triangles.size(), 12u);
  // The first three arguments act as half sizes around the centre: y runs from 0.75 - 0.5 = 0.25
  // to 0.75 + 0.5 = 1.25.
  EXPECT_EQ(mesh->min, (std::array<float, 3>{-1.0f, 0.25f, -2.0f}));
  EXPECT_EQ(mesh->max, (std::array<float, 3>{1.0f, 1.25f, 2.0f}));
}

TEST(CarCollision, Failures) {
  struct Case {
    E root;
    std::string_view message;
  };
  // The second COLLISION sits one level deeper, inside X, and still makes the document ambiguous.
  const E two_collisions{"CAR", {}, std::nullopt,
                         {E{"COLLISION", {}, std::nullopt, {geometry("collision_main", kTriangle)}},
                          E{"X", {}, std::nullopt, {E{"COLLISION", {}, std::nullopt, {}}}}}};
  // Some cases sit just past a limit. 1e39 fits a double but not a float, while "inf" is parsed
  // and then refused as not finite. "-0" fails for its sign, and 4294967296 is one more than 32
  // bits hold. Index 1 with a single point is the first one outside the array. In the last case
  // both x values are valid floats, but their sum of 6.4e38 is not.
  const Case cases[] = {
      {E{"CAR", {}, std::nullopt, {}}, "car COLLISION element is absent"},
      {two_collisions, "car COLLISION element is ambiguous"},
      {collision({E{"GEOMETRY", {}, std::nullopt, {}}, geometry("collision_main", kTriangle)}),
       "required collision attribute is absent"},
      {collision({E{"GEOMETRY", {{"name", "x"}}, std::nullopt, {}}, geometry("collision_main", kTriangle)}),
       "required collision attribute is absent"},
      {collision({geometry("collision_main", kTriangle), geometry("collision_main", kTriangle)}),
       "collision_main geometry is ambiguous"},
      {collision({geometry("collision_low", kTriangle)}), "collision_main geometry is absent"},
      {collision({geometry("collision_main", {point("0 0 0 0"), triangle("0 0 0")})}),
       "collision point requires three coordinates"},
      {collision({geometry("collision_main", {point("0 0"), triangle("0 0 0")})}),
       "collision point requires three coordinates"},
      {collision({geometry("collision_main", {point("0 x 0"), triangle("0 0 0")})}), "invalid collision coordinate"},
      {collision({geometry("collision_main", {point("0 0 1e39"), triangle("0 0 0")})}),
       "nonfinite collision coordinate"},
      {collision({geometry("collision_main", {point("0 0 inf"), triangle("0 0 0")})}),
       "nonfinite collision coordinate"},
      {collision({geometry("collision_main", {point("0 0 0"), triangle("0 0 -0")})}),
       "collision index is not an unsigned integer"},
      {collision({geometry("collision_main", {point("0 0 0"), triangle("0 0 4294967296")})}),
       "collision index is not an unsigned integer"},
      {collision({geometry("collision_main", {point("0 0 0"), triangle("0 0")})}),
       "collision triangle requires three indices"},
      {collision({geometry("collision_main", {point("0 0 0"), E{"TRIANGLE", {}, std::nullopt, {}}})}),
       "required collision attribute is absent"},
      {collision({geometry("collision_main", {point("0 0 0"), E{"EDGE", {}, std::nullopt, {}}})}),
       "unsupported car collision geometry child"},
      {collision({geometry("collision_main", {point("0 0 0")})}), "empty car collision mesh"},
      {collision({geometry("collision_main", {triangle("0 0 0")})}), "empty car collision mesh"},
      {collision({geometry("collision_main", {point("0 0 0"), triangle("0 0 1")})}),
       "car collision index outside point array"},
      {collision({geometry("collision_main", {point("3e38 0 0"), point("3.4e38 0 0"), triangle("0 1 1")})}),
       "collision center exceeds finite f32 range"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.root), c.message) << c.message;
}

TEST(CarCollision, PointAndTriangleLimits) {
  std::vector<E> children;
  // Exactly 80 points and 110 triangles, the largest mesh that is still accepted.
  for (int i = 0; i < 80; ++i) children.push_back(point("0 0 0"));
  for (int i = 0; i < 110; ++i) children.push_back(triangle("0 0 0"));
  EXPECT_TRUE(read_root(collision({geometry("collision_main", children)})).has_value());
  // A separate copy, so that the triangle case further down exceeds one limit only; with 81 points
  // as well, the point error would come first.
  auto more_points = children;
  more_points.insert(more_points.begin(), point("0 0 0"));
  EXPECT_EQ(message_of(collision({geometry("collision_main", more_points)})), "car collision point limit exceeded");
  children.push_back(triangle("0 0 0"));
  EXPECT_EQ(message_of(collision({geometry("collision_main", children)})), "car collision triangle limit exceeded");
}

TEST(CarCollision, ChildRangesAndRepeatedAttributesOfHandBuiltDocuments) {
  // The binary XML reader never gives these; a document built in memory can.
  binxml::Document document;
  binxml::Element root;
  root.name = "COLLISION";
  // First index 1 equals the element count and passes the first test, but 5 children are asked for
  // where none remain. The error position is that first index.
  root.children = {1, 5};
  document.elements.push_back(root);
  EXPECT_EQ(read(document).error(), (Error{1, "collision child range outside document"}));
  binxml::Element repeated;
  repeated.name = "GEOMETRY";
  // The two values are equal, which shows that the repeat itself is refused and not a conflict
  // between values.
  repeated.attributes = {{"id", "collision_main"}, {"id", "collision_main"}};
  // Index 1 is the element added in the next line, so the range becomes valid and the read gets as
  // far as the repeated id.
  document.elements[0].children = {1, 1};
  document.elements.push_back(repeated);
  EXPECT_EQ(read(document).error(), (Error{0, "duplicate collision attribute"}));
  const binxml::Attribute two_pos[] = {{"pos", "1 2 3"}, {"pos", "1 2 3"}};
  EXPECT_EQ(attribute(two_pos).error(), (Error{0, "duplicate collision attribute"}));
  EXPECT_EQ(attribute({}).error(), (Error{0, "required collision attribute is absent"}));
  document.elements[0].attributes = {{"m_groundClearence", "1"}, {"m_groundClearence", "2"}};
  EXPECT_EQ(ground_clearance(document).error(), (Error{0, "duplicate collision attribute"}));
}

TEST(CarCollision, GroundClearance) {
  const auto clearance = [](std::optional<std::string> text) {
    auto body = fixture::box(1, 1, 1);
    body.ground_clearance = std::move(text);
    const auto p = parse(fixture::document(body));
    return ground_clearance(p.document);
  };
  EXPECT_EQ(clearance(std::nullopt), 0.17f);
  // White space around the number is trimmed; inside it, as in the next line, it makes the value
  // invalid.
  EXPECT_EQ(clearance(" 0.25\t"), 0.25f);
  EXPECT_EQ(clearance("0.2 5").error().message, "invalid collision ground clearance");
  // An empty value is an error and does not fall back to 0.17.
  EXPECT_EQ(clearance("").error().message, "invalid collision ground clearance");
  EXPECT_EQ(clearance("1e39").error().message, "nonfinite collision ground clearance");
  EXPECT_EQ(ground_clearance(binxml::Document{}).error().message, "car COLLISION element is absent");
}

}  // namespace
}  // namespace quor_formats::car_collision
