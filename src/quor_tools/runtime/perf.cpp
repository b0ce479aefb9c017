/*
 * Gathers process-wide counters in two static stores, stage totals and world statistics, and turns
 * them into one line of text. Timers and add_world_statistics add to the stores during the run.
 * report copies both, with the physics world's own stage totals, into a Figures, and format_report
 * works from that copy alone, so tests can feed it fixed numbers.
 */
#include "quor_tools/runtime/perf.hpp"

#include <atomic>
#include <cstdlib>

#include "quor_base/text/text.hpp"
#include "quor_tools/runtime/parallel.hpp"
#include "quor_world/core/stage_timing.hpp"

namespace quor_tools::perf {

namespace {

// The counters WORLD, in the order `add_world_statistics` takes them.
std::array<std::atomic<std::uint64_t>, world_stat_count>& world_record() noexcept {
  // Constant initialization: the counters are zero before any code runs, so the first use needs no
  // initialization guard.
  static constinit std::array<std::atomic<std::uint64_t>, world_stat_count> world{};
  return world;
}

}  // namespace

quor_base::StageTotals<stage_count>& stage_totals() noexcept {
  static constinit quor_base::StageTotals<stage_count> totals;
  return totals;
}

void add_world_statistics(const std::array<std::uint64_t, world_stat_count>& tick) noexcept {
  auto& world = world_record();
  // Relaxed order keeps each sum exact but does not tie the eight together: a report made
  // meanwhile may see part of a tick.
  for (std::size_t i = 0; i < world_stat_count; ++i) world[i].fetch_add(tick[i], std::memory_order_relaxed);
}

std::string_view name(Stage stage) noexcept {
  // Indexed by the enum's value, so the order must follow Stage exactly; a value past the end
  // gives "Unknown".
  static constexpr std::array<std::string_view, stage_count> names{
      "DriveTick",   "AiDrivers",  "WorldTick",  "VehicleStage", "BodyContacts", "CarPairs",
      "PieceContacts", "WorldAdvance", "Commit",   "PropCommit",   "LiftSunk",     "PanelSettle",
      "WorldClone",  "Continuous", "PropClone",  "PropDetect",   "PropApply",    "BodyEvents",
      "LooseParts",  "DamageParts", "PropPresent", "MainSchedule", "RenderSchedule"};
  const auto index = static_cast<std::size_t>(stage);
  return index < names.size() ? names[index] : std::string_view("Unknown");
}

bool enabled() noexcept {
  // Any value counts, so the variable is not read as text (an invalid-UTF-8 value counts too).
  static const bool on = [] {
    const bool set = std::getenv("QUOR_PERF_TIMING") != nullptr;
    if (set) quor_world::stage_timing::enable();
    return set;
  }();
  return on;
}

namespace {

// The count must not be 0, which the callers check. 3'000'000 ns over 2 timings gives "
// DriveTick=2x1.5000ms", the leading space parting it from the field before.
std::string mean_field(std::string_view stage, std::uint64_t nanoseconds, std::uint64_t count) {
  const double mean_ms = static_cast<double>(nanoseconds) / static_cast<double>(count) / 1e6;
  return " " + std::string(stage) + "=" + std::to_string(count) + "x" + quor_base::text::fixed(mean_ms, 4) + "ms";
}

}  // namespace

std::string format_report(const Figures& f) {
  std::string out = "perf_timing version=1 threads=" + std::to_string(f.threads);
  for (std::size_t i = 0; i < stage_count; ++i) {
    if (f.counts[i] != 0) out += mean_field(name(static_cast<Stage>(i)), f.totals[i], f.counts[i]);
  }
  for (const auto& stage : f.world_stages) {
    if (stage.count != 0) out += mean_field(stage.name, stage.nanoseconds, stage.count);
  }
  // World statistics are sums over the run, printed as means per WorldTick timing. Without one the
  // whole group is left out, which also avoids a division by zero.
  const std::uint64_t ticks = f.counts[static_cast<std::size_t>(Stage::WorldTick)];
  if (ticks != 0) {
    static constexpr std::array<std::string_view, world_stat_count> keys{
        "world_bodies", "world_pieces", "contacts_wheel", "contacts_body",
        "contacts_car", "contacts_piece", "world_asleep", "world_parked"};
    for (std::size_t i = 0; i < world_stat_count; ++i) {
      out += " " + std::string(keys[i]) + "=" +
             quor_base::text::fixed(static_cast<double>(f.world[i]) / static_cast<double>(ticks), 1);
    }
  }
  return out;
}

std::string report() {
  // Leaving here first also matters for the pool: workers() below would create it just to report
  // nothing.
  if (!enabled()) return {};
  Figures f;
  f.threads = quor_tools::parallel::workers();
  const auto& totals = stage_totals();
  for (std::size_t i = 0; i < stage_count; ++i) {
    f.totals[i] = totals.nanoseconds(i);
    f.counts[i] = totals.count(i);
  }
  const auto& world = world_record();
  for (std::size_t i = 0; i < world_stat_count; ++i) f.world[i] = world[i].load(std::memory_order_relaxed);
  // The world's stage count must not exceed the 11 entries of world_stages. A stage without totals
  // is stored with count 0, which format_report skips.
  for (std::uint8_t i = 0; i < quor_world::stage_timing::stage_count; ++i) {
    const auto totals = quor_world::stage_timing::totals(i);
    f.world_stages[i] = Figures::WorldStage{quor_world::stage_timing::debug(static_cast<quor_world::stage_timing::Stage>(i)),
                                            totals ? totals->nanoseconds : 0, totals ? totals->calls : 0};
  }
  return format_report(f);
}

}  // namespace quor_tools::perf
