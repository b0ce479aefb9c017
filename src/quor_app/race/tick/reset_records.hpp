#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"

// Two trace records of the drive: one "drive_reset" line per step of a player reset, and one
// "derby_endpoint" line per car with the raw words of its final state when a run that asks for
// the derby receipt ends.
namespace quor_app::reset_records {

// "drive_reset version=2 segment={s} tick={t} event=..." with the event's fields.
std::string reset_line(std::uint64_t segment, std::uint64_t tick,
                       const quor_tools::source_vehicle::player_reset::Event& event);
// Writes reset_line as one trace record.
void log_reset(std::uint64_t segment, std::uint64_t tick, const quor_tools::source_vehicle::player_reset::Event& event);

// A car's final state as the derby receipt prints it, read from its runtime in this order.
struct Endpoint {
  std::array<std::uint32_t, 9> damage_words{};
  struct Deformation {
    std::uint64_t bulk_calls = 0;
    std::uint64_t records = 0;
    std::uint32_t seed = 0;
    bool flag = false;
  };
  std::optional<Deformation> deformation;  // none without a deforming body
  std::uint64_t tick = 0;
  std::array<float, 16> pose{};
  std::array<float, 4> velocity{};
  std::array<float, 4> angular_velocity{};
  std::uint32_t handling_status = 0;
  std::uint32_t terminal_wheel_word = 0;  // kept beside the status
  std::optional<std::uint32_t> damage_rng;  // when the car owns its generator
};
// The car's retirement: the tick and its text.
using Retirement = std::pair<std::uint64_t, std::string>;

std::string derby_endpoint_line(std::uint64_t segment, std::uint64_t car, const Endpoint& endpoint,
                                const std::optional<Retirement>& retirement);
void report_derby_car_endpoint(std::uint64_t segment, std::uint64_t car, const Endpoint& endpoint,
                               const std::optional<Retirement>& retirement);

}  // namespace quor_app::reset_records
