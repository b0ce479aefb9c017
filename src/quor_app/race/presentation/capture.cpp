/*
 * Decides frame by frame when a render run may take its picture, asks for it and saves it. On each
 * update the system gathers the world's resources into one Inputs value, and frame turns that and
 * the Capture resource into wait, fail or request. A request spawns a screenshot entity whose
 * observer later converts, encodes and writes the image and ends the run. What lasts between
 * frames lies in Capture: the frame count, two flags and the target.
 */
#include "quor_app/race/presentation/capture.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_app/effects/smoke_ct_neutral.hpp"
#include "quor_app/race/presentation/capture_waits.hpp"
#include "quor_app/trials/temporal_audit.hpp"
#include "quor_app/trials/audit/oit_capacity_audit.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/trials/graphics_benchmark.hpp"
#include "quor_app/trials/audit/sweep.hpp"
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"
#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::capture {

namespace {

// The float is widened after rounding, so a tick is a hair above 0.016 s; a script of 10000 ticks
// gets a little over 270 s rather than exactly 270.
constexpr double step_seconds = static_cast<double>(0.016f);

Decision wait() { return {}; }
Decision fail(std::optional<std::string> error = std::nullopt) { return {Decision::Kind::fail, std::move(error)}; }

bool failed(const std::optional<Inputs::Audit>& audit) { return audit && audit->failure.has_value(); }

}  // namespace

// The floors are taken by maximum, but the audit's share is added last, so an explicit budget
// cannot swallow it. With an explicit 400 s and 12 audit entries: 12 x 50 / 60 = 10, times 3 is
// 30, plus 60 gives 490 s.
double budget(const Inputs& in) {
  double b = 120.0;
  if (in.drive && in.drive->tick_limit) {
    b = std::max(static_cast<double>(*in.drive->tick_limit) * step_seconds * 1.5 + 30.0, 120.0);
  }
  if (in.scene_probe_mode) b = std::max(b, 300.0);
  if (in.explicit_budget) b = std::max(b, *in.explicit_budget);
  if (in.graphics_audit) b = b + (static_cast<double>(in.graphics_audit->entries) * 50.0 / 60.0) * 3.0 + 60.0;
  return b;
}

std::string budget_line(double seconds, const std::optional<double>& explicit_budget) {
  return "render_capture_budget seconds=" + quor_base::text::plain(seconds) +
         " explicit_extension=" + quor_base::text::optional(explicit_budget) + " scope=offscreen-only";
}

// Returns at the first check that applies, in this order: early failure flags, the budget, the
// replay, the later failure flags, the probe cube, the drive, then the joint readiness test. The
// budget still applies after the request, so a picture that never arrives ends in a timeout too.
Decision frame(Capture& c, const Inputs& in) {
  ++c.frames;

  if ((in.crowd_preview && in.crowd_preview->failed) || (in.graphics_audit && in.graphics_audit->failed) ||
      failed(in.smoke_boundary) || in.live_smoke_failed.value_or(false)) {
    return fail();
  }

  const double seconds = budget(in);
  // In the scene-probe mode the frames count from the cube's readiness, and so does this line.
  const bool counting = !in.scene_probe_mode || in.cube_ready.value_or(false);
  // The count is already 1 on the first call. In the probe mode it is set back to 0 below while
  // the cube is missing, so it is 1 again on the frame the cube is ready, and the line comes then.
  if (!c.budget_printed && c.frames == 1 && counting) {
    c.budget_printed = true;
    quor_base::trace::line(budget_line(seconds, in.explicit_budget));
  }
  if (in.elapsed_seconds > seconds) return fail("render capture timed out");

  // Frames keep counting during this wait, so the request can come on the very frame the replay
  // reaches its time. Without a replay resource the asked seconds hold nothing back.
  if (in.replay_capture_seconds && in.replay) {
    if (!in.replay->playing || in.replay->advanced < *in.replay_capture_seconds) return wait();
  }

  if (failed(in.smoke_ct_neutral) || (in.oit_capacity && in.oit_capacity->failed) ||
      (in.temporal_audit && in.temporal_audit->failed)) {
    return fail();
  }

  // The scene probe's frames count only once its cube is ready.
  if (in.scene_probe_mode && !in.cube_ready.value_or(false)) {
    c.frames = 0;
    return wait();
  }

  // A benchmark, when present, replaces the tick limit as the sign that the drive is done.
  // Otherwise a drive short of its limit waits, unless its race is over: then 10 of 600 ticks are
  // enough.
  if (in.drive) {
    if (in.drive->stopped) return fail();
    if (in.benchmark_finished) {
      if (!*in.benchmark_finished) return wait();
    } else if (in.drive->tick_limit && in.drive->ticks < *in.drive->tick_limit) {
      if (!in.drive->opponents || !in.drive->race_over) return wait();
    }
  } else if (in.benchmark_finished && !*in.benchmark_finished) {
    return wait();
  }

  // Absent pieces count as ready, and so does a temporal audit with no slots, as all_of is true
  // for an empty list. The requested flag is part of the test, so later frames fall back to
  // waiting and no second picture is asked for.
  const bool ready =
      c.frames >= min_frames && !c.requested &&
      (!in.motion || (in.motion->captured == in.motion->wanted && !in.motion->busy)) &&
      (!in.warmup_phase || *in.warmup_phase == warmup_done) && (!in.crowd_preview || in.crowd_preview->finished) &&
      (!in.graphics_audit || in.graphics_audit->complete) &&
      (!in.temporal_audit || std::ranges::all_of(in.temporal_audit->ready, [](bool r) { return r; })) &&
      (!in.oit_capacity || in.oit_capacity->ready) && in.skid_ledger_ready.value_or(true) &&
      (!in.smoke_ct_neutral || in.smoke_ct_neutral->ready) && (!in.smoke_boundary || in.smoke_boundary->ready);
  if (!ready) return wait();
  c.requested = true;
  return {Decision::Kind::request, std::nullopt};
}

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using ImageHandle = quor_engine::assets::Handle<Image>;
namespace view = quor_engine::render::view;
namespace shot = quor_engine::render::capture;

