/*
 * Tests the quad mesh, the fitting rule and the list exchange on the CPU alone. Queued bytes are
 * read back through pending() and compared with what the mesh asset packs for the same vertices.
 * No renderer is set up, so the install test runs the branch that empties the lists each frame.
 */
#include "quor_app/graphics/mesh_stream.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"

namespace quor_app::mesh_stream {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;

// Unit quads side by side, quad i starting at x = i, so a vertex's x shows which quad it came
// from.
std::vector<Quad> quads(std::size_t n) {
  std::vector<Quad> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    out[i].positions = {{{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}}};
    out[i].normals.fill({0, 0, 1});
    out[i].colour = {1, 0.5f, 0.25f, 1};
  }
  return out;
}

// Two triangles that share the diagonal from corner 0 to corner 2.
constexpr std::array<std::uint32_t, 6> corners{0, 1, 2, 0, 2, 3};

TEST(QuadMesh, GrowsByAQuarterAndStreamsItsWholeCapacity) {
  Assets<mesh::Mesh> meshes;
  const auto handle = meshes.add(mesh::Mesh{});
  const MeshStream stream;
  QuadMesh q;
  q.update({}, corners, handle, meshes, stream);  // nothing built, nothing streamed
  EXPECT_EQ(q.capacity(), 0u);
  EXPECT_TRUE(stream.pending().writes.empty());

  const auto eight = quads(8);
  q.update(eight, corners, handle, meshes, stream);
  // 8 + 8 / 4 = 10 quads, which gives the 40 vertices and 60 indices checked below.
  EXPECT_EQ(q.capacity(), 10u);
  ASSERT_TRUE(q.layout().has_value());
  EXPECT_EQ(q.layout()->stride, 48u);
  const mesh::Mesh* built = meshes.get(handle);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->vertex_count(), 40u);
  EXPECT_EQ(built->index_count(), 60u);
  // The last quad's indices, then a filler quad's degenerate corners at the origin.
  const auto& indices = std::get<std::vector<std::uint32_t>>(built->indices);
  // Six indices a quad put 42 to 47 in quad 7, whose first vertex is 4 * 7 = 28.
  EXPECT_EQ(std::vector<std::uint32_t>(indices.begin() + 42, indices.begin() + 48),
            (std::vector<std::uint32_t>{28, 29, 30, 28, 30, 31}));
  // Vertex 36 is the first corner of quad 9, a filler; a real quad 9 from quads() would have x =
  // 9.
  EXPECT_EQ(built->positions()[36].x, 0.0f);
  EXPECT_TRUE(stream.pending().writes.empty()) << "a growth frame streams nothing";

  // Ten quads fill the capacity exactly, so this update takes the streaming path for the first
  // time.
  q.update(quads(10), corners, handle, meshes, stream);
  const Writes pending = stream.pending();
  ASSERT_EQ(pending.writes.size(), 1u);
  // The whole capacity is sent: 40 vertices of 48 bytes are 1920 bytes.
  EXPECT_EQ(pending.writes[0].end - pending.writes[0].start, 1920u);
  EXPECT_FALSE(pending.writes[0].range.has_value());
  // The bytes are the mesh's own packed vertices.
  mesh::Mesh expected = *built;
  // The reference starts as a copy of the built mesh and has positions, colours and normals
  // replaced by those of ten real quads. Texture coordinates need no change because they are zero
  // in real quads and fillers alike.
  std::vector<quor_engine::math::Vec3> moved;
  for (const Quad& quad : quads(10)) moved.insert(moved.end(), quad.positions.begin(), quad.positions.end());
  expected.set_f32x3(mesh::attribute::position, moved);
  expected.set_f32x4(mesh::attribute::colour, std::vector<std::array<float, 4>>(40, {1, 0.5f, 0.25f, 1}));
  std::vector<quor_engine::math::Vec3> normals(40, {0, 0, 1});
  expected.set_f32x3(mesh::attribute::normal, normals);
  EXPECT_EQ(pending.bytes, expected.packed_vertices().value());

  q.update(quads(11), corners, handle, meshes, stream);
  // The spare room is taken from the new count and not from the old capacity: 11 + 11 / 4 = 13.
  EXPECT_EQ(q.capacity(), 13u);
}

