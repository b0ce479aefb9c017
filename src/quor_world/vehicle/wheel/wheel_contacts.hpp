#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/step/contact_record.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// After the vehicle step, each wheel pressed beyond its upper travel stop becomes one contact
// between the car body and the wheel's contact shape, so that the solver holds the body up where
// the suspension has bottomed out.
namespace quor_world::wheel_contacts {

inline constexpr std::size_t max_records = 4;
inline constexpr std::uint32_t max_shapes = 4096;

// The car's wheel contacts of one tick: up to four records, the used count, and the number n of
// wheel contact shapes in the world (shape tokens 2..n+1 name them).
struct Pool {
  std::vector<contact_record::Record> records;
  std::size_t used = 0;
  std::uint32_t shape_count = 1;
};

// The whole Standard image against the pool: framing, ownership and the wheels' shape tokens.
[[nodiscard]] Result<void> validate(standard_image::ConstView image, const Pool& pool);
// Validates, then appends one record per wheel that presses into the ground. `head` is the
// car's body record, whose axes, position and centre of mass place the contacts.
[[nodiscard]] Result<Pool> calculate(standard_image::ConstView image, const body_record::Record& head,
                                     const Pool& pool);
// The same on the caller's pool itself, which a failure may leave with records appended.
[[nodiscard]] Result<void> append(standard_image::ConstView image, const body_record::Record& head, Pool& pool);
// A car's wheel contact merged with the solver's output record of the same contact.
contact_record::Record overlay(const contact_record::Record& record, const contact_record::Record& body_output);

}  // namespace quor_world::wheel_contacts
