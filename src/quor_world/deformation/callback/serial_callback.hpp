#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/deformation/impact/response_consumption.hpp"

// Runs one body-deformation collision callback over up to 80 contact sets on behalf of one owner
// and consumes the callback's responses. The collision callback belongs to the body deformation;
// it is handed in, with its own inputs bound.
namespace quor_world::serial_callback {

inline constexpr std::size_t max_sets = 80;

struct ContactSet {
  std::uint8_t side = 0;          // bit 0: side B
  std::uint32_t value_bits = 0;   // the 32-bit value of its contact
};

struct CallbackOutput {
  bool has_result = false;                     // false: the callback had nothing to do
  std::optional<std::vector<float>> responses;  // one magnitude per contact set
};

// Called with one zeroed f32 per contact set.
using CollisionCallback = std::function<Result<CallbackOutput>(std::span<const float> zeroed)>;

struct Input {
  response_consumption::Input consumption;  // its magnitudes are not read
  std::vector<ContactSet> sets;
  CollisionCallback callback;
};

struct Output {
  CallbackOutput callback;
  std::optional<response_consumption::Output> consumption;
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same on an input the caller gives up: its consumption lists are worked on rather than copied.
[[nodiscard]] Result<Output> calculate(Input&& input);

// The collision callback as a plain function with its own bound state: called with the zeroed
// f32s, it writes what it made into `out` (overwriting it).
using CallbackRef = Result<void> (*)(void* bound, std::span<const float> zeroed, CallbackOutput& out);

// The working lists and output of calls that follow one another, kept by their caller.
struct Work {
  std::vector<float> zeroed;
  response_consumption::Scratch checking;
  CallbackOutput callback;
  response_consumption::Output consumption;
  bool consumed = false;  // `consumption` holds this call's consumption
};

// The same on the consumption input, the sets and a callback the caller keeps: the input's
// magnitudes are overwritten, the rest only read; what the callback made and the consumption go
// to `work`.
[[nodiscard]] Result<void> calculate_in(response_consumption::Input& consumption, std::span<const ContactSet> sets,
                                        CallbackRef callback, void* bound, Work& work);

}  // namespace quor_world::serial_callback