// Copies flags and numbers out, so frame can run without a world. A missing resource leaves its
// optional empty, which holds nothing back, apart from the cube in the probe mode: there a missing
// cube holds the run until its budget is spent.
Inputs read_inputs(const World& w, const graphics::Settings& graphics, double elapsed) {
  Inputs in;
  in.elapsed_seconds = elapsed;
  if (const auto* d = w.resource<Driving>()) {
    Inputs::Drive drive;
    drive.stopped = d->stop_message.has_value();
    if (d->script) drive.tick_limit = d->script->tick_limit;
    drive.ticks = d->ticks();
    drive.opponents = d->opponents.has_value();
    drive.race_over = d->opponents && d->opponents->standings && d->opponents->standings->over();
    in.drive = drive;
  }
  if (const auto* b = w.resource<graphics_benchmark::Benchmark>()) in.benchmark_finished = b->done;

  in.scene_probe_mode = graphics.reflections == graphics::Reflections::probe;
  // A probe the audit switched off no longer holds the capture back.
  if (const auto* cube = w.resource<scene_probe::Cube>()) {
    in.cube_ready = (cube->ready->load() && cube->verified->load()) || cube->off->load();
  }
  in.explicit_budget = graphics.capture_timeout_seconds;

  in.replay_capture_seconds = settings::diagnostics().replay_capture;
  if (const auto* r = w.resource<replay::Replay>()) in.replay = Inputs::Replay{r->playing, r->advanced()};

  if (const auto* s = w.resource<crowd_preview::Sweep>()) in.crowd_preview = Inputs::Sweep{s->failed(), s->finished()};
  if (const auto* s = w.resource<graphics_audit::Sweep>()) {
    in.graphics_audit = Inputs::GraphicsAudit{s->points, s->failed(), s->done};
  }
  if (const auto* a = w.resource<smoke_boundary::Audit>()) in.smoke_boundary = Inputs::Audit{a->state(), a->ready()};
  if (const auto* s = w.resource<smoke_boundary::live::State>()) in.live_smoke_failed = s->failed();
  if (const auto* a = w.resource<smoke_ct_neutral::Audit>()) in.smoke_ct_neutral = Inputs::Audit{a->state(), a->ready()};
  if (const auto* a = w.resource<skid_phase_ledger::Audit>()) in.skid_ledger_ready = a->ready();
  if (const auto* a = w.resource<temporal_audit::Audit>()) in.temporal_audit = Inputs::Flags{a->failed(), a->ready()};
  if (const auto* a = w.resource<oit_capacity_audit::Audit>()) in.oit_capacity = Inputs::Capacity{a->failed(), a->ready()};
  if (const auto* m = w.resource<motion_capture::Motion>()) in.motion = Inputs::Motion{m->captured, m->wanted, m->busy};
  // The phase is compared by its number, so warmup_done must stay equal to the phase that ends the
  // warm-up.
  if (const auto* warmup = w.resource<pipeline_warmup::Warmup>()) in.warmup_phase = static_cast<std::uint32_t>(warmup->phase);
  return in;
}

