#include "quor_world/deformation/deformation_world.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/deformation/deformation_initialization.hpp"
#include "quor_world/deformation/deforming_group_frame.hpp"
#include "quor_world/deformation/deforming_physical_frame.hpp"
#include "quor_world/deformation/frame_writes.hpp"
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

// The strength region where it lies in a whole image, which the frame's callbacks only read.
std::span<const std::uint32_t> strength_of(const std::vector<std::uint32_t>& image) {
  return std::span(image).subspan(si::construction::cleared_end / 4, deformation_initialization::strength_region::words_in_region);
}

// A good frame's backup handed back when the owner asks: the first after the owner emptied
// `replaced` leaves its whole backup there; a later one's changes join it.
void hand_back(Registration& registration, std::vector<std::uint32_t>& backup) {
  if (registration.replaced == nullptr) return;
  if (registration.replaced->empty()) {
    registration.replaced->swap(backup);
  } else if (frame_writes::holds_backup(*registration.replaced)) {
    frame_writes::join(backup, *registration.replaced);
  }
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
  // The frame works on the registration's image itself. Without contacts it writes nothing of it
  // (the preparation caps no contact and the callback is not reached): only its rest marker is
  // held for the frame, nothing is kept and nothing handed back. With contacts the words it may
  // write (frame_writes) are kept first, in the owner's room when it lends one, and go back into
  // the image unless the frame succeeds; a good frame hands them back when the owner asks.
  const bool writes = !contact_rows.empty();
  deforming_physical_frame::View view;
  deforming_physical_frame::Context context;
  std::vector<std::uint32_t> own_backup;
  // Where the image being worked on lies: the view's until the context takes it. It goes back to
  // the registration at rest whatever becomes of the frame, refused, failed or thrown through.
  struct InPlace {
    Registration& registration;
    std::vector<std::uint32_t>* backup = nullptr;
    std::vector<std::uint32_t>* image = nullptr;
    bool good = false;
    ~InPlace() {
      if (image == nullptr) return;
      if (image->size() == si::image_words) {
        if (!good && backup != nullptr && frame_writes::holds_backup(*backup)) frame_writes::put_back(*backup, *image);
        set(si::View(*image), si::construction::rest_marker, at_rest);
      }
      registration.image.swap(*image);
      if (good && backup != nullptr) hand_back(registration, *backup);
    }
  } kept{registration};
  // The contact rows go back to the lent work area's room on every way out.
  struct Lists {
    deformation_callback_state::Work* work;
    deforming_physical_frame::View& view;
    deforming_physical_frame::Context& context;
    ~Lists() {
      if (work == nullptr) return;
      for (auto* rows : {&context.rows, &view.rows}) {
        if (rows->capacity() > work->rows.capacity()) work->rows.swap(*rows);
      }
    }
  } lists{work, view, context};
  context.work = work;
  if (writes) {
    std::vector<std::uint32_t>& backup = registration.room != nullptr ? *registration.room : own_backup;
    frame_writes::keep(registration.image, backup);
    kept.backup = &backup;
    context.kept = &backup;
    registration.kept_words += frame_writes::kept_words;
  }
  view.image.swap(registration.image);
  set(si::View(view.image), si::construction::rest_marker, std::int32_t{0});
  kept.image = &view.image;
  view.body = &body;
  view.rows = std::move(contact_rows);
  view.shapes = shapes;
  view.parameters = registration.parameters;
  view.generator = registration.seed;
  view.chain = registration.chain;
  QUOR_TRY(deforming_physical_frame::prepare(input, view, context));
  kept.image = &context.image;
  QUOR_TRY(deforming_physical_frame::finish(std::move(input), std::move(rows), context, scratch, into));
  impulses.assign(records.begin(), records.end());
  for (std::size_t k = 0; k < std::min(impulses.size(), context.rows.size()); ++k) {
    set(impulses[k], rec::impulse, get(context.rows[k], row::impulse));
  }
  registration.seed = context.generator;
  if (kept.backup != nullptr) registration.kept_words += kept.backup->size() - frame_writes::kept_words;
  registration.deformed_frames += context.deformed;
  registration.deformation_total += context.count;
  kept.good = true;
  return {};
}

