/*
 * Checks one deforming body's view against the solver's input, moves it into a `Context`, and runs
 * the frame with that context as its callbacks. The free `prepare` must succeed before `finish`,
 * since it supplies the image, body and rows that the context's own methods work on.
 * `Context::prepare` turns row caps into solver limits, and `Context::solved` takes the impulses
 * back, passes eligible rows to the deformation callback and returns the results to the solver's
 * output. The group frame also uses `eligible`, `refresh` and `hand_back`, so a change to them
 * affects both kinds of island.
 */
#include "quor_world/deformation/deforming_physical_frame.hpp"

#include <algorithm>
#include <optional>

#include "quor_base/result.hpp"
#include "quor_world/deformation/callback/callback_fields.hpp"
#include "quor_world/deformation/deformation_initialization.hpp"
#include "quor_world/deformation/deformation_preparation.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/callback/serial_callback.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::deforming_physical_frame {

namespace {

namespace lr = lattice_region;
namespace br = body_record;
namespace rec = contact_record;
namespace row = deformation_contact_limit::row;
namespace si = standard_image;
using word_record::get;
using word_record::set;

constexpr std::string_view correspondence = "invalid deforming frame correspondence or aliased globals";
// The check in the free `prepare` and the calculation in `Context::prepare` share these bounds, so
// what is checked matches what is run.
constexpr deformation_preparation::Bounds whole{0, deformation_preparation::max_bound, 0};

// A writable view, not a copy: it needs an image that reaches the region's end, and is lost if the
// vector reallocates.
std::span<std::uint32_t> region_of(std::vector<std::uint32_t>& image) {
  return std::span(image).subspan(lr::image_word, lr::words_in_region);
}

Vec4 reference_of(const body_record::Record& body) { return get(body, br::centre_of_mass); }

}  // namespace

// Values are read from `record` rather than from `r`, so a write to one of the row's places can't
// disturb a later read. Both ratios start neutral, that is, before either side has been limited.
Row row_of(const contact_groups::ContactRecord& record) {
  Row r = record;
  set(r, row::impulse, get(record, rec::impulse));
  set(r, row::cap, get(record, rec::limit));
  set(r, row::ratios[0], deformation_contact_limit::neutral_cap);
  set(r, row::ratios[1], deformation_contact_limit::neutral_cap);
  return r;
}

// Floating values are compared by bit pattern, so a depth of 0.0 does not match -0.0: the contact
// must carry the very words of the row.
bool agrees(const Row& r, const contact_rows::Contact& c, std::span<const contact_groups::Shape> shapes) {
  const bool fixed = get(r, rec::fixed) != 0;
  if (c.body_a != r[rec::index_a] || c.two_body != (fixed ? 0 : 1) || (!fixed && c.body_b != r[rec::index_b])) {
    return false;
  }
  // Above, any nonzero value counts as fixed; here values other than 0 and 1 are refused.
  if (get(r, rec::fixed) > 1) return false;
  if (!bits_equal(c.point, get(r, rec::point)) || !bits_equal(c.normal, get(r, rec::normal)) ||
      bits(c.depth) != r[rec::depth]) {
    return false;
  }
  const std::uint32_t a = r[rec::shape_a];
  const std::uint32_t b = r[rec::shape_b];
  // Shape numbers start at 1. Zero has to be turned away before the subtraction below, which would
  // otherwise wrap around to a huge index.
  if (a == 0 || b == 0 || a > shapes.size() || b > shapes.size()) return false;
  return c.material_a == shapes[a - 1].kind && c.material_b == shapes[b - 1].kind && shapes[a - 1].kind != 2 &&
         shapes[b - 1].kind != 2;
}

// With three shapes, numbers 1 to 3 are valid, while 0 and 4 make the contact ineligible. A
// nonzero `mask1` on either shape is enough to exclude it.
bool eligible(const Row& r, std::span<const contact_groups::Shape> shapes) {
  const std::uint32_t a = r[rec::shape_a];
  const std::uint32_t b = r[rec::shape_b];
  if (a == 0 || b == 0 || a > shapes.size() || b > shapes.size()) return false;
  return shapes[a - 1].mask1 == 0 && shapes[b - 1].mask1 == 0;
}

