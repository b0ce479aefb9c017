#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"

#include <algorithm>
#include <limits>

namespace quor_app::crowd_preview {

bool SweepLedger::finished() const noexcept {
  return !failed && steps_seen == sweep_steps && std::all_of(slots.begin(), slots.end(), [](const auto& s) {
           return s && s->extract_verified && s->saved;
         });
}

std::optional<std::uint8_t> sweep_step(std::uint32_t frame) noexcept {
  if (frame < sweep_start_frame) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(frame - sweep_start_frame, sweep_last_step));
}

Result<std::optional<std::uint8_t>> advance_step(bool started, std::uint8_t current, std::uint32_t frame) {
  if (frame == std::numeric_limits<std::uint32_t>::max()) return fail("sweep frame overflow");
  if (frame + 1 < sweep_first_stamp) return std::nullopt;
  const std::uint8_t step = *sweep_step(frame);
  if (!started && frame != sweep_start_frame) return fail("finite sweep missed or reversed Extract step");
  if (started && step != current && step != current + 1) return fail("finite sweep missed or reversed Extract step");
  return step;
}

Result<bool> extract_step(SweepLedger& ledger, std::uint32_t stamp, std::uint8_t step, std::uint32_t frame) {
  if (stamp < sweep_first_stamp || stamp != frame) {
    return fail("sweep actual Extract frame differs from updated mesh stamp");
  }
  if (stamp >= sweep_hold_stamp) {
    if (step != sweep_last_step || ledger.steps_seen != sweep_steps) return fail("sweep did not hold finalRight after31steps");
    return false;
  }
  if (stamp != sweep_first_stamp + step || ledger.steps_seen != step) {
    return fail("sweep actual Extract sequence skipped/repeated step");
  }
  ledger.steps_seen = static_cast<std::uint8_t>(step + 1);
  return true;
}

std::string extract_record(std::uint8_t step, std::uint32_t frame, std::string_view mesh, std::string_view actor) {
  return "crowd_sweep_extract step=" + std::to_string(step) + " actual_extract_frame=" + std::to_string(frame) +
         " mesh=" + std::string(mesh) + " actor=" + std::string(actor) + " observed31_steps_not_GPU_fragments=true\n";
}

std::optional<std::uint8_t> shot_slot(std::uint8_t step) noexcept {
  switch (step) {
    case 0:
      return 0;
    case 15:
      return 1;
    case sweep_last_step:
      return 2;
    default:
      return std::nullopt;
  }
}

std::string shot_file(std::uint8_t step) {
  std::string out = std::to_string(step);
  if (out.size() < 2) out.insert(0, "0");
  return out + ".png";
}

Result<std::filesystem::path> sweep_folder(const std::optional<std::filesystem::path>& capture) {
  if (!capture || capture->stem().empty()) return fail("sweep capture stem absent");
  return capture->parent_path() / (capture->stem().string() + "-sweep");
}

}  // namespace quor_app::crowd_preview
