#include "quor_world/vehicle/frame/vehicle_job.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/frame/vehicle_sync.hpp"

namespace quor_world::vehicle_job {

namespace {

namespace si = standard_image;
namespace body = body_record;

// A car attached to a world: the placement words clear, the world marker in place, the body on an
// active chain and a finite centre of mass.
inline constexpr std::uint32_t world_marker = 448;
inline constexpr std::uint32_t asleep = 0xFFFFFFFFu;

bool linked(const body::Record& head) {
  using word_record::get;
  return get(head, body::world_zero[2]) == 0 && get(head, body::world_zero[3]) == 0 &&
         get(head, body::frame_zero_tail[0]) == 0 && get(head, body::frame_zero_tail[1]) == 0 &&
         get(head, body::frame_zero_tail[2]) == 0 && get(head, body::marker) == world_marker &&
         get(head, body::chain) != asleep && finite(get(head, body::centre_offset));
}

// The record's borrowing of an image's prefix, which ends with the scope however it is left.
class Lent {
 public:
  Lent(vehicle_step::Record& record, si::PrefixWords image) noexcept : record_(record) { record_.borrow(image); }
  ~Lent() { record_.give_back(); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;

 private:
  vehicle_step::Record& record_;
};

void copy_prefix(std::span<const std::uint32_t> image, si::Prefix& prefix) {
  std::copy_n(image.begin(), si::prefix_words, prefix.begin());
}

// The vehicle step on the image's own prefix, which the step record borrows for it: the prefix is
// copied neither into the record nor back. The record's own copy is left as it was.
Result<vehicle_step::Mechanics> step_on_image(vehicle_outer::State& work, const Services& services, float delta,
                                              float gravity) {
  const Lent lent(work.record, std::span(work.image).first<si::prefix_words>());
  return vehicle_step::apply_in_place(work.record, services.cast, services.controls, services.table, delta, gravity);
}

}  // namespace

bool owned(const vehicle_outer::State& state) {
  return state.image.size() == si::image_words &&
         std::equal(state.record.prefix.begin(), state.record.prefix.end(), state.image.begin());
}

Result<Output> calculate_staged(const vehicle_outer::State& state, const Services& services, const Receiver* receiver,
                                float delta, float gravity) {
  return calculate_staged(vehicle_outer::State(state), services, receiver, delta, gravity);
}

Result<vehicle_step::Mechanics> calculate_in_place(vehicle_outer::State& work, const Services& services, float delta,
                                                   float gravity) {
  if (work.image.size() != si::image_words) return fail("inconsistent car job ownership");
  if (!linked(work.head)) return fail("unsupported car job physical links");
  QUOR_TRY(vehicle_sync::calculate_in(std::span(work.image).first(vehicle_sync::image_words), work.head));

  QUOR_TRY(const vehicle_step::Mechanics mechanics, step_on_image(work, services, delta, gravity));

  // The image travels through the publication and the handling and comes back: nothing is copied.
  vehicle_handling::State published{std::move(work.image), work.words, work.head};
  const auto handled = vehicle_handling::publish_in_place(published, services.queries, delta);
  work.image = std::move(published.image);
  if (!handled) return std::unexpected(handled.error());
  if (work.image.size() != si::image_words) return fail("inconsistent car job ownership");
  work.words = published.words;
  work.head = published.head;
  return mechanics;
}

Result<Output> calculate_staged(vehicle_outer::State&& state, const Services& services, const Receiver* receiver,
                                float delta, float gravity) {
  if (!owned(state)) return fail("inconsistent car job ownership");
  if (!linked(state.head)) return fail("unsupported car job physical links");

  vehicle_outer::State work = std::move(state);
  QUOR_TRY(vehicle_sync::calculate_in(std::span(work.image).first(vehicle_sync::image_words), work.head));

  QUOR_TRY(const vehicle_step::Mechanics mechanics, step_on_image(work, services, delta, gravity));

  vehicle_handling::State published;
  if (receiver != nullptr) {
    const vehicle_publication::State fresh{};
    QUOR_TRY(const auto received, (*receiver)(fresh, delta));
    QUOR_TRY(published, vehicle_handling::calculate_owned(received, services.queries, vehicle_handling::notifications_on,
                                                          delta));
  } else {
    // The image travels through the publication and the handling and comes back: nothing is copied.
    published = vehicle_handling::State{std::move(work.image), work.words, work.head};
    QUOR_TRY(vehicle_handling::publish_in_place(published, services.queries, delta));
  }
  if (published.image.size() != si::image_words) return fail("inconsistent car job ownership");
  work.image = std::move(published.image);
  work.words = published.words;
  work.head = published.head;
  copy_prefix(work.image, work.record.prefix);
  return Output{std::move(work), mechanics};
}

}  // namespace quor_world::vehicle_job
