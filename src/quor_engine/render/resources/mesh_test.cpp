/*
 * Tests meshes at three levels: the CPU-side packing and geometry, the slab allocator on a real
 * device, and whole apps rendered offscreen. The allocator tests read slots back to see which slab
 * and which run a mesh received. The app tests watch the upload counter, or compare pixels with
 * positions worked out on the CPU, so they also cover the systems that move meshes from the main
 * world to the GPU.
 */
#include "quor_engine/render/resources/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using mesh::Mesh;

TEST(Mesh, LayoutPacksAttributesInIdOrderWithCustomOnesLast) {
  Mesh m = mesh::quad(1.0f, 1.0f);
  constexpr std::uint64_t custom = 0x6FE3D001;
  // Sixteen bytes are four u8x4 values, one for each vertex of the quad.
  m.set(custom, gpu::VertexFormat::u8x4_unorm, std::vector<std::uint8_t>(16, 7));
  m.set_f32x4(mesh::attribute::colour, std::vector<std::array<float, 4>>(4, {1, 0.5f, 0.25f, 1}));
  const mesh::VertexLayout layout = m.layout();
  ASSERT_EQ(layout.attributes.size(), 5u);
  const std::uint64_t ids[] = {mesh::attribute::position, mesh::attribute::normal, mesh::attribute::uv0, mesh::attribute::colour, custom};
  // Each offset is the sum of the sizes before it: 12 for position, 12 for normal, 8 for uv0 and
  // 16 for colour. The custom attribute's 4 bytes bring the stride to 52.
  const std::uint32_t offsets[] = {0, 12, 24, 32, 48};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(layout.attributes[i].id, ids[i]);
    EXPECT_EQ(layout.attributes[i].offset, offsets[i]);
  }
  EXPECT_EQ(layout.stride, 52u);
  const auto packed = quor_base::must(m.packed_vertices());
  ASSERT_EQ(packed.size(), 4u * 52u);
  float x = 0.0f;
  std::memcpy(&x, packed.data() + 52, 4);  // vertex 1's position x
  EXPECT_EQ(x, 1.0f);
  // Vertex 3 starts at byte 156, and its custom value lies 48 bytes further on.
  EXPECT_EQ(packed[52 * 3 + 48], 7);

  // Setting the same id replaces the attribute; 12 bytes now hold only 3 values, which packing has
  // to refuse.
  m.set(custom, gpu::VertexFormat::u8x4_unorm, std::vector<std::uint8_t>(12, 7));
  EXPECT_EQ(m.packed_vertices().error(), "mesh attribute 0x6fe3d001 has 3 values for 4 vertices");
}