void refresh(body_record::Record& body, const impact_step::Body& solver, const impact_frame::Body& frame) {
  set(body, br::angular_velocity, solver.angular_velocity);
  set(body, br::linear_velocity, solver.linear_velocity);
  set(body, br::pending_translation, frame.pending_translation);
  set(body, br::pending, frame.pending);
  // The same marker value that the free `prepare` demands of a view's body.
  body[br::marker] = 448;
}

void hand_back(const body_record::Record& body, impact_step::Body& solver, impact_frame::Body& frame) {
  solver.angular_velocity = get(body, br::angular_velocity);
  solver.linear_velocity = get(body, br::linear_velocity);
  frame.pending_translation = get(body, br::pending_translation);
  // Any nonzero word in the record becomes 1 for the frame.
  frame.pending = get(body, br::pending) != 0 ? 1 : 0;
}

// The rows are limited in place, directly on the held image's region. A calculation that returns
// without an error but is not complete also fails the frame, before any limit reaches the solver.
Result<void> Context::prepare(impact_step::Input& step, std::span<const impact_frame::Body>) {
  auto reached = deformation_preparation::calculate_in(region_of(image), cache, body, reference_of(body), rows, whole,
                                                       parameters.limit);
  if (!reached) return std::unexpected(reached.error());
  if (!reached->complete) return fail("incomplete deforming frame preparation");
  const std::size_t n = std::min(rows.size(), step.contacts.size());
  for (std::size_t k = 0; k < n; ++k) step.contacts[k].limit = get(rows[k], row::cap);
  return {};
}

Result<void> Context::solved(impact_frame::Output& out, std::span<const impact_frame::Body>) {
  const std::size_t n = std::min(rows.size(), out.step.contacts.size());
  // The solve leaves each contact's applied impulse where its limit was; the cap stays in the row.
  for (std::size_t k = 0; k < n; ++k) set(rows[k], row::impulse, out.step.contacts[k].limit);
  std::optional<deformation_callback_state::Work> own;
  deformation_callback_state::Work& w = work != nullptr ? *work : own.emplace();
  // Holds row indexes in ascending order. It stays in step with `handed` further down, which is
  // how results find their rows again.
  std::vector<std::size_t>& selected = w.selected;
  selected.clear();
  selected.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (eligible(rows[k], shapes)) selected.push_back(k);
  }
  // With nothing to hand over, the solver's output stays as solved, and `generator`, `count` and
  // `solved_ran` are not touched.
  if (selected.empty() || out.step.bodies.empty() || out.bodies.empty()) return {};
  // The callback takes a bounded number of contact sets: a body touching much at once hands on the
  // first ones in row order and counts the others, which keep their solved impulse.
  if (selected.size() > serial_callback::max_sets) {
    // The excess must be added before the resize, which discards it. Three eligible contacts over
    // the bound add 3 to `unhanded`.
    unhanded += selected.size() - serial_callback::max_sets;
    selected.resize(serial_callback::max_sets);
  }
  impact_step::Body& solver = out.step.bodies.front();
  impact_frame::Body& frame = out.bodies.front();
  // The callback reads the body record, so the solved velocities have to be in it before the call.
  refresh(body, solver, frame);

  std::vector<Row>& handed = w.handed_rows;
  handed.clear();
  handed.reserve(selected.size());
  for (std::size_t k : selected) handed.push_back(rows[k]);
  // The callback works on the frame's image where it lies, which it leaves written in part when it
  // fails: the whole frame then fails, and its caller puts back what was written. The strength
  // region's copy is only read.
  auto called = deformation_callback_state::calculate_in(image, strength, body, handed, time_step, generator, chain, w, kept);
  if (!called) return std::unexpected(called.error());
  generator = called->generator;
  count = called->count;
  deformed = called->deformed;
  solved_ran = true;
  // Entry `i` of `handed` belongs to row `selected[i]`: with rows 1 and 4 selected, `handed[1]`
  // goes back to row 4. The size test covers rows that have no solver contact.
  for (std::size_t i = 0; i < selected.size(); ++i) {
    rows[selected[i]] = handed[i];
    if (selected[i] < out.step.contacts.size()) out.step.contacts[selected[i]].limit = get(rows[selected[i]], row::impulse);
  }
  hand_back(body, solver, frame);
  return {};
}

