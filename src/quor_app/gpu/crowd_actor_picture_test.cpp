// The near crowd actor's poses as a picture a reviewer can look at: the CPU-skinned meshes,
// drawn by a small CPU rasteriser (no device needed), side by side: neutral, the authored
// forearm turn, and the sweep's last step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor_app/crowd/crowd_rig.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"

namespace quor_app::crowd_rig {
namespace {

namespace rt = quor_engine::render::testing;
namespace fa = quor_fixtures::crowd_actor;

constexpr int panel = 96;      // pixels across one pose
constexpr int height = 160;
// With six pixels kept below the feet, 154 rows at 84 pixels per metre leave room for a figure of
// about 1.83 m, and each panel shows about 0.57 m either side of its middle.
constexpr float scale = 84.0f;  // pixels per metre

// An orthographic front view (looking down -Z), lit from the upper left front; a depth buffer
// keeps the nearest triangle.
class Canvas {
 public:
  // The initialisers depend on the order of the fields below: rgba_ is sized from width_ and
  // depth_ from rgba_. Three panels give 288 x 160 pixels, so 184320 colour bytes and 46080
  // depths.
  explicit Canvas(int panels) : width_(panels * panel), rgba_(static_cast<std::size_t>(width_ * height) * 4), depth_(rgba_.size() / 4) {
    for (std::size_t i = 0; i < depth_.size(); ++i) {
      const std::array<std::uint8_t, 4> sky = {46, 52, 64, 255};
      std::copy(sky.begin(), sky.end(), rgba_.begin() + static_cast<std::ptrdiff_t>(4 * i));
      // Larger z is nearer here, so minus infinity lets the first triangle at a pixel win whatever
      // its depth.
      depth_[i] = -std::numeric_limits<float>::infinity();
    }
  }

  // Adds one mesh to the picture, with slot counted from 0 at the left. Each index must be valid
  // in both mesh.positions and mesh.normals, as neither is checked. Triangles are clipped to the
  // whole canvas and not to their panel, so a mesh wider than a panel would run into its
  // neighbour.
  void draw(int slot, const crowd_pose::VertexBuffers& mesh, std::span<const std::uint16_t> indices,
            const std::array<float, 3>& tint) {
    // The middle column of the panel: slot 1 gives 96 + 48 = 144.
    const float cx = static_cast<float>(slot * panel + panel / 2);
    const auto screen = [&](const Vec3& p) {
      // Rows count downwards, so y is subtracted: y = 0 lands on row 154 and y = 1 on row 70. z
      // passes through unscaled because it only orders depths.
      return std::array<float, 3>{cx + p[0] * scale, static_cast<float>(height - 6) - p[1] * scale, p[2]};
    };
    const Vec3 light = {-0.4f, 0.6f, 0.7f};
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      const std::array<std::uint16_t, 3> v = {indices[t], indices[t + 1], indices[t + 2]};
      const auto a = screen(mesh.positions[v[0]]), b = screen(mesh.positions[v[1]]), c = screen(mesh.positions[v[2]]);
      // Twice the signed area. Dividing the weights by it cancels the sign, so triangles of either
      // winding are filled and none are culled as back faces.
      const float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      // A triangle seen edge on covers nothing, and the weights would divide by zero.
      if (area == 0.0f) continue;
      // The clamped box keeps the writes inside the buffers; a triangle wholly off the canvas
      // leaves an empty range and its loops do not run.
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
      const int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
      const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          // Each weight is the area of the triangle formed by the pixel centre and the edge
          // opposite that vertex, as a share of the whole. A negative weight puts the centre
          // outside.
          const float w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
          const float w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
          const float w2 = 1.0f - w0 - w1;
          if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
          const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
          const std::size_t at = static_cast<std::size_t>(y * width_ + x);
          // On equal depth the earlier triangle stays, so the picture depends on index order
          // there.
          if (z <= depth_[at]) continue;
          depth_[at] = z;
          Vec3 n{};
          for (std::size_t k = 0; k < 3; ++k) {
            n[k] = w0 * mesh.normals[v[0]][k] + w1 * mesh.normals[v[1]][k] + w2 * mesh.normals[v[2]][k];
          }
          // Blended normals are shorter than one, so their length is divided out; a zero normal
          // gets only the ambient share. The light vector itself is about 1.005 long, which can
          // push the shade just over 1, hence the clamp before the cast to a byte.
          const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          const float lit = len > 0.0f ? std::max(0.0f, (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / len) : 0.0f;
          const float shade = 0.25f + 0.75f * lit;
          for (std::size_t k = 0; k < 3; ++k) {
            // Only three channels are written; alpha keeps the 255 set by the constructor.
            rgba_[4 * at + k] = static_cast<std::uint8_t>(std::lround(std::min(1.0f, shade * tint[k]) * 255.0f));
          }
        }
      }
    }
  }

  quor_engine::image::Image image() const {
    quor_engine::image::Image out;
    out.width = static_cast<std::uint32_t>(width_);
    out.height = static_cast<std::uint32_t>(height);
    out.data = rgba_;
    return out;
  }

 private:
  int width_;
  std::vector<std::uint8_t> rgba_;
  std::vector<float> depth_;
};

TEST(CrowdActorPicture, NeutralAuthoredAndSweptForearm) {
  const quor_fixtures::TempDir root;
  const auto actor_bytes = fa::package(fa::near_actor());
  const auto bank_bytes = quor_fixtures::anim::clip_package(fa::crowd_anims());
  // Both packages must be on disk before prepare_actor, which is given just the folder to read
  // them from.
  root.write(std::string(package_file), std::string(actor_bytes.begin(), actor_bytes.end()));
  root.write(std::string(bank_file), std::string(bank_bytes.begin(), bank_bytes.end()));

  testing::internal::CaptureStdout();
  const auto authored = prepare_actor(root.path(), {Pose::Authored, true});
  ASSERT_TRUE(authored) << authored.error();
  const auto swept = authored->sweep->sample(30);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(swept) << swept.error();

  Canvas canvas(3);
  // All three draws share one index list, so the posed and swept buffers must keep the vertex
  // order of the neutral mesh.
  canvas.draw(0, authored->neutral, authored->indices, {0.80f, 0.78f, 0.74f});
  canvas.draw(1, authored->posed, authored->indices, {0.95f, 0.70f, 0.45f});
  canvas.draw(2, *swept, authored->indices, {0.55f, 0.75f, 0.95f});
  // The comparison answers with text that is empty on a match, so the text itself serves as the
  // failure message.
  const std::string diff = rt::check_golden("crowd_actor_poses", canvas.image());
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::crowd_rig
