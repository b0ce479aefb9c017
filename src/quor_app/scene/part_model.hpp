#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A car package can hold the parts of several cars of the race field, each named in its car's
// "car{N}/" namespace; these recover N, the car's model index in the field.
namespace quor_app {

// N of a name "car{N}/...": N is a non-empty unsigned decimal number (one leading "+" allowed)
// that fits 64 bits. None for any other name.
std::optional<std::uint64_t> part_model(std::string_view name);

// The model of a "Tyre Tread" part: the name's last "/"-separated segment, trimmed, must be
// "Tyre Tread". With prefixed keys the model is the name's namespace; without, only the bare
// name "Tyre Tread" (trimmed) names a model, 0.
std::optional<std::uint64_t> tread_part_model(bool prefixed_keys, std::string_view name);

}  // namespace quor_app
