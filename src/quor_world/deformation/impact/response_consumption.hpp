#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quor_world/core/error.hpp"

// When two deforming bodies touch, each side computes its own response magnitudes for the shared
// contacts. The side that consumes a shared contact first parks its magnitude in a bounded pending
// list; the other side finds it there and combines both into the contact's value.
namespace quor_world::response_consumption {

inline constexpr std::size_t max_contacts = 10000;
inline constexpr std::size_t max_order = 80;
inline constexpr std::size_t max_pending = 240;
inline constexpr std::uint8_t no_owner = 2;  // kind of a side without an owner; bit 0: exchanging

struct Contact {
  std::uint32_t owner_a = 0;
  std::uint8_t kind_a = no_owner;
  std::uint32_t owner_b = 0;
  std::uint8_t kind_b = no_owner;
  std::uint32_t id = 0;  // non-zero, unique
  float value = 0.0f;
  std::uint8_t b_exchanges = 0;
  bool operator==(const Contact&) const = default;
};

struct Owner {
  std::uint32_t id = 0;
  bool kind_bit = false;
};

struct Pending {
  std::uint32_t id = 0;
  float magnitude = 0.0f;
  bool operator==(const Pending&) const = default;
};

struct Input {
  std::vector<Contact> contacts;
  std::vector<std::uint32_t> order;  // contact indices, at most 80
  std::vector<float> magnitudes;     // one per order entry
  std::vector<Pending> pending;      // at most 240
  std::uint32_t owner = 0;           // the consuming owner, non-zero
};

struct Output {
  std::vector<Contact> contacts;
  std::vector<float> magnitudes;
  std::vector<Pending> pending;
};

// The lists a validation sorts, kept by a caller that validates again and again.
struct Scratch {
  std::vector<std::uint32_t> ids;
  std::vector<std::pair<std::uint32_t, bool>> owners;
};

std::optional<Error> validate(const Input& input);
std::optional<Error> validate(const Input& input, Scratch& scratch);

// A magnitude that must be parked while the list already holds 240 entries is refused rather
// than dropped, so no side's response is lost.
[[nodiscard]] Result<Output> consume(const Input& input);
// The same into an output and scratch the caller keeps (overwritten).
[[nodiscard]] Result<void> consume_into(const Input& input, Output& out, Scratch& scratch);

}  // namespace quor_world::response_consumption
