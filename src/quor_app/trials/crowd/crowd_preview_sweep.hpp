#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quor_app/core/result.hpp"

// The near actor's capture sweep: from frame 179 the actor steps through 31 poses of its stored
// forearm interval, one a frame, then holds the last; steps 0, 15 and 30 are captured. Each step
// is checked when the main world rewrites the mesh and again when the render world extracts the
// frame, so each saved picture shows the step it is named after. Here are the schedule, the
// shared ledger and the capture files; the first failed check fails the sweep for good.
namespace quor_app::crowd_preview {

inline constexpr std::uint32_t sweep_start_frame = 179;
inline constexpr std::uint8_t sweep_last_step = 30;
inline constexpr std::uint32_t sweep_first_stamp = sweep_start_frame + 1;
inline constexpr std::uint32_t sweep_hold_stamp = sweep_first_stamp + sweep_last_step + 1;  // 211
inline constexpr std::uint8_t sweep_steps = sweep_last_step + 1;

// On the actor entity.
struct SweepActor {};
// On a screenshot request entity: its slot, 0 to 2.
struct SweepShot {
  std::uint8_t slot = 0;
};

// One requested capture.
struct ShotSlot {
  std::uint64_t target = 0;  // the capture image
  std::uint64_t entity = 0;  // the screenshot request
  std::uint32_t extract_stamp = 0;
  bool extract_verified = false;
  bool saved = false;
  std::uint8_t step = 0;
  bool operator==(const ShotSlot&) const = default;
};

// Shared by the main world, the render world's extraction and the screenshot callbacks.
struct SweepLedger {
  std::array<std::optional<ShotSlot>, 3> slots{};
  std::uint8_t steps_seen = 0;  // by extraction
  bool failed = false;

  // Not failed, 31 steps extracted and the three shots verified and saved.
  bool finished() const noexcept;
};

// The step frame `frame` shows: none before frame 179, then frame - 179 up to 30, held after.
std::optional<std::uint8_t> sweep_step(std::uint32_t frame) noexcept;

// The main world's step at `frame`: none while waiting; "sweep frame overflow" at the counter's
// end; "finite sweep missed or reversed Extract step" for a first frame other than 179 or a step
// that goes back or skips.
[[nodiscard]] Result<std::optional<std::uint8_t>> advance_step(bool started, std::uint8_t current, std::uint32_t frame);

// Extraction's check of the step the main world stamped for `frame`; counts the step and returns
// true when it is a new one (its record is due), false while the last step is held.
[[nodiscard]] Result<bool> extract_step(SweepLedger& ledger, std::uint32_t stamp, std::uint8_t step,
                                        std::uint32_t frame);

// "crowd_sweep_extract step=... observed31_steps_not_GPU_fragments=true".
std::string extract_record(std::uint8_t step, std::uint32_t frame, std::string_view mesh, std::string_view actor);

// The capture slot of a step: steps 0, 15 and 30 into slots 0, 1 and 2.
std::optional<std::uint8_t> shot_slot(std::uint8_t step) noexcept;
// "00.png", "15.png", "30.png".
std::string shot_file(std::uint8_t step);
// The sibling folder "{stem}-sweep" of the capture file: "sweep capture stem absent" without one.
[[nodiscard]] Result<std::filesystem::path> sweep_folder(const std::optional<std::filesystem::path>& capture);

}  // namespace quor_app::crowd_preview