// The image the viewer camera renders into, when it renders into one.
std::optional<ImageHandle> camera_image(World& w) {
  std::optional<ImageHandle> found;
  w.query<const ViewerCamera, const view::RenderTarget>().for_each(
      [&](Entity, const ViewerCamera&, const view::RenderTarget& target) {
        if (const auto* image = std::get_if<view::ImageTarget>(&target.target)) found = image->image;
      });
  return found;
}

// Flag failures come without a text and end the run with no line from here; the timeout, the
// missing target and a failed save bring one.
void exit_failed(World& w, const std::optional<std::string>& error) {
  if (error) quor_base::trace::error_line(*error);
  w.send(quor_engine::AppExit{1});
}

}  // namespace

quor_engine::SystemFn capture_system(Clock now) {
  return quor_engine::with_resources([now = std::move(now)](World& w, const Capture& run, const graphics::Settings& graphics)
                                         -> quor_engine::SystemResult {
    const double elapsed = std::chrono::duration<double>(now() - run.start).count();
    const Inputs in = read_inputs(w, graphics, elapsed);
    Capture& c = *w.resource_mut<Capture>();
    const Decision decision = frame(c, in);
    switch (decision.kind) {
      case Decision::Kind::wait:
        return {};
      case Decision::Kind::fail:
        exit_failed(w, decision.error);
        return {};
      case Decision::Kind::request:
        break;
    }
    // Looked up only when the picture is due, so the camera may be set up late; a target given
    // beforehand is kept.
    if (!c.target) c.target = camera_image(w);
    if (!c.target) {
      exit_failed(w, "render capture has no off-screen target image");
      return {};
    }
    // The observer is attached to the request entity itself and holds its own copy of the output
    // path, so it does not lean on this frame's references.
    w.commands()
        .spawn(shot::Screenshot{view::ImageTarget{*c.target}})
        .observe<shot::ScreenshotCaptured>(observer(c.output));
    return {};
  });
}

// The steady clock never runs backwards, so a change of the system's time cannot shorten or
// stretch the budget.
quor_engine::SystemFn capture_system() {
  return capture_system([] { return std::chrono::steady_clock::now(); });
}

// Both accepted formats pass with their bytes untouched; nothing is converted between linear and
// sRGB values.
std::expected<std::vector<std::uint8_t>, std::string> rgb_pixels(const Image& image) {
  using quor_engine::image::TextureFormat;
  if (image.format != TextureFormat::Rgba8UnormSrgb && image.format != TextureFormat::Rgba8Unorm) {
    return std::unexpected(std::string("only an 8-bit RGBA screenshot converts to a picture"));
  }
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // The size must match exactly, so rows with padding are refused; 3x2 needs 24 bytes.
  if (pixels == 0 || image.data.size() != pixels * 4) {
    return std::unexpected("a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                           " screenshot holds " + std::to_string(image.data.size()) + " bytes, not " +
                           std::to_string(pixels * 4));
  }
  std::vector<std::uint8_t> rgb;
  rgb.reserve(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    rgb.insert(rgb.end(), {image.data[p * 4], image.data[p * 4 + 1], image.data[p * 4 + 2]});
  }
  return rgb;
}

// The pixels are checked before the extension, and the extension is compared by case, so .PNG is
// refused.
std::expected<void, std::string> save_picture(const std::filesystem::path& path, const Image& image) {
  QUOR_TRY(const auto rgb, rgb_pixels(image));
  if (path.extension() != ".png") {
    return std::unexpected("the picture format of " + path.string() + " is not known: only .png is saved");
  }
  QUOR_TRY(const auto bytes, quor_engine::render::png::encode(image.width, image.height,
                                                              quor_engine::render::png::Channels::rgb, rgb));
  return quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::function<void(World&, Entity, const shot::ScreenshotCaptured&)> observer(std::filesystem::path output) {
  return [output = std::move(output)](World& w, Entity, const shot::ScreenshotCaptured& captured) {
    if (auto saved = save_picture(output, captured.image); !saved) {
      exit_failed(w, "capture: " + saved.error());
      return;
    }
    quor_base::trace::line("saved " + output.string());
    quor_base::trace::line(texture_upload::summary());
    w.send(quor_engine::AppExit::success());
  };
}

}  // namespace quor_app::capture