TEST(Mesh, BoundsNormalsAndTangents) {
  Mesh m = mesh::cube();
  const auto box = m.aabb();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->centre, (math::Vec3{0, 0, 0}));
  EXPECT_EQ(box->half_extents, (math::Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(Mesh{}.aabb().has_value());

  // A tent of two triangles sharing an edge: the shared vertices take the mean of both faces.
  Mesh tent;
  const std::vector<math::Vec3> p{{0, 0, 0}, {0, 0, 1}, {-1, 1, 0.5f}, {1, 1, 0.5f}};
  tent.set_f32x3(mesh::attribute::position, p);
  // The faces have the cross products (-1, -1, 0) and (1, -1, 0). Vertices 0 and 1 belong to both,
  // so their sum (0, -2, 0) normalizes to (0, -1, 0), while vertices 2 and 3 keep the direction of
  // their single face.
  tent.indices = std::vector<std::uint32_t>{0, 1, 2, 1, 0, 3};
  ASSERT_TRUE(tent.compute_smooth_normals().has_value());
  std::vector<math::Vec3> normals(4);
  std::memcpy(normals.data(), tent.get(mesh::attribute::normal)->bytes.data(), 48);
  EXPECT_NEAR(normals[0].x, 0.0f, 1e-6f);
  EXPECT_NEAR(normals[0].y, -1.0f, 1e-6f);
  EXPECT_NEAR(normals[2].x, -1.0f / std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(normals[3].x, 1.0f / std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(normals[3].y, -1.0f / std::sqrt(2.0f), 1e-6f);

  Mesh q = mesh::quad(1.0f, 1.0f);
  ASSERT_TRUE(q.generate_tangents().has_value());
  std::vector<std::array<float, 4>> tangents(4);
  std::memcpy(tangents.data(), q.get(mesh::attribute::tangent)->bytes.data(), 64);
  for (const auto& t : tangents) {
    // u grows along +X; v grows downwards (towards -Y), so the bitangent flips: w = -1.
    EXPECT_NEAR(t[0], 1.0f, 1e-6f);
    EXPECT_NEAR(t[1], 0.0f, 1e-6f);
    EXPECT_EQ(t[3], -1.0f);
  }
  EXPECT_FALSE(Mesh{}.generate_tangents().has_value());
}

// Walks one allocator through uploads, partial writes and a release. The order counts, because the
// expected slot positions follow from the uploads made before them.
TEST(MeshAllocator, SlotWritesKeepTheSlotsStrideAndSize) {
  QUOR_TEST_DEVICE(device);
  mesh::Allocator allocator;
  auto encoder = quor_base::must(device->begin_frame());
  const auto handle = assets::Handle<Mesh>::fixed(1);
  const Mesh m = mesh::quad(1.0f, 1.0f);  // 32-byte vertices
  ASSERT_TRUE(allocator.upload(*device, encoder, handle, m).has_value());
  // The pointer stays usable across the uploads of other handles, since map entries do not move.
  // It ends with `remove(handle)` and is not read after that.
  const auto* gpu_mesh = allocator.get(handle);
  ASSERT_NE(gpu_mesh, nullptr);
  EXPECT_EQ(gpu_mesh->layout.stride, 32u);
  EXPECT_EQ(gpu_mesh->vertices.count, 4u);
  const std::vector<std::uint8_t> two(64, 0);
  // Two vertices starting at 2 end exactly at the slot's 4, the largest write that still fits.
  EXPECT_TRUE(allocator.write_vertices(encoder, handle, 2, 32, two).has_value());
  // 96 bytes would be whole vertices at either stride, so only the stride comparison can refuse
  // this write.
  EXPECT_EQ(allocator.write_vertices(encoder, handle, 0, 48, std::vector<std::uint8_t>(96, 0)).error(),
            "a write of stride 48 into a vertex slot of stride 32");
  EXPECT_EQ(allocator.write_vertices(encoder, handle, 3, 32, two).error(), "a write of vertices 3..5 into a slot of 4");
  EXPECT_EQ(allocator.write_vertices(encoder, handle, 0, 32, std::vector<std::uint8_t>(40, 0)).error(),
            "a write of 40 bytes is not whole vertices of 32 bytes");
  EXPECT_EQ(allocator.write_vertices(encoder, assets::Handle<Mesh>::fixed(2), 0, 32, two).error(), "the mesh has no vertex slot");

  // A second mesh of the layout shares the slab; a mesh of another layout gets its own.
  ASSERT_TRUE(allocator.upload(*device, encoder, assets::Handle<Mesh>::fixed(2), m).has_value());
  EXPECT_EQ(allocator.get(assets::Handle<Mesh>::fixed(2))->vertices.slab, gpu_mesh->vertices.slab);
  // The first quad holds vertices 0 to 3, so the next free run starts at 4.
  EXPECT_EQ(allocator.get(assets::Handle<Mesh>::fixed(2))->vertices.first, 4u);
  ASSERT_TRUE(allocator.upload(*device, encoder, assets::Handle<Mesh>::fixed(3), mesh::cube()).has_value());
  Mesh bare;
  // Positions alone make a 12-byte vertex with a different layout key, so the half-empty slab of
  // 32-byte vertices cannot take it.
  bare.set_f32x3(mesh::attribute::position, std::vector<math::Vec3>(3));
  ASSERT_TRUE(allocator.upload(*device, encoder, assets::Handle<Mesh>::fixed(4), bare).has_value());
  EXPECT_NE(allocator.get(assets::Handle<Mesh>::fixed(4))->vertices.slab, gpu_mesh->vertices.slab);
  // A freed slot is taken again.
  allocator.remove(handle);
  ASSERT_TRUE(allocator.upload(*device, encoder, assets::Handle<Mesh>::fixed(5), m).has_value());
  // Removing the first quad frees the run (0, 4), which lies before the slab's unused tail, and
  // first fit finds it first.
  EXPECT_EQ(allocator.get(assets::Handle<Mesh>::fixed(5))->vertices.first, 0u);
  // One for each of the five handles; the calls to `write_vertices` do not count as uploads.
  EXPECT_EQ(allocator.uploads(), 5u);
  ASSERT_TRUE(device->submit_and_wait(std::move(encoder)).has_value());
}

TEST(MeshAllocator, AnUnchangedMeshIsNotUploadedAgain) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  render::testing::spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 0, 5}, {0, 0, 0});
  const auto handle = render::testing::add_mesh(app, mesh::cube());
  render::testing::spawn_drawn(app, handle, render::testing::add_material(app, {}), math::Affine{});
  // Looks the resource up again at each call, so the value is current after every round of
  // updates.
  const auto uploads = [&] { return render::testing::render(app).world().resource<mesh::Allocator>()->uploads(); };
  for (int i = 0; i < 5; ++i) app.update();
  EXPECT_EQ(uploads(), 1u);
  for (int i = 0; i < 5; ++i) app.update();
  EXPECT_EQ(uploads(), 1u);
  // Asking for mutable access is enough to mark the mesh as modified, although nothing is written
  // to it, and so brings one more upload.
  app.world().resource_mut<assets::Assets<Mesh>>()->get_mut(handle);
  for (int i = 0; i < 2; ++i) app.update();
  EXPECT_EQ(uploads(), 2u);
  app.world().resource_mut<assets::Assets<Mesh>>()->remove(handle);
  for (int i = 0; i < 2; ++i) app.update();
  EXPECT_EQ(render::testing::render(app).world().resource<mesh::Allocator>()->get(handle), nullptr);
}

