#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/force/force_equations.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// One substep of one car's tyre forces, wheel spin, brake torques and engine speed. Per wheel the
// rolling and cornering conditions become equations of a force system; the frame solves them,
// limits the tyre forces to each wheel's grip and the brake torques to each wheel's brake limit by
// fixing unknowns and solving again, splits the substep where a braked wheel comes to rest, and
// applies the tyre forces to the body as impulses.
namespace quor_world::vehicle_force {

// The vehicle step record: everything one car's vehicle stages carry between them. The frame's
// layout is the record's, so the propulsion and the controls hand their record straight on.
struct Frame {
  // 1 to 4 wheel indices (0..3, no repeats), as the built car lists them.
  std::vector<std::uint64_t> driven_wheels;
  // A factor on the lateral force bound of each wheel, when present.
  std::array<std::optional<float>, 4> wheel_grip_factors{};
  // Copy of the first 9,728 bytes of the Standard image. While the frame borrows an image's own
  // prefix (see `borrow`) the stages work there and this copy is left as it was.
  standard_image::Prefix prefix{};
  standard_image::Scratch scratch{};
  // The equation image of the last system.
  force_equations::EquationImage equations{};
  // Written by the lateral force bound: signed lateral slip and lateral limit factor per wheel.
  std::array<float, 4> lateral_slip{};
  std::array<float, 4> lateral_limit{};

  Frame() = default;
  // A copy holds the prefix's words in its own copy and borrows nothing; an assignment puts them
  // where the frame's prefix is, its own copy or the words it borrows.
  Frame(const Frame& other);
  Frame(Frame&& other) noexcept;
  Frame& operator=(const Frame& other);
  Frame& operator=(Frame&& other) noexcept;

  // Works on `image`'s own prefix in place of the frame's copy until `give_back`, so that a stage
  // run on an image's state copies its prefix neither in nor out.
  void borrow(standard_image::PrefixWords image) noexcept { borrowed_ = image.data(); }
  void give_back() noexcept { borrowed_ = nullptr; }
  bool borrowing() const noexcept { return borrowed_ != nullptr; }

  // The prefix the stages work on: the borrowed words, or the frame's own copy.
  standard_image::PrefixWords words() noexcept {
    return borrowed_ != nullptr ? standard_image::PrefixWords(borrowed_, standard_image::prefix_words)
                                : standard_image::PrefixWords(prefix);
  }
  standard_image::ConstPrefixWords words() const noexcept {
    return borrowed_ != nullptr ? standard_image::ConstPrefixWords(borrowed_, standard_image::prefix_words)
                                : standard_image::ConstPrefixWords(prefix);
  }

  standard_image::View image() noexcept { return standard_image::View(words()); }
  standard_image::ConstView image() const noexcept { return standard_image::ConstView(words()); }
  standard_image::ScratchView step() noexcept { return standard_image::ScratchView(scratch); }
  standard_image::ConstScratchView step() const noexcept { return standard_image::ConstScratchView(scratch); }

  // The passes of one substep, on this frame (no validation, no copy: see `apply`).
  [[nodiscard]] Result<void> run(float delta);
  // Adds wheel w's torque row and keeps its id in the scratch block.
  [[nodiscard]] Result<std::uint32_t> torque_row(force_equations::System& system, std::size_t w);
  // Fixes wheel w's tyre forces at its grip (divided by ratio when above 1) and drops its no-slip rows.
  [[nodiscard]] Result<void> grip_limit(force_equations::System& system, std::size_t w, float ratio);
  // The frame's solving order; keeps and returns the result of the final `remaining`.
  [[nodiscard]] Result<bool> solve(force_equations::System& system);

 private:
  // Everything but the driven wheels, which the copy and the move take each their own way.
  void assign_values(const Frame& other);

  std::uint32_t* borrowed_ = nullptr;
};

// Validates the frame and runs one substep on a copy, which replaces `frame` only on success.
[[nodiscard]] Result<void> apply(Frame& frame, float delta);
// The same on the caller's own blocks, which a failure may leave half done.
[[nodiscard]] Result<void> apply_in_place(Frame& frame, float delta);

// Gear g's ratio cell. The gear index is checked below 16 by the stages before they use it, so
// indices 10 to 15 read on into the up-shift cells, as they always have.
standard_image::Field<float> ratio_cell(std::uint32_t gear);
// The current gear's ratio, a ratio of exactly 0 counting as 1.
float effective_ratio(standard_image::ConstView image);
// Mean spin speed of the driven wheels, summed in list order.
float mean_driven_spin(standard_image::ConstView image, const std::vector<std::uint64_t>& driven);

}  // namespace quor_world::vehicle_force
