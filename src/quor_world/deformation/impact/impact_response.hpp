#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The deformation response of an impact: from the impact's contacts, a deformation lattice's points
// and the records that tie points to contacts, choose a push-out vector and reduce each contact's
// response magnitude by the depth the lattice already takes up.
namespace quor_world::impact_response {

inline constexpr std::size_t max_points = 400;
inline constexpr std::size_t max_records = 400;
inline constexpr std::size_t max_contacts = 80;

// Ties a lattice point to a contact through a weighted plane.
struct Record {
  Vec4 normal;
  Vec4 origin;
  float weight = 0.0f;
  std::uint16_t point = 0;
  std::uint16_t contact = 0;
};

struct Contact {
  Vec4 normal;  // the fourth lane takes no part
  float depth = 0.0f;
  float weight = 0.0f;       // positive where a record refers to the contact
  std::uint8_t active = 0;   // set where a record refers to the contact
  std::uint8_t flip = 0;     // negates the normal
};

struct Input {
  std::optional<std::vector<float>> magnitudes;  // one per contact; absent: nothing to reduce
  Vec4 direction;                                // of the impact
  Vec4 base;                                     // push vector to start from
  std::vector<Vec4> points;                      // 1 to 400
  std::vector<Record> records;                   // at most 400, sorted by contact
  std::vector<Contact> contacts;                 // 1 to 80
  float depth_scale = 0.0f;
  float push_gain = 0.0f;
  std::uint8_t pushed = 0;
  std::uint8_t ignore_depths = 0;
};

struct Output {
  std::optional<std::vector<float>> magnitudes;
  Vec4 push;
  std::uint8_t pushed = 0;
};

struct Mean {
  bool found = false;
  float mean = 0.0f;
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same into an output the caller keeps (overwritten; its magnitudes' list kept when there is
// one to give).
[[nodiscard]] Result<void> calculate_into(const Input& input, Output& out);

// The weighted mean offset of contact `contact`'s points from their planes, over the records from
// `cursor` on that belong to it; the cursor is left after them.
[[nodiscard]] Result<Mean> mean(const Input& input, std::size_t contact, std::size_t& cursor);

}  // namespace quor_world::impact_response