Result<GroupSeed> calculate_multi_group_into(impact_frame::Input&& input,
                                             std::span<const contact_groups::BodyRecord> bodies,
                                             std::span<const contact_groups::ContactRecord> records,
                                             std::span<const contact_groups::Shape> shapes,
                                             std::span<Registration* const> registrations, std::uint32_t seed,
                                             std::uint8_t parity, std::vector<impact_step::CompactRow> rows,
                                             impact_frame::Scratch& scratch, impact_frame::Output& into,
                                             GroupWork& work) {
  if (registrations.size() != bodies.size()) return fail("invalid deforming group registrations");
  for (const auto& r : records) {
    if (get(r, rec::fixed) > 1) return fail("invalid deforming group registrations");
  }
  for (std::size_t j = 0; j < registrations.size(); ++j) {
    const Registration* reg = registrations[j];
    if (reg == nullptr) continue;
    if (!carried_image(reg->image)) return fail(carried);
    // Each owner works on its own registration's image.
    if (std::find(registrations.begin(), registrations.begin() + static_cast<std::ptrdiff_t>(j), reg) !=
        registrations.begin() + static_cast<std::ptrdiff_t>(j)) {
      return fail(group_correspondence);
    }
  }
  // The context works in the lists the caller keeps; they go back there on every way out, the
  // owners last, once their images are back with the registrations and the consumption's lists
  // with the lent work area.
  deforming_group_frame::Context context;
  context.owners.swap(work.owners);
  context.owners.clear();
  context.bodies.swap(work.bodies);
  context.rows.swap(work.rows);
  context.rows.clear();
  context.shapes.swap(work.shapes);
  context.owners.reserve(bodies.size());
  context.rows.reserve(records.size());

  // Each owner works on its registration's image itself. What the frame may write of it is kept
  // first, in the owner's room when it lends one; whatever becomes of the frame (refused, failed
  // or thrown through) the image goes back to the registration at rest, and unless the frame
  // succeeded its kept words go back into it, so it is bit for bit as it was. A good frame hands
  // the kept words back when the owner asks for them.
  struct Lent {
    std::span<Registration* const> registrations;
    deforming_group_frame::Context& context;
    GroupWork& work;
    std::vector<std::vector<std::uint32_t>> own_backups;  // for owners that lend no room
    bool good = false;
    ~Lent() {
      for (auto& o : context.owners) {
        Registration& reg = *registrations[o.body_index];
        if (o.image.size() != si::image_words) continue;
        std::vector<std::uint32_t>& kept = reg.room != nullptr ? *reg.room : own_backups[o.body_index];
        if (!good && frame_writes::holds_backup(kept)) frame_writes::put_back(kept, o.image);
        set(si::View(o.image), si::construction::rest_marker, at_rest);
        reg.image.swap(o.image);
        if (good) hand_back(reg, kept);
      }
      context.give_back_room();
      work.owners.swap(context.owners);
      work.bodies.swap(context.bodies);
      work.rows.swap(context.rows);
      work.shapes.swap(context.shapes);
    }
  } lent{registrations, context, work, {}};
  // Only owners that lend no room keep their words in the frame's own buffers.
  if (std::any_of(registrations.begin(), registrations.end(),
                  [](const Registration* r) { return r != nullptr && r->room == nullptr; })) {
    lent.own_backups.resize(bodies.size());
  }
  for (std::size_t j = 0; j < bodies.size(); ++j) {
    Registration* reg = registrations[j];
    if (reg == nullptr) continue;
    deforming_group_frame::Owner& owner = context.owners.emplace_back();
    owner.work = reg->work;
    owner.body = bodies[j];
    owner.parameters = reg->parameters;
    owner.body_index = static_cast<std::uint32_t>(j);
    owner.chain = reg->chain;
    std::vector<std::uint32_t>& kept = reg->room != nullptr ? *reg->room : lent.own_backups[j];
    frame_writes::keep(reg->image, kept);
    reg->kept_words += frame_writes::kept_words;
    owner.kept = &kept;
    set(si::View(reg->image), si::construction::rest_marker, std::int32_t{0});
    owner.image.swap(reg->image);
    owner.strength = strength_of(owner.image);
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

  // Members gathered in `work.bodies` are the context's bodies already.
  if (bodies.data() != context.bodies.data() || bodies.size() != context.bodies.size()) {
    context.bodies.assign(bodies.begin(), bodies.end());
  }
  context.shapes.assign(shapes.begin(), shapes.end());
  context.time_step = s.delta;
  context.generator = seed;
  context.parity = parity != 0;
  QUOR_TRY(impact_frame::calculate_with_callbacks_into(std::move(input), std::move(rows), context, scratch, into));

  for (auto& o : context.owners) {
    Registration& reg = *registrations[o.body_index];
    if (o.kept != nullptr) reg.kept_words += o.kept->size() - frame_writes::kept_words;
    reg.deformed_frames += o.deformed;
    reg.deformation_total += o.count;
  }
  work.impulses.clear();
  work.impulses.reserve(context.rows.size());
  for (const auto& r : context.rows) work.impulses.push_back(get(r, row::impulse));
  lent.good = true;
  return GroupSeed{context.generator, static_cast<std::uint8_t>(context.parity ? 1 : 0)};
}

void GroupWork::reserve(std::size_t body_count, std::size_t contact_count, std::size_t shape_count) {
  registrations.reserve(body_count);
  owners.reserve(body_count);
  bodies.reserve(body_count);
  records.reserve(contact_count);
  impulses.reserve(contact_count);
  answered.reserve(contact_count);
  rows.reserve(contact_count);
  shapes.reserve(shape_count);
}

Result<MultiGroupResult> calculate_multi_group(const impact_frame::Input& input,
                                               std::span<const contact_groups::BodyRecord> bodies,
                                               std::span<const contact_groups::ContactRecord> records,
                                               std::span<const contact_groups::Shape> shapes,
                                               std::span<Registration* const> registrations, std::uint32_t seed,
                                               std::uint8_t parity, std::vector<impact_step::CompactRow> rows) {
  impact_frame::Input copy = input;
  impact_frame::Scratch scratch;
  GroupWork work;
  MultiGroupResult out;
  QUOR_TRY(const GroupSeed next, calculate_multi_group_into(std::move(copy), bodies, records, shapes, registrations, seed,
                                                            parity, std::move(rows), scratch, out.frame, work));
  out.impulses = std::move(work.impulses);
  out.seed = next.seed;
  out.seed_flag = next.seed_flag;
  return out;
}

void take_back(std::span<const std::uint32_t> replaced, std::span<std::uint32_t> image) {
  if (image.size() == si::image_words && frame_writes::holds_backup(replaced)) frame_writes::put_back(replaced, image);
}

}  // namespace quor_world::deformation_world
