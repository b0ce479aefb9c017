#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/deformation/callback/deformation_callback_state.hpp"
#include "quor_world/deformation/deforming_group_frame.hpp"
#include "quor_world/deformation/registration_parameters.hpp"
#include "quor_world/step/contact_groups.hpp"
#include "quor_world/step/impact_frame.hpp"

// The solve of islands that hold deforming bodies. A body deforms only while the world step
// carries a registration for it: the registration holds the car's Standard image (whose lattice
// region is the body's deformation lattice), its two parameter blocks and its callback chain. The
// island's frame works on the registrations' images themselves: the words a frame may write of an
// image (frame_writes) are kept before it, and a frame that fails puts them back, so the
// registrations keep the results only when the frame succeeds: the short runs and the header are
// kept whole beforehand, the node fields and edge rests only as the callback changes them (each
// changed word logged with its value before). A frame that cannot write the image (a body alone
// without contacts) keeps nothing.
namespace quor_world::deformation_world {

struct Registration {
  std::vector<std::uint32_t> image;  // the Standard image, at rest between frames
  registration_parameters::Blocks parameters;
  std::uint64_t deformed_frames = 0;    // frames in which the body deformed
  std::uint64_t deformation_total = 0;  // the deformation counts the callback reported
  // The words its frames with contacts kept of its image before they wrote and logged as they
  // wrote (their backups' words, a logged change counting its word and its value), for figures.
  std::uint64_t kept_words = 0;
  std::uint32_t seed = 0;               // the damage generator's state
  std::uint8_t seed_flag = 0;           // the group frames' parity
  // The body's deformation callback chain, bound by whoever registered it; absent, a frame that
  // reaches the callback fails.
  const deformation_callback_state::Chain* chain = nullptr;
  // Where a frame hands back what it wrote over, when the registration's owner asks for it: the
  // first frame with contacts after the owner emptied it leaves there its backup (frame_writes:
  // the whole runs' words as they stood before that frame and the log of the lattice words it
  // changed), so that the owner can take back what frames wrote without having kept a copy of the
  // image (`take_back`); a later good frame's changes join that log, and a failed frame hands back
  // nothing. The owner keeps the buffer alive while frames may run.
  std::vector<std::uint32_t>* replaced = nullptr;
  // A buffer the owner lends for the words a frame keeps before it works on the image, so that
  // frames that follow one another reuse one buffer rather than each asking the heap; the first
  // frame's become the handed-back words. Only its capacity matters; absent, a frame keeps them in
  // a buffer of its own.
  std::vector<std::uint32_t>* room = nullptr;
  // The work area the owner lends the body's deformation callbacks and frames, as it lends
  // `room`, so that their lists keep their room from frame to frame; absent, each frame makes its
  // own. Used by one frame at a time.
  deformation_callback_state::Work* work = nullptr;
};

struct MultiGroupResult {
  impact_frame::Output frame;
  // Each record's applied impulse, in record order: only the impulse goes back into the records,
  // the cap holding for this frame only.
  std::vector<float> impulses;
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
};

// One deforming body alone in its island, on the frame's input itself, which it takes apart, made
// in the working arrays and output the caller keeps from island to island
// (impact_frame::calculate_with_callbacks_into); `impulses` is cleared and takes the records with
// their impulses. The frame works on the registration's own image; one with contacts keeps the
// words it may write first and puts them back unless it succeeds, and a good one hands them back
// when asked. A frame without contacts only reads the image: it keeps and hands back nothing.
// Refused, failed or thrown through, a frame leaves the image as it was.
[[nodiscard]] Result<void> calculate_group(impact_frame::Input&& input, const contact_groups::BodyRecord& body,
                                           std::span<const contact_groups::ContactRecord> records,
                                           std::span<const contact_groups::Shape> shapes, Registration& registration,
                                           std::vector<impact_step::CompactRow> rows, impact_frame::Scratch& scratch,
                                           impact_frame::Output& into,
                                           std::vector<contact_groups::ContactRecord>& impulses);

// The lists a deforming island's frame works in, kept by its caller from frame to frame so that they keep
// their room: the island's members (in `bodies`), registrations and records as the caller gathers
// them, the records' impulses the frame hands back, and the frame context's own lists. Only their
// storage carries over; every frame empties them first. Used by one frame at a time.
struct GroupWork {
  std::vector<Registration*> registrations;
  std::vector<contact_groups::ContactRecord> records;
  std::vector<float> impulses;  // each record's applied impulse, in record order
  std::vector<contact_groups::ContactRecord> answered;  // a body alone's records with their impulses
  std::vector<deforming_group_frame::Owner> owners;
  std::vector<body_record::Record> bodies;
  std::vector<deforming_group_frame::Row> rows;
  std::vector<contact_groups::Shape> shapes;

  // Room for a frame of the world's bodies, contact records and shapes, taken by the grouped
  // frame before its islands (a no-op once taken), so that no deforming island grows these lists.
  void reserve(std::size_t body_count, std::size_t contact_count, std::size_t shape_count);
};

struct GroupSeed {
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
};

// Several bodies of which at least one deforms; one optional registration per member. `seed` is
// the damage generator's state and `parity` the owner order's, both threaded through the frame.
// Each owner's frame works on its registration's image itself: the words the frame may write
// (frame_writes) are kept first, and a frame that fails, or is thrown through, puts them back, so
// the image is then bit for bit as it was.
[[nodiscard]] Result<MultiGroupResult> calculate_multi_group(const impact_frame::Input& input,
                                                             std::span<const contact_groups::BodyRecord> bodies,
                                                             std::span<const contact_groups::ContactRecord> records,
                                                             std::span<const contact_groups::Shape> shapes,
                                                             std::span<Registration* const> registrations, std::uint32_t seed,
                                                             std::uint8_t parity, std::vector<impact_step::CompactRow> rows);

// The same on the frame's input itself, which it takes apart, made in the working arrays and
// output the caller keeps from island to island (impact_frame::calculate_with_callbacks_into: every
// part of `into` is replaced), its lists in `work`; each record's impulse is left in
// `work.impulses`. Refused, `into` holds no island's output. Bodies that are `work.bodies` itself
// (the members gathered there) are taken as they lie rather than copied.
[[nodiscard]] Result<GroupSeed> calculate_multi_group_into(impact_frame::Input&& input,
                                                           std::span<const contact_groups::BodyRecord> bodies,
                                                           std::span<const contact_groups::ContactRecord> records,
                                                           std::span<const contact_groups::Shape> shapes,
                                                           std::span<Registration* const> registrations,
                                                           std::uint32_t seed, std::uint8_t parity,
                                                           std::vector<impact_step::CompactRow> rows,
                                                           impact_frame::Scratch& scratch, impact_frame::Output& into,
                                                           GroupWork& work);

// What frames wrote of `image` since the owner emptied its `replaced`, put back from the words the
// first of them handed back there; nothing when it holds none, as when no frame with contacts ran
// or the frames failed.
void take_back(std::span<const std::uint32_t> replaced, std::span<std::uint32_t> image);

}  // namespace quor_world::deformation_world
