/*
 * Decides once per frame whether a render capture waits, fails or asks for its picture. frame
 * looks at failure flags and the time budget before the waits for replay, drive and readiness, so
 * a condition that never comes true still ends in a timeout. Capture carries the frame count and
 * the flags for the printed budget and the made request from one call to the next.
 */
#include "quor_app/race/capture.hpp"

#include <algorithm>

#include "quor_base/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::capture {

namespace {

// Widening the single-precision 0.016 keeps its rounding, which lies slightly above 0.016.
constexpr double step_seconds = static_cast<double>(0.016f);

Decision wait() { return {}; }
Decision fail(std::optional<std::string> error = std::nullopt) { return {Decision::Kind::fail, std::move(error)}; }

bool failed(const std::optional<Inputs::Audit>& audit) { return audit && audit->failure.has_value(); }

}  // namespace

double budget(const Inputs& in) {
  double b = 120.0;
  if (in.drive && in.drive->tick_limit) {
    // A limit of 10,000 ticks gives 10,000 x 0.016 x 1.5 + 30 = 270 s; short limits fall back to
    // 120 s.
    b = std::max(static_cast<double>(*in.drive->tick_limit) * step_seconds * 1.5 + 30.0, 120.0);
  }
  if (in.scene_probe_mode) b = std::max(b, 300.0);
  if (in.explicit_budget) b = std::max(b, *in.explicit_budget);
  // Added after the maxima, so the audit extends whichever budget won: 12 entries add 12 x 50 / 60
  // x 3 + 60 = 90 s.
  if (in.graphics_audit) b = b + (static_cast<double>(in.graphics_audit->entries) * 50.0 / 60.0) * 3.0 + 60.0;
  return b;
}

std::string budget_line(double seconds, const std::optional<double>& explicit_budget) {
  return "render_capture_budget seconds=" + quor_base::text::plain(seconds) +
         " explicit_extension=" + quor_base::text::optional(explicit_budget) + " scope=offscreen-only";
}

Decision frame(Capture& c, const Inputs& in) {
  ++c.frames;

  if ((in.crowd_preview && in.crowd_preview->failed) || (in.graphics_audit && in.graphics_audit->failed) ||
      failed(in.smoke_boundary) || in.live_smoke_failed.value_or(false)) {
    return fail();
  }

  const double seconds = budget(in);
  // The count can come back to 1 after the scene probe's reset below, so the flag is needed to
  // keep the line from printing again.
  if (!c.budget_printed && c.frames == 1) {
    c.budget_printed = true;
    quor_base::trace::line(budget_line(seconds, in.explicit_budget));
  }
  if (in.elapsed_seconds > seconds) return fail("render capture timed out");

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

  if (in.drive) {
    if (in.drive->stopped) return fail();
    if (in.benchmark_finished) {
      // A benchmark decides alone when there is one; the drive's tick limit is then not looked at.
      if (!*in.benchmark_finished) return wait();
    } else if (in.drive->tick_limit && in.drive->ticks < *in.drive->tick_limit) {
      // Short of its limit, a drive goes on only when it has opponents and their race is over.
      if (!in.drive->opponents || !in.drive->race_over) return wait();
    }
  } else if (in.benchmark_finished && !*in.benchmark_finished) {
    return wait();
  }

  const bool ready =
      c.frames >= min_frames && !c.requested &&
      (!in.motion || (in.motion->captured == in.motion->wanted && !in.motion->busy)) &&
      (!in.warmup_phase || *in.warmup_phase == warmup_done) && (!in.crowd_preview || in.crowd_preview->finished) &&
      (!in.graphics_audit || in.graphics_audit->complete) &&
      (!in.temporal_audit || std::ranges::all_of(in.temporal_audit->ready, [](bool r) { return r; })) &&
      (!in.oit_capacity || in.oit_capacity->ready) && in.skid_ledger_ready.value_or(true) &&
      (!in.smoke_ct_neutral || in.smoke_ct_neutral->ready) && (!in.smoke_boundary || in.smoke_boundary->ready);
  if (!ready) return wait();
  // Kept set so that ready is false from now on and the picture is asked for once.
  c.requested = true;
  return {Decision::Kind::request, std::nullopt};
}

}  // namespace quor_app::capture