TEST(SkinnedMesh, PaletteIsJointTimesInverseBindPose) {
  const math::Affine joint = transform::Transform{{1, 2, 3}, math::Quat::from_axis_angle({0, 0, 1}, 0.5f), {1, 1, 1}}.affine();
  // The joint was bound at (0, 1, 0), so its inverse bind pose moves points down by 1.
  mesh::InverseBindPoses poses{{math::Mat4::from_affine(math::inverse(transform::Transform::from_translation({0, 1, 0}).affine()))}};
  const auto palette = quor_base::must(mesh::joint_palette({joint}, poses));
  ASSERT_EQ(palette.size(), 1u);
  // The inverse bind pose takes this point to the joint's origin, where the rotation has no
  // effect, leaving just the translation (1, 2, 3).
  const math::Vec4 p = palette[0] * math::Vec4{0, 1, 0, 1};  // the bind position maps to the joint
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.y, 2.0f, 1e-6f);
  EXPECT_NEAR(p.z, 3.0f, 1e-6f);
  EXPECT_EQ(mesh::joint_palette({joint, joint}, poses).error(), "a skin of 2 joints has 1 inverse bind poses");
}

// A quad bound at the origin, posed by one joint that moves and turns it: its pixels land where
// the CPU puts the posed corners, and nothing is left where it was bound.
TEST(SkinnedMesh, AQuadPosedByOneJointLandsWhereTheCpuPutsIt) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(64, 64));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 4.0f);
  Mesh quad = mesh::quad(0.5f, 0.25f);
  // All four vertices follow joint 0 with full weight, so the quad moves as a rigid piece and its
  // corners are easy to predict.
  quad.set_u16x4(mesh::attribute::joint_index, std::vector<std::array<std::uint16_t, 4>>(4, {0, 0, 0, 0}));
  quad.set_f32x4(mesh::attribute::joint_weight, std::vector<std::array<float, 4>>(4, {1, 0, 0, 0}));
  const auto handle = render::testing::add_mesh(app, quad);
  const math::Affine pose = transform::Transform{{1.0f, 0.75f, 0}, math::Quat::from_axis_angle({0, 0, 1}, 1.5707964f), {1, 1, 1}}.affine();
  const ecs::Entity joint = app.world().spawn_with(transform::GlobalTransform{pose});
  const auto poses = app.world().insert_resource_if_absent<assets::Assets<mesh::InverseBindPoses>>().add(
      mesh::InverseBindPoses{{math::Mat4{}}});
  material::StandardMaterial m;
  m.unlit = true;
  m.cull.reset();
  m.base_colour = {1, 1, 1, 1};
  const ecs::Entity drawn = render::testing::spawn_drawn(app, handle, render::testing::add_material(app, m), math::Affine{});
  app.world().insert(drawn, mesh::SkinnedMesh{poses, {joint}});
  // The bounds follow the skin, not the bind pose.
  app.world().insert(drawn, view::NoFrustumCulling{});
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  // Posed: turned a quarter, so 0.5 wide by 1 tall around (1, 0.75).
  const auto white = std::array<std::uint8_t, 4>{255, 255, 255, 255};
  const auto black = std::array<std::uint8_t, 4>{0, 0, 0, 255};
  // The posed quad covers x from 0.75 to 1.25 and y from 0.25 to 1.25. The second and third points
  // would fall outside it if the quad were moved but not turned.
  for (const math::Vec3 inside : {math::Vec3{1.0f, 0.75f, 0}, math::Vec3{1.2f, 1.15f, 0}, math::Vec3{0.8f, 0.35f, 0}}) {
    const auto [x, y] = render::testing::pixel_of(app, camera, inside);
    EXPECT_EQ(render::testing::texel(*shot, x, y), white) << inside.x << ", " << inside.y;
  }
  // The first point is where the quad was bound. The second, at x = 1.4, would be covered by a
  // quad that was moved without being turned, and the third lies just above the top edge at 1.25.
  for (const math::Vec3 outside : {math::Vec3{0, 0, 0}, math::Vec3{1.4f, 0.75f, 0}, math::Vec3{1.0f, 1.4f, 0}}) {
    const auto [x, y] = render::testing::pixel_of(app, camera, outside);
    EXPECT_EQ(render::testing::texel(*shot, x, y), black) << outside.x << ", " << outside.y;
  }

  // A skin of two joints with one pose is not drawn, and says why once.
  const ecs::Entity broken = render::testing::spawn_drawn(app, handle, render::testing::add_material(app, m), math::Affine{});
  // Two joints against a single pose make `joint_palette` fail, and its message is expected to
  // arrive unchanged among the refusals.
  app.world().insert(broken, mesh::SkinnedMesh{poses, {joint, joint}});
  app.world().insert(broken, view::NoFrustumCulling{});
  for (int i = 0; i < 2; ++i) app.update();
  const auto* refusals = render::testing::render(app).world().resource<material::Refusals>();
  ASSERT_NE(refusals, nullptr);
  const auto it = refusals->messages.find("skin of entity " + std::to_string(broken.bits()));
  ASSERT_NE(it, refusals->messages.end());
  EXPECT_EQ(it->second, "a skin of 2 joints has 1 inverse bind poses");
}

}  // namespace

