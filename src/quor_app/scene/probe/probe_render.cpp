/*
 * Copies the six drawn probe faces into the cube image and checks which views the probe lights.
 * Each frame, extraction takes a fresh copy of the main side's `Cube`; its flags sit behind
 * pointers, so what is stored through the copy is seen by the main world. The copy step sets
 * `ready`, which lets `activate` place the probe. The binding step later sets `bound` or, if a
 * capture view is lit by a probe, `recursion`.
 */
#include "quor_app/scene/probe/probe_render.hpp"

#include "quor_base/assert.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::scene_probe {

namespace {

namespace app = quor_engine::render::app;
namespace light = quor_engine::render::light;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

}  // namespace

void install_render(app::RenderApp& render) {
  render.world().insert_resource(Extracted{});
  render.world().insert_resource(CopyFrames{});
  render.add_system(app::Stage::extract, "quor_app::scene_probe::extract", extract);
  // Run earlier, this would copy faces not yet drawn this frame; run later, the filter would work
  // from the previous cube.
  render.add_system(app::Stage::render, std::string(copy_label), copy_faces)
      .after(app::labels::views)
      .before("process_cubes");
  render.add_system(app::Stage::cleanup, "quor_app::scene_probe::report_binding", report_binding);
}

namespace {

void extract_cube(const app::MainWorld& main, Extracted& out) {
  out.captures.clear();
  const auto* cube = main.get().resource<Cube>();
  // Cleared when the main side has no cube, which makes both later systems return at once.
  out.cube = cube == nullptr ? std::nullopt : std::optional<Cube>(*cube);
  if (cube == nullptr) return;
  main.query<const ProbeCamera>().for_each([&](Entity e, const ProbeCamera&) { out.captures.insert(e); });
}

void copy_cube_faces(World& render, const Extracted& extracted, CopyFrames& counter) {
  if (!extracted.cube) return;
  const Cube& cube = *extracted.cube;
  if (cube.off->load()) return;
  // A still cube is copied once, a moving one again each frame.
  if (cube.ready->load() && !cube.moving) return;
  // Counted before the lookups below, so a frame that has nothing to draw to still counts towards
  // the warm-up.
  ++counter.frames;
  const auto* frame = render.resource<app::Frame>();
  const auto* images = render.resource<quor_engine::render::image::GpuImages>();
  const auto* cache = render.resource<quor_engine::render::pipeline::Cache>();
  if (frame == nullptr || images == nullptr || cache == nullptr || !*frame) return;
  const auto on_gpu = [&](const ImageHandle& h) -> const quor_engine::render::image::GpuImage* {
    const auto* g = images->get(h);
    // A placeholder counts as absent, so the copy waits for the real target and all six real
    // faces.
    return g != nullptr && !g->placeholder ? g : nullptr;
  };
  const auto* target = on_gpu(cube.cube);
  std::array<const quor_engine::render::image::GpuImage*, 6> faces{};
  bool textures = target != nullptr;
  for (std::size_t f = 0; f < 6; ++f) {
    faces[f] = on_gpu(cube.faces[f]);
    textures = textures && faces[f] != nullptr;
  }
  if (!copy_due({counter.frames, cube.ready->load(), cube.moving, cache->waiting(), textures})) return;
  for (std::uint32_t f = 0; f < 6; ++f) {
    // An image copy does not convert, so the source must already have the cube's format.
    QUOR_ASSERT(faces[f]->format == quor_engine::gpu::Format::rgba16_float);
    (*frame)->copy_image(faces[f]->image, 0, target->image, f, 0);
  }
  // The frame is submitted at the end of this stage, with the copy in it.
  cube.set_capture_centre(cube.target_centre);
  // fetch_add returns the old count, so the first copy gives 1 and is logged.
  const std::uint64_t copies = cube.copies->fetch_add(1) + 1;
  cube.ready->store(true);
  if (copies == 1 || copies % copy_line_every == 0) {
    quor_base::trace::line(copy_line(cube.size, copies, cube.target_centre));
  }
}

quor_engine::SystemResult report_cube_binding(World& render, const Extracted& extracted) {
  // Once either flag is set there is nothing more to report; until then the check is repeated each
  // frame.
  if (!extracted.cube || extracted.cube->bound->load() || extracted.cube->recursion->load()) return {};
  const Cube& cube = *extracted.cube;
  Binding binding;
  render.query<const view::ExtractedView, const light::ViewEnvironment>().for_each(
      [&](Entity, const view::ExtractedView& v, const light::ViewEnvironment& environment) {
        // `captures` holds main-world entities, so the view is matched through `v.main`, not
        // through its render entity.
        const bool capture = extracted.captures.contains(v.main);
        if (capture) {
          ++binding.capture_views;
          if (environment.probe) binding.capture_view_with_probe = true;
        } else if (environment.probe) {
          ++binding.main_views_with_probe;
        }
      });
  binding.filters_ready = cube.filtered->load() > 0;
  auto report = binding_report(binding);
  if (!report) {
    cube.recursion->store(true);  // the main side stops the run
    return std::unexpected(report.error());
  }
  if (!*report) return {};
  cube.bound->store(true);
  quor_base::trace::line(**report);
  return {};
}

}  // namespace

quor_engine::SystemResult extract(World& render) { return quor_engine::with_resources(extract_cube)(render); }

quor_engine::SystemResult copy_faces(World& render) { return quor_engine::with_resources(copy_cube_faces)(render); }

quor_engine::SystemResult report_binding(World& render) {
  return quor_engine::with_resources(report_cube_binding)(render);
}

}  // namespace quor_app::scene_probe
