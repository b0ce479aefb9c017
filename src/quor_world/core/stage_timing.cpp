/*
 * Keeps the process-wide stage totals and the switch that turns timing on. Timers and the contact
 * counter add to one shared record, which `totals` reads by stage number.
 */
#include "quor_world/core/stage_timing.hpp"

#include <array>
#include <atomic>

namespace quor_world::stage_timing {

namespace {

// ENABLED, switched on once by `enable` and never off.
std::atomic<std::uint8_t> ENABLED{0};

}  // namespace

// Constant initialization makes the record usable from the first call, even during the start-up of
// other statics.
quor_base::StageTotals<stage_count>& totals_record() noexcept {
  static constinit quor_base::StageTotals<stage_count> totals;
  return totals;
}

// The names are indexed by enumerator value, so both lists must keep one order.
std::string_view debug(Stage stage) noexcept {
  static constexpr std::array<std::string_view, stage_count> names = {
      "Predict",   "Islands",  "IslandPack", "IslandFrame",  "IslandStore",   "FramePlain",
      "FrameCar",  "FrameGroup", "GroupPrepare", "GroupSolved", "GroupContacts",
  };
  const auto index = static_cast<std::uint8_t>(stage);
  return index < stage_count ? names[index] : std::string_view{};
}

void enable() noexcept { ENABLED.store(1, std::memory_order_seq_cst); }

// Relaxed suffices because the flag publishes no other data.
bool enabled() noexcept { return ENABLED.load(std::memory_order_relaxed) != 0; }

std::optional<Totals> totals(std::uint8_t stage) noexcept {
  if (stage >= stage_count) return std::nullopt;
  const auto& record = totals_record();
  return Totals{record.nanoseconds(stage), record.count(stage)};
}

void record_group_contacts(std::uint64_t count) noexcept {
  if (!enabled()) return;
  totals_record().add(static_cast<std::uint8_t>(Stage::GroupContacts), count * 1'000'000u);
}

}  // namespace quor_world::stage_timing