namespace {

// A mesh that keeps no CPU copy is drawn from the GPU while the main world's asset is emptied;
// a kept one stays whole in both worlds.
TEST(MeshAllocator, AMeshWithoutCpuCopyIsDroppedFromBothWorldsOnceUploaded) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(8, 8));
  render::testing::spawn_front_camera(app, target, 1.0f);
  Mesh gone = mesh::quad(2.0f, 2.0f);
  gone.keep_cpu_copy = false;
  const auto dropped = render::testing::add_mesh(app, gone);
  const auto kept = render::testing::add_mesh(app, mesh::cube());
  material::StandardMaterial white;
  white.unlit = true;
  render::testing::spawn_drawn(app, dropped, render::testing::add_material(app, white), math::Affine{});
  // Dropping takes more than one update: the mesh is extracted and uploaded first, and the main
  // world empties its asset in the first stage of a later update.
  for (int i = 0; i < 4; ++i) app.update();
  const auto& store = *app.world().resource<assets::Assets<Mesh>>();
  EXPECT_TRUE(store.get(dropped)->data_dropped);
  EXPECT_TRUE(store.get(dropped)->attributes.empty());
  EXPECT_FALSE(store.get(kept)->attributes.empty());
  const auto& allocator = *render::testing::render(app).world().resource<mesh::Allocator>();
  // The GPU entry must outlive the emptied asset; only the CPU copy inside it is absent.
  ASSERT_NE(allocator.get(dropped), nullptr);
  EXPECT_FALSE(allocator.get(dropped)->cpu.has_value());
  EXPECT_TRUE(allocator.get(kept)->cpu.has_value());
  // One upload per mesh. Emptying the asset counts as a modification too, so a third upload would
  // mean that `data_dropped` was ignored.
  EXPECT_EQ(allocator.uploads(), 2u);
  const auto shot = render::testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  // Taken after the asset was emptied, a white centre pixel shows that the quad is still drawn
  // from its slab.
  EXPECT_EQ(render::testing::texel(*shot, 4, 4), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

}  // namespace