TEST(MeshStreamPlace, WritesOnlyWhatFitsTheSlotWithItsStride) {
  const MeshHandle mesh;
  struct Case {
    const char* what;
    Write write;
    std::optional<Placed> placed;
  };
  // A slot of 10 vertices of 48 bytes.
  const Case cases[] = {
      {"the whole slot", {0, 480, mesh, std::nullopt}, Placed{0, 480}},
      {"a whole write one vertex short", {0, 432, mesh, std::nullopt}, std::nullopt},
      {"a whole write of another stride", {0, 400, mesh, std::nullopt}, std::nullopt},
      {"the last two vertices", {96, 192, mesh, Range{8, 48}}, Placed{8, 96}},
      {"one vertex past the end", {0, 96, mesh, Range{9, 48}}, std::nullopt},
      {"a stride other than the slot's", {0, 96, mesh, Range{0, 32}}, std::nullopt},
      {"bytes that are not whole vertices", {0, 50, mesh, Range{0, 48}}, std::nullopt},
      {"a stride of zero", {0, 0, mesh, Range{0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto placed = place(c.write, 10, 48);
    // Must stop the test on a mismatch, because the lines below dereference both results after
    // testing only one.
    ASSERT_EQ(placed.has_value(), c.placed.has_value()) << c.what;
    if (placed) {
      EXPECT_EQ(placed->first_vertex, c.placed->first_vertex) << c.what;
      EXPECT_EQ(placed->length, c.placed->length) << c.what;
    }
  }
  // Zero bytes are exactly what zero vertices need, so the length comparison would pass and only
  // the check for an empty slot refuses.
  EXPECT_FALSE(place({0, 0, mesh, std::nullopt}, 0, 48).has_value()) << "an empty slot";
}

TEST(MeshStream, TheListsAreExchangedAndAWindowLessRunEmptiesThemEachFrame) {
  const MeshStream stream;
  const MeshStream copy = stream;  // one list behind both
  const quor_engine::ecs::Entity a{1, 0};
  copy.sort_centre(a, {1, 2, 3});
  copy.sort_centre(a, {4, 5, 6});
  stream.write_range(MeshHandle{}, 2, 48, [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() + 96); });
  Writes taken;
  // This leftover byte has to vanish: 96 bytes afterwards, not 97, shows that the target is
  // emptied before the swap, and the empty pending list shows that the byte did not travel into
  // the stream.
  taken.bytes = {9};
  stream.exchange(taken);
  EXPECT_EQ(taken.bytes.size(), 96u);
  ASSERT_EQ(taken.sort_centres.size(), 2u);
  EXPECT_EQ(taken.sort_centres[1].second.x, 4.0f);  // in order: the later one is applied last
  ASSERT_EQ(taken.writes.size(), 1u);
  EXPECT_EQ(taken.writes[0].range->first_vertex, 2u);
  EXPECT_TRUE(stream.pending().writes.empty());
  EXPECT_TRUE(stream.pending().bytes.empty());

  quor_engine::App app;
  install(app);
  const MeshStream* installed = app.world().resource<MeshStream>();
  ASSERT_NE(installed, nullptr);
  // A default handle will do, since without a renderer no mesh is looked up for the record.
  installed->write(MeshHandle{}, [](std::vector<std::uint8_t>& bytes) { bytes.push_back(1); });
  installed->sort_centre(a, {0, 0, 0});
  // One update runs the first stage, where install() put the clearing system because the app has
  // no render app.
  app.update();
  const Writes left = installed->pending();
  EXPECT_TRUE(left.bytes.empty());
  EXPECT_TRUE(left.writes.empty());
  EXPECT_TRUE(left.sort_centres.empty());
}

}  // namespace
}  // namespace quor_app::mesh_stream
