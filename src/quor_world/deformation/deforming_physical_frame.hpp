#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/deformation/callback/deformation_callback_state.hpp"
#include "quor_world/deformation/registration_parameters.hpp"
#include "quor_world/step/contact_groups.hpp"
#include "quor_world/step/impact_frame.hpp"

// The solver frame of an island that is one deforming body: before the impulse solve every
// contact's impulse is capped by the body's local strength; after it the contacts on shapes that
// may deform go to the body's deformation callback, whose results land in the image the frame
// holds (the body's own, which the caller puts back when the frame fails).
namespace quor_world::deforming_physical_frame {

using Row = deformation_contact_limit::Row;

// A contact row as the deforming frames read it: the record's own words, with the impulse, the
// cap and the two side ratios in the row's places.
Row row_of(const contact_groups::ContactRecord& record);

// The row's bodies, copied words and shape kinds agree with the solver's contact built from it.
bool agrees(const Row& row, const contact_rows::Contact& contact, std::span<const contact_groups::Shape> shapes);

// A contact reaches the callback only when both its shapes exist and neither is excluded.
bool eligible(const Row& row, std::span<const contact_groups::Shape> shapes);

// The body record's copy of what the solve moved (velocities, pending translation), taken in
// before the callback and handed back after it.
void refresh(body_record::Record& body, const impact_step::Body& solver, const impact_frame::Body& frame);
void hand_back(const body_record::Record& body, impact_step::Body& solver, impact_frame::Body& frame);

class Context final : public impact_frame::Callbacks {
 public:
  std::vector<std::uint32_t> image;     // held: its rest marker is 0
  // The strength region, viewed where it lies in the context's own image (the callback only
  // reads it); a copy of the context views the original's.
  std::span<const std::uint32_t> strength;
  body_record::Record body{};
  std::vector<Row> rows;
  // The island's shapes, which outlive the frame.
  std::span<const contact_groups::Shape> shapes;
  registration_parameters::Blocks parameters;
  float time_step = 0.0f;
  std::uint32_t generator = 0;
  std::uint64_t count = 0;
  std::uint8_t deformed = 0;
  bool solved_ran = false;
  // Eligible contacts beyond the callback's bound, left out of it (over every solve of the frame).
  std::uint64_t unhanded = 0;
  const deformation_callback_state::Chain* chain = nullptr;
  deformation_contact_limit::Cache cache;
  // The work area the callback runs in, lent by the registration's owner; absent, each callback
  // makes its own.
  deformation_callback_state::Work* work = nullptr;
  // The frame's backup of the image, whose log takes the callback's node and edge writes.
  std::vector<std::uint32_t>* kept = nullptr;

  [[nodiscard]] Result<void> prepare(impact_step::Input& step, std::span<const impact_frame::Body> bodies) override;
  [[nodiscard]] Result<void> solved(impact_frame::Output& output, std::span<const impact_frame::Body> bodies) override;
};

// What the registration hands to the frame.
struct View {
  std::vector<std::uint32_t> image;  // held
  const body_record::Record* body = nullptr;
  std::vector<Row> rows;
  std::span<const contact_groups::Shape> shapes;
  registration_parameters::Blocks parameters;
  std::uint32_t generator = 0;
  const deformation_callback_state::Chain* chain = nullptr;
};

// "invalid deforming frame correspondence or aliased globals" unless the view fits the island's
// frame input; the preparation's own checks follow. The context takes the view's image only once
// every check has passed, so a refused view keeps it. A view without contacts reaches neither the
// contact limits nor the callback, so the frame only reads its image; the callback's inputs (the
// strength region and the shapes) are then not taken. Both are viewed, not copied: the strength
// region where it lies in the image the context took.
[[nodiscard]] Result<void> prepare(const impact_frame::Input& input, View& view, Context& context);

// The frame on its input, which it takes apart, made in the caller's kept working arrays and
// output (impact_frame::calculate_with_callbacks_into). The results stay in the context: its
// image, body, rows, generator and counts. A frame without contacts leaves the context's image as
// it was, whether it succeeds or fails.
[[nodiscard]] Result<void> finish(impact_frame::Input&& input, std::vector<impact_step::CompactRow> rows,
                                  Context& context, impact_frame::Scratch& scratch, impact_frame::Output& into);

}  // namespace quor_world::deforming_physical_frame
