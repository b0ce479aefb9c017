#include "quor_app/effects/smoke_reduced.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::smoke_reduced {

Size reduced_size(std::uint32_t width, std::uint32_t height) noexcept {
  return {std::max(1u, width - width / 2), std::max(1u, height - height / 2)};
}

std::vector<float> reduce_depth(const Depth& scene) {
  const Size r = reduced_size(scene.size.width, scene.size.height);
  std::vector<float> out(std::size_t{r.width} * r.height, 0.0f);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      float nearest = 0.0f;
      for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t sx = std::min(2 * x + (i & 1), scene.size.width - 1);
        const std::uint32_t sy = std::min(2 * y + (i >> 1), scene.size.height - 1);
        nearest = std::max(nearest, scene.at(sx, sy, 0));
      }
      out[std::size_t{y} * r.width + x] = nearest;
    }
  }
  return out;
}

std::optional<Rgba> compose(std::uint32_t x, std::uint32_t y, std::uint32_t sample, const Depth& scene,
                            std::span<const Rgba> smoke, std::span<const float> smoke_depth, Size reduced,
                            const Rgba& scene_colour) {
  const float ux = static_cast<float>(x) * 0.5f - 0.5f;
  const float uy = static_cast<float>(y) * 0.5f - 0.5f;
  const float bx = std::floor(ux);
  const float by = std::floor(uy);
  const float fx = ux - bx;
  const float fy = uy - by;
  const auto clamp_x = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(reduced.width - 1)));
  };
  const auto clamp_y = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(reduced.height - 1)));
  };
  const auto texel = [&](std::uint32_t tx, std::uint32_t ty) { return std::size_t{ty} * reduced.width + tx; };
  std::array<std::size_t, 4> at{};
  bool empty = true;
  for (std::uint32_t i = 0; i < 4; ++i) {
    at[i] = texel(clamp_x(bx + static_cast<float>(i & 1)), clamp_y(by + static_cast<float>(i >> 1)));
    const Rgba& c = smoke[at[i]];
    if (!(c[3] >= 0.999f && std::max({c[0], c[1], c[2]}) <= 0.001f)) empty = false;
  }
  if (empty) return std::nullopt;
  const float z = scene.at(x, y, sample);
  const auto step_of = [&](std::size_t t) {
    const float d = smoke_depth[t];
    return std::fabs(d - z) / std::max(std::max(d, z), 1e-6f);
  };
  Rgba sum{};
  float total = 0.0f;
  float best = 1e9f;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const float s = step_of(at[i]);
    const float wx = (i & 1) ? fx : 1.0f - fx;
    const float wy = (i >> 1) ? fy : 1.0f - fy;
    const float w = (wx * wy + 1e-3f) / (1.0f + s / depth_step);
    for (std::size_t k = 0; k < 4; ++k) sum[k] += smoke[at[i]][k] * w;
    total += w;
    best = std::min(best, s);
  }
  Rgba out{sum[0] / total, sum[1] / total, sum[2] / total, sum[3] / total};
  if (best > miss) {
    const std::int64_t ox = x / 2;
    const std::int64_t oy = y / 2;
    float nearest = best;
    for (std::int64_t i = 0; i < 9; ++i) {
      const auto tx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ox + i % 3 - 1, 0, reduced.width - 1));
      const auto ty = static_cast<std::uint32_t>(std::clamp<std::int64_t>(oy + i / 3 - 1, 0, reduced.height - 1));
      const std::size_t t = texel(tx, ty);
      const float s = step_of(t);
      if (s < nearest) {
        nearest = s;
        out = smoke[t];
      }
    }
  }
  // Over the scene: scene x transmittance + smoke.
  return Rgba{scene_colour[0] * out[3] + out[0], scene_colour[1] * out[3] + out[1], scene_colour[2] * out[3] + out[2],
              scene_colour[3]};
}

void sampleable_depth(quor_engine::ecs::World& world) {
  const auto cameras = world.query<const ViewerCamera, const quor_engine::camera::Camera>().entities();
  if (cameras.size() != 1 || world.get<quor_engine::camera::SampledDepth>(cameras.front()) != nullptr) return;
  world.insert(cameras.front(), quor_engine::camera::SampledDepth{});
}

bool size_depth(quor_engine::ecs::World& world) {
  auto* smoke = world.resource_mut<tyre_smoke::TyreSmoke>();
  const auto* depth = world.resource<tyre_smoke::SmokeDepth>();
  auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>();
  if (smoke == nullptr || depth == nullptr || images == nullptr) return false;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::render::view::CameraView>().entities();
  if (cameras.size() != 1) return false;
  const auto* view = world.get<quor_engine::render::view::CameraView>(cameras.front());
  const Size want = reduced_size(view->target_width, view->target_height);
  const auto* image = images->get(depth->image);
  if (image == nullptr || (image->width == want.width && image->height == want.height)) return false;
  auto* resized = images->get_mut(depth->image);
  resized->width = want.width;
  resized->height = want.height;
  resized->data.assign(std::size_t{want.width} * want.height * 4, 0);
  // The materials hold the image by handle; marking them changed makes their bind groups take
  // the new image.
  if (auto* materials = world.resource_mut<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>()) {
    for (const auto* list : {&smoke->groups, &smoke->sprite_draws}) {
      for (const auto& g : *list) (void)materials->get_mut(g.material);
    }
  }
  return true;
}

Result<> install(quor_engine::App& app) {
  if (!app.has_sub_app("render")) return fail("reduced smoke needs renderer");
  if (!app.world().contains_resource<tyre_smoke::TyreSmoke>()) {
    quor_base::trace::line("smoke_reduced enabled=false reason=no-tyre-smoke");
    return {};
  }
  return fail("the reduced smoke passes (smoke_reduced) are not built yet");
}

}  // namespace quor_app::smoke_reduced
