#include "quor_world/deformation/deformation_world.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/deformation/deformation_initialization.hpp"
#include "quor_world/deformation/deforming_group_frame.hpp"
#include "quor_world/deformation/deforming_physical_frame.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::deformation_world {

namespace {

namespace si = standard_image;
namespace rec = contact_record;
namespace br = body_record;
namespace row = deformation_contact_limit::row;
using word_record::get;
using word_record::set;

constexpr std::string_view carried = "invalid carried deformation registration";
constexpr std::string_view group_correspondence = "invalid deforming group correspondence or aliased globals";
constexpr std::int32_t at_rest = static_cast<std::int32_t>(si::construction::cleared_end);

bool carried_image(const std::vector<std::uint32_t>& image) {
  if (image.size() != si::image_words) return false;
  const si::ConstView view(image);
  return get(view, si::field::deforming_frame) == 0 && get(view, si::construction::rest_marker) == at_rest;
}

// The image as a frame holds it: copied into the room the registration's owner lends, if any.
std::vector<std::uint32_t> held(const Registration& r) {
  std::vector<std::uint32_t> copy;
  if (r.room != nullptr) copy.swap(*r.room);
  copy.assign(r.image.begin(), r.image.end());
  set(si::View(copy), si::construction::rest_marker, std::int32_t{0});
  return copy;
}

// The frame's image becomes the registration's; the one it replaces is handed back if asked for,
// or else left in the owner's room for the next frame's copy.
void put_back(Registration& r, std::vector<std::uint32_t> image) {
  set(si::View(image), si::construction::rest_marker, at_rest);
  if (r.replaced != nullptr && r.replaced->empty()) {
    r.replaced->swap(r.image);
  } else if (r.room != nullptr && r.room->capacity() == 0) {
    r.room->swap(r.image);
    r.room->clear();
  }
  r.image = std::move(image);
}

std::vector<std::uint32_t> strength_of(const std::vector<std::uint32_t>& image) {
  const std::size_t at = si::construction::cleared_end / 4;
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(at);
  return {begin, begin + deformation_initialization::strength_region::words_in_region};
}

// Only the impulse goes back into the records: the cap holds for this frame only.
std::vector<contact_groups::ContactRecord> with_impulses(std::span<const contact_groups::ContactRecord> records,
                                                         std::span<const deformation_contact_limit::Row> rows) {
  std::vector<contact_groups::ContactRecord> out(records.begin(), records.end());
  for (std::size_t k = 0; k < std::min(out.size(), rows.size()); ++k) {
    set(out[k], rec::impulse, get(rows[k], row::impulse));
  }
  return out;
}

}  // namespace

Result<void> calculate_group(impact_frame::Input&& input, const contact_groups::BodyRecord& body,
                             std::span<const contact_groups::ContactRecord> records,
                             std::span<const contact_groups::Shape> shapes, Registration& registration,
                             std::vector<impact_step::CompactRow> rows, impact_frame::Scratch& scratch,
                             impact_frame::Output& into, std::vector<contact_groups::ContactRecord>& impulses) {
  if (!carried_image(registration.image)) return fail(carried);
  deformation_callback_state::Work* const work = registration.work;
  std::vector<deformation_contact_limit::Row> contact_rows;
  if (work != nullptr) contact_rows.swap(work->rows);
  contact_rows.clear();
  contact_rows.reserve(records.size());
  for (const auto& r : records) {
    const std::uint8_t fixed = get(r, rec::fixed);
    if (fixed > 1 || (fixed == 0 && r[rec::body_b] != 0)) return fail(carried);
    // The only body is body 0.
    deformation_contact_limit::Row c = deforming_physical_frame::row_of(r);
    c[rec::body_a] = 0;
    c[rec::body_b] = 0;
    c[rec::index_a] = 0;
    c[rec::index_b] = 0;
    contact_rows.push_back(c);
  }
  // Without contacts the frame writes nothing of the image: the preparation caps no contact and
  // the callback is not reached. It then works on the registration's image itself, whose rest
  // marker alone is held for the frame.
  const bool in_place = contact_rows.empty();
  deforming_physical_frame::View view;
  deforming_physical_frame::Context context;
  // Where the image being worked on in place lies: the view's until the context takes it. It goes
  // back to the registration at rest whatever becomes of the frame, refused or thrown through.
  struct InPlace {
    Registration& registration;
    std::vector<std::uint32_t>* image = nullptr;
    ~InPlace() {
      if (image == nullptr) return;
      if (image->size() == si::image_words) set(si::View(*image), si::construction::rest_marker, at_rest);
      registration.image.swap(*image);
    }
  } kept{registration};
  // The contact rows and the strength copy go back to the lent work area's room on every way out.
  struct Lists {
    deformation_callback_state::Work* work;
    deforming_physical_frame::View& view;
    deforming_physical_frame::Context& context;
    ~Lists() {
      if (work == nullptr) return;
      for (auto* rows : {&context.rows, &view.rows}) {
        if (rows->capacity() > work->rows.capacity()) work->rows.swap(*rows);
      }
      if (context.strength.capacity() > work->strength.capacity()) work->strength.swap(context.strength);
    }
  } lists{work, view, context};
  context.work = work;
  if (work != nullptr) context.strength.swap(work->strength);
  if (in_place) {
    view.image.swap(registration.image);
    set(si::View(view.image), si::construction::rest_marker, std::int32_t{0});
    kept.image = &view.image;
  } else {
    view.image = held(registration);
  }
  view.body = &body;
  view.rows = std::move(contact_rows);
  view.shapes = shapes;
  view.parameters = registration.parameters;
  view.generator = registration.seed;
  view.chain = registration.chain;
  // The frame takes the strength region from its copy of the image, which holds the same words.
  QUOR_TRY(deforming_physical_frame::prepare(input, view, context));
  if (in_place) kept.image = &context.image;
  // The registration keeps its image until the frame has succeeded, so a failed frame leaves the
  // car as it was rather than without its image.
  QUOR_TRY(deforming_physical_frame::finish(std::move(input), std::move(rows), context, scratch, into));
  impulses.assign(records.begin(), records.end());
  for (std::size_t k = 0; k < std::min(impulses.size(), context.rows.size()); ++k) {
    set(impulses[k], rec::impulse, get(context.rows[k], row::impulse));
  }
  if (!in_place) put_back(registration, std::move(context.image));
  registration.seed = context.generator;
  registration.deformed_frames += context.deformed;
  registration.deformation_total += context.count;
  return {};
}