// Nothing is moved out of the view until the last check has passed. The order of the checks
// matters too: the null test comes before the body is read, and the size tests before anything is
// indexed.
Result<void> prepare(const impact_frame::Input& input, View& view, Context& c) {
  const Error refused{correspondence};
  if (view.body == nullptr) return std::unexpected(refused);
  const body_record::Record& body = *view.body;
  const auto& s = input.step;
  if (input.bodies.size() != 1 || s.bodies.size() != 1 || view.rows.size() != s.contacts.size() ||
      view.image.size() < deformation_callback_state::field::min_image_words || view.image.size() > si::image_words) {
    return std::unexpected(refused);
  }
  const si::ConstView image(view.image);
  if (get(image, si::field::deforming_frame) > 1 || get(image, si::construction::rest_marker) != 0 ||
      body[br::marker] != 448 || body[br::tail_zero.word()] != 0 || body[br::tail_zero.word() + 1] != 0 ||
      body[br::tail_zero.word() + 2] != 0 || get(body, br::mass) != input.bodies[0].mass) {
    return std::unexpected(refused);
  }
  // The body record and the solver must start from the same position and velocities, bit for bit.
  if (!bits_equal(get(body, br::centre_of_mass), s.bodies[0].position) ||
      !bits_equal(get(body, br::angular_velocity), s.bodies[0].angular_velocity) ||
      !bits_equal(get(body, br::linear_velocity), s.bodies[0].linear_velocity)) {
    return std::unexpected(refused);
  }
  // The row and contact counts were found equal above, so `k` is valid in both lists.
  for (std::size_t k = 0; k < view.rows.size(); ++k) {
    if (!agrees(view.rows[k], s.contacts[k], view.shapes)) return std::unexpected(refused);
  }
  // A value here is the check's own error, which is passed on in place of the correspondence
  // message.
  if (auto e = deformation_preparation::check(region_of(view.image), c.cache, body, reference_of(body), view.rows, whole,
                                              view.parameters.limit)) {
    return std::unexpected(*e);
  }
  // The move must come before `strength` is set, because that span looks into `c.image`.
  c.image = std::move(view.image);
  // Only a contact reaches the callback, the one reader of the strength region's copy and the
  // shapes.
  c.strength = {};
  c.shapes = {};
  if (!view.rows.empty()) {
    // The division by 4 turns a byte offset into a word index: byte 400 would be word 100.
    const std::size_t strength_at = si::construction::cleared_end / 4;
    const std::size_t strength_end =
        std::min(c.image.size(), strength_at + deformation_initialization::strength_region::words_in_region);
    // The end was clipped to the image's size, so an image that stops before the region leaves
    // `strength` empty and the subtraction never wraps.
    if (strength_end > strength_at) c.strength = std::span<const std::uint32_t>(c.image).subspan(strength_at, strength_end - strength_at);
    c.shapes = view.shapes;
  }
  // `work`, `kept`, `count`, `deformed`, `solved_ran` and `unhanded` are not set here, so they
  // keep whatever the context already held.
  c.body = body;
  c.rows = std::move(view.rows);
  c.parameters = view.parameters;
  c.time_step = s.delta;
  c.generator = view.generator;
  c.chain = view.chain;
  return {};
}

// Both the input and the rows are given up to the solver. The context is passed by reference and
// must outlive the call, as its callbacks run during it and the results remain in it.
Result<void> finish(impact_frame::Input&& input, std::vector<impact_step::CompactRow> rows, Context& context,
                    impact_frame::Scratch& scratch, impact_frame::Output& into) {
  return impact_frame::calculate_with_callbacks_into(std::move(input), std::move(rows), context, scratch, into);
}

}  // namespace quor_world::deforming_physical_frame
