#include "quor_world/core/stage_timing.hpp"

#include <array>
#include <atomic>

namespace quor_world::stage_timing {

namespace {

std::atomic<std::uint8_t> ENABLED{0};
std::array<std::atomic<std::uint64_t>, stage_count> TOTALS{};
std::array<std::atomic<std::uint64_t>, stage_count> COUNTS{};

void add(std::uint8_t stage, std::uint64_t nanoseconds) noexcept {
  if (stage >= stage_count) return;
  TOTALS[stage].fetch_add(nanoseconds, std::memory_order_seq_cst);
  COUNTS[stage].fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace

std::string_view debug(Stage stage) noexcept {
  static constexpr std::array<std::string_view, stage_count> names = {
      "Predict",   "Islands",  "IslandPack", "IslandFrame",  "IslandStore",   "FramePlain",
      "FrameCar",  "FrameGroup", "GroupPrepare", "GroupSolved", "GroupContacts",
  };
  const auto index = static_cast<std::uint8_t>(stage);
  return index < stage_count ? names[index] : std::string_view{};
}

void enable() noexcept { ENABLED.store(1, std::memory_order_seq_cst); }

bool enabled() noexcept { return ENABLED.load(std::memory_order_relaxed) != 0; }

std::optional<Totals> totals(std::uint8_t stage) noexcept {
  if (stage >= stage_count) return std::nullopt;
  return Totals{TOTALS[stage].load(std::memory_order_seq_cst), COUNTS[stage].load(std::memory_order_seq_cst)};
}

void record_group_contacts(std::uint64_t count) noexcept {
  if (!enabled()) return;
  add(static_cast<std::uint8_t>(Stage::GroupContacts), count * 1'000'000u);
}

Timer::Timer(Stage stage) noexcept : stage_(stage) {
  if (enabled()) start_ = std::chrono::steady_clock::now();
}

Timer::~Timer() {
  if (!start_) return;
  const auto elapsed = std::chrono::steady_clock::now() - *start_;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  add(static_cast<std::uint8_t>(stage_),
      static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000u + static_cast<std::uint64_t>(nanoseconds.count()));
}

}  // namespace quor_world::stage_timing
