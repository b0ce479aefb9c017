#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "quor_formats/track/ai_config.hpp"
#include "quor_tools/ai/ai_driver/ai_data.hpp"

// Where the next brake line lies ahead of a car and how far the car needs to slow down or coast
// from one speed, read from its car type's grip tables.
namespace quor_tools::ai_driver {

// The brake line nearest ahead of `arc`: its index in the data's brake lines and the distance to
// it round the line. Only valid lines (speeds and distance modifier above 0) count while there
// is one; the earlier line wins a tie. The data must hold at least one brake line.
std::pair<std::size_t, float> next_brake_line(const AiData& data, float arc);

// The distance the tables give for a grip level and speed: between the two tables whose grips
// enclose `grip`, the lowest or highest table alone outside them. The list and each table must
// be non-empty.
float grip_distance(std::span<const quor_formats::ai::GripTable> tables, float grip, float speed);

}  // namespace quor_tools::ai_driver
