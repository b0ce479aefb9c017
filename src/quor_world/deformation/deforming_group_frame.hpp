#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/deformation/deforming_physical_frame.hpp"

// The solver frame of an island of several bodies of which one or more deform (the owners).
// Before the impulse solve each owner caps its side of every contact it takes part in; after it
// each owner hands at most 80 of its contacts to its deformation callback. With several owners the
// order in which they are processed alternates from frame to frame, so that neither always sees
// the shared contacts first.
namespace quor_world::deforming_group_frame {

using Row = deformation_contact_limit::Row;

inline constexpr std::size_t max_callback_contacts = 80;

struct Owner {
  std::vector<std::uint32_t> image;     // held: its rest marker is 0
  // The strength region, viewed where it lies in `image` (the callback only reads it).
  std::span<const std::uint32_t> strength;
  body_record::Record body{};
  registration_parameters::Blocks parameters;
  std::uint32_t body_index = 0;  // in the island
  std::uint8_t deformed = 0;
  std::uint64_t count = 0;
  const deformation_callback_state::Chain* chain = nullptr;
  deformation_contact_limit::Cache cache;
  // The work area its registration's owner lends; the frame's callbacks run in the first owner's
  // that has one (one after another, on the frame's thread), or else each in its own.
  deformation_callback_state::Work* work = nullptr;
  // The frame's backup of the owner's image, whose log takes the callback's node and edge writes.
  std::vector<std::uint32_t>* kept = nullptr;
};

// (row index, side): side 1 when the body is the contact's second body.
using Selected = std::pair<std::size_t, std::uint8_t>;

class Context final : public impact_frame::Callbacks {
 public:
  Context() = default;
  Context(const Context&) = default;
  Context& operator=(const Context&) = default;
  // The consumption's lists go back to the lent work area's room.
  ~Context() override;
  // The same now, while the owners still name their work areas; what the destructor then does
  // moves nothing more.
  void give_back_room();

  std::vector<Owner> owners;  // island body order
  std::vector<body_record::Record> bodies;
  std::vector<Row> rows;
  std::vector<contact_groups::Shape> shapes;
  float time_step = 0.0f;
  std::uint32_t generator = 0;
  bool parity = false;
  // The island's consumption records, over every solve of the frame; made in the room the lent
  // work area keeps, if any.
  deformation_callback_state::Consumption consumption;

  // The owners that take part in a contact: first those of static contacts, then those of
  // two-body contacts, each once, as indexes into `owners`.
  std::vector<std::size_t> order() const;
  void order_into(std::vector<std::size_t>& list) const;
  // A body's static contacts first, then its two-body contacts, each in row order.
  static std::vector<Selected> selection(std::span<const Row> rows, std::uint32_t body);
  static void selection_into(std::span<const Row> rows, std::uint32_t body, std::vector<Selected>& out);

  [[nodiscard]] Result<void> prepare(impact_step::Input& step, std::span<const impact_frame::Body> bodies) override;
  [[nodiscard]] Result<void> solved(impact_frame::Output& output, std::span<const impact_frame::Body> bodies) override;

 private:
  const Owner* owner_of(std::uint32_t body) const;
  deformation_callback_state::Work* lent_work() const;
};

}  // namespace quor_world::deforming_group_frame