Result<MultiGroupResult> calculate_multi_group(const impact_frame::Input& input,
                                               std::span<const contact_groups::BodyRecord> bodies,
                                               std::span<const contact_groups::ContactRecord> records,
                                               std::span<const contact_groups::Shape> shapes,
                                               std::span<Registration* const> registrations, std::uint32_t seed,
                                               std::uint8_t parity, std::vector<impact_step::CompactRow> rows) {
  if (registrations.size() != bodies.size()) return fail("invalid deforming group registrations");
  for (const auto& r : records) {
    if (get(r, rec::fixed) > 1) return fail("invalid deforming group registrations");
  }
  deforming_group_frame::Context context;
  context.owners.reserve(bodies.size());
  context.rows.reserve(records.size());
  for (std::size_t j = 0; j < bodies.size(); ++j) {
    const Registration* reg = registrations[j];
    if (reg == nullptr) continue;
    if (!carried_image(reg->image)) return fail(carried);
    deforming_group_frame::Owner owner;
    owner.image = held(*reg);
    if (reg->work != nullptr) {
      // The strength copy in the room the owner's work area keeps.
      const auto at = reg->image.begin() + static_cast<std::ptrdiff_t>(si::construction::cleared_end / 4);
      owner.strength.swap(reg->work->strength);
      owner.strength.assign(at, at + deformation_initialization::strength_region::words_in_region);
    } else {
      owner.strength = strength_of(reg->image);
    }
    owner.work = reg->work;
    owner.body = bodies[j];
    owner.parameters = reg->parameters;
    owner.body_index = static_cast<std::uint32_t>(j);
    owner.chain = reg->chain;
    context.owners.push_back(std::move(owner));
  }

  const auto& s = input.step;
  bool fits = bodies.size() == input.bodies.size() && bodies.size() == s.bodies.size() &&
              records.size() == s.contacts.size() && !context.owners.empty();
  for (const auto& o : context.owners) {
    fits = fits && o.body_index < input.bodies.size() && o.body[br::marker] == 448 &&
           get(si::ConstView(o.image), si::construction::rest_marker) == 0 &&
           get(o.body, br::mass) == input.bodies[o.body_index].mass && registration_parameters::agree(o.parameters);
  }
  for (std::size_t k = 0; fits && k < records.size(); ++k) {
    const auto& r = records[k];
    deformation_contact_limit::Row c = deforming_physical_frame::row_of(r);
    // A contact against the fixed world names no second body in its row.
    if (get(r, rec::fixed) != 0) c[rec::body_b] = 0;
    fits = deforming_physical_frame::agrees(c, s.contacts[k], shapes);
    context.rows.push_back(c);
  }
  if (!fits) return fail(group_correspondence);

  context.bodies.assign(bodies.begin(), bodies.end());
  context.shapes.assign(shapes.begin(), shapes.end());
  context.time_step = s.delta;
  context.generator = seed;
  context.parity = parity != 0;
  auto frame = impact_frame::calculate_with_callbacks_rows(input, std::move(rows), context);
  if (!frame) return std::unexpected(frame.error());

  for (auto& o : context.owners) {
    Registration& reg = *registrations[o.body_index];
    put_back(reg, std::move(o.image));
    if (reg.work != nullptr) reg.work->strength.swap(o.strength);
    reg.deformed_frames += o.deformed;
    reg.deformation_total += o.count;
  }
  MultiGroupResult out;
  out.records = with_impulses(records, context.rows);
  out.frame = std::move(*frame);
  out.seed = context.generator;
  out.seed_flag = context.parity ? 1 : 0;
  return out;
}

}  // namespace quor_world::deformation_world
