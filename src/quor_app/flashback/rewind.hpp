#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <functional>

#include "quor_app/flashback/flashback.hpp"
#include "quor_formats/track/graphics_grade.hpp"

#include "quor_engine/app/app.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_app::replay {
struct Replay;
}

// The flashback rewind: from the instant replay the player puts the live race back to the frame
// under the cursor and drives on from there. The request is checked (its refusals are reasons,
// never errors), the race is copied back from the checkpoint at or before that frame and driven
// on with the player's recorded inputs to it, behind a white-out, and the race resumes with the
// effects of that moment.
namespace quor_app::flashback {

using Balance = quor_formats::graphics_grade::Balance;

// The colour balances of "postprocess/effects.xml".
struct Effects {
  Balance whiteout;
  Balance flashback;
  Balance terminal;
};

// The drive's tick as the re-simulation runs it: a one-shot system of its own.
struct RewindTick {
  quor_engine::SystemId id;
};

// The full-screen overlay of a white-out without `Effects`.
struct Whiteout {};

inline constexpr std::string_view effects_file = "postprocess/effects.xml";
inline constexpr float overlay_alpha = 0.85f;
inline constexpr auto advance_budget = std::chrono::nanoseconds(7'999'999);  // at most this goes on

// Why a flashback cannot be had now; none when it can. `cursor` is the replay's playback time.
std::optional<std::string_view> refusal(const replay::Replay* replay, const Flashback& flashback,
                                        const Driving& driving);

// The overlay's alpha at `progress` within a white-out stage.
float whiteout_alpha(float progress);
// The white-out overlay: a full-screen white node over everything, on the viewer camera; its
// alpha set on every overlay.
void spawn_whiteout(quor_engine::ecs::World& world);
void set_whiteout(quor_engine::ecs::World& world, float alpha);
// The grade of a white-out stage at `progress`: `whiteout` towards `flashback` (stages 0 and 1)
// or towards the default balance (stage 2).
Balance whiteout_grade(const Effects& effects, std::uint64_t stage, float progress);

std::string refused_line(std::string_view reason);
std::string jump_in_line(std::uint64_t segment, std::uint64_t from, std::uint64_t target, std::uint64_t checkpoint,
                         std::size_t cut, std::uint32_t remaining);
std::string restored_line(std::uint64_t segment, std::uint64_t from, std::uint64_t target, std::uint64_t checkpoint,
                          std::uint64_t ran, double ms);
std::string failed_line(std::uint64_t segment, std::uint64_t target, std::uint64_t reached, std::string_view error);
std::string resume_line(std::uint64_t segment, std::uint64_t tick, std::string_view origin);
std::string install_line(std::uint32_t maximum, std::uint32_t max_award);

// Puts the checkpoint's race back into `driving` (and the time trial and the damage parts), the
// inputs after it kept.
void restore(const Checkpoint& checkpoint, Driving& driving, time_trial::Trial* trial, Inputs& inputs,
             damage_parts::DamageParts* damage = nullptr, drift_event::DriftEvent* drift = nullptr);

// The re-simulation of a pending rewind: the drive's tick (the one-shot `tick`), then the damage
// parts' and the drift event's ticks where those resources exist, run on with the
// player's recorded inputs until the target tick, an error, a tick that does not move, or the
// frame's budget; then either it goes on next frame, or the restored or failed record is
// written. `now` is the clock (a test's may be slow).
void advance(quor_engine::ecs::World& world, Flashback& flashback, quor_engine::SystemId tick,
             const std::function<std::chrono::steady_clock::time_point()>& now = std::chrono::steady_clock::now);

// Sets `balance` as the viewer camera's colour grading (the camera's own grading kept aside), or
// puts the camera's own back when none is given.
void grade(quor_engine::ecs::World& world, const std::optional<Balance>& balance);

// One frame of the flashback: the request check, the request (the jump-in action, or the
// automatic one of the diagnostic capture), the white-out and the resume.
void update(quor_engine::ecs::World& world);

// The wreck's grade on the post-race screen's wreck page during its first two seconds.
void wreck_grade(quor_engine::ecs::World& world, bool& applied);

// Reads the effects file (or says it is unavailable), inserts `Flashback` with the allowance and
// `Inputs` unless present, the capture and change watch around the drive's tick and the frame's
// update and wreck grade.
void install(quor_engine::App& app, const std::filesystem::path& game_root, float difficulty);

}  // namespace quor_app::flashback
