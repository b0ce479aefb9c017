/*
 * Builds a car ready to drive from the game's files. The load reads the car's description and
 * tuning, turns them into a vehicle image, stands that image on the ground at a grid slot of the
 * route and hands it to the solver's world as a registered body. Order carries the result: the
 * image is prepared before the pose is written, and the body's poses and the record's prefix are
 * copied only from the placed image. The first refusal ends the load with its text. The helpers
 * before it do the ground casts, the wheel data, the image's starting state and the solver
 * settings.
 */
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quor_formats/collision/car_collision.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/jpk.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/track/grid.hpp"
#include "quor_formats/vehicle/handling_damage.hpp"
#include "quor_formats/vehicle/tuning.hpp"
#include "quor_formats/vehicle/vehicle.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_tools/vehicle/source_physical.hpp"
#include "quor_tools/vehicle/standard_car.hpp"
#include "quor_world/solver/material_record.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace body = qw::body_record;

// Accepts 5 to 32 characters that start with "slot_" and hold only ASCII letters, digits and
// underscores. "slot_00" passes, "slot_" alone is just long enough, and "slot_0/1" fails on the
// slash. The ranges are spelled out, so the answer does not depend on the locale.
bool valid_slot(std::string_view slot) {
  if (slot.size() < 5 || slot.size() > 32 || !slot.starts_with("slot_")) return false;
  return std::all_of(slot.begin(), slot.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The bytes of the words' image, little-endian.
std::vector<std::uint8_t> image_bytes(std::span<const std::uint32_t> words) {
  // The copy keeps the machine's own byte order, so the stated little-endian layout relies on a
  // little-endian host.
  std::vector<std::uint8_t> out(words.size() * 4);
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}


}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& game_root,
                                                           std::string_view relative, std::size_t limit) {
  return game_file::read(game_root, relative, limit, "source resource exceeds bound");
}

// The returned function holds references to the track and the hint, so both must outlive it, and
// each cast may update the caller's hint. A ray that meets nothing gives an empty value, which
// callers can tell apart from a failed query.
qw::spawn::GroundCast ground_cast(const track::Track& track, qw::rectangle_cull::Cache& hint) {
  return [&track, &hint](const qw::spawn::Point& p, float lowest) -> qw::Result<std::optional<float>> {
    // The ray begins 1 m above the point, so ground slightly higher than the point is still met
    // from above.
    const float top = p[1] + 1.0f;
    QUOR_TRY(const auto hit, track.query({p[0], top, p[2], 1.0f}, {p[0], lowest, p[2], 1.0f}, hint));
    if (!hit.found) return std::optional<float>();
    // The fraction runs from 0 at the top to 1 at the lowest height. From a point at 10 m down to
    // 0 the top is 11, and a fraction of 0.5 gives 5.5.
    return std::optional<float>(top + (lowest - top) * hit.fraction);
  };
}

// Collects for each of the four wheels what the ground alignment needs, with the suspension travel
// passed as `extra`. It reads the image, so the wheel set-up has to be applied to it beforehand.
std::array<qw::spawn::Wheel, 4> placement_wheels(std::span<const std::uint32_t> image) {
  const si::ConstView view(image);
  std::array<qw::spawn::Wheel, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const qw::Vec4 p = get(view, si::wheel(i, si::wheel_field::rest_position));
    out[i].position = {p.x, p.y, p.z};
    out[i].radius = get(view, si::wheel(i, si::wheel_field::radius));
    out[i].extra = get(view, si::wheel(i, si::wheel_field::travel));
  }
  return out;
}

std::array<std::uint32_t, 2> steered_wheels(std::span<const std::uint32_t> image) {
  const si::ConstView view(image);
  // (word - 6544) / 336 as the multiply-and-shift of the wheel records' stride.
  const auto index = [](std::int32_t word) {
    const std::uint64_t w = static_cast<std::uint32_t>(word);
    // The shift by 4 divides by 16 and the multiplier is 2^33 / 21 rounded up, together a division
    // by 336. For the word 7216 the difference is 672, shifted 42, and the result is 2. Rounding
    // up keeps exact multiples from falling to the index below.
    return static_cast<std::uint32_t>((((w - si::wheel_base) >> 4) * 409'044'505ull) >> 33);
  };
  // The order is b before a, and users of the pair have to keep to it.
  return {index(get(view, f::steered_b)), index(get(view, f::steered_a))};
}

// Brings a freshly initialized image to its driving start state, in place. Some fields are written
// before the checks, so after a failure the image is partly changed and must not be used; the load
// drops it.
Result prepare_image(std::span<std::uint32_t> words) {
  const si::View image(words);
  set(image, f::deforming_frame, 0u);
  set(image, f::wheel_contact_mode, 1u);
  set(image, f::suspension_scale, 1.0f);
  set(image, f::sweep[4], 1.0f);
  set(image, f::power_damage, 1.0f);
  // The idle speed lies 1% above the reference speed, so 100 gives 101. Zero, negative, infinite
  // and NaN values are all refused, the negated comparison being false-proof for NaN as well.
  const float idle = get(image, f::reference_speed) * 1.01f;
  if (!std::isfinite(idle) || !(idle > 0.0f)) return fail("invalid source idle engine speed");
  set(image, f::engine_speed, idle);
  set(image, f::idle_engine_speed, idle);
  // Each suspension must still link to its own wheel's record. All four are checked before the
  // loop below clears any, because clearing destroys the value compared here.
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, si::suspension(i, si::suspension_field::wheel_link)) != static_cast<std::int32_t>(si::wheel_record(i))) {
      return fail("invalid initialized suspension wheel identity");
    }
  }
  for (std::size_t i = 0; i < 4; ++i) set(image, si::suspension(i, si::suspension_field::wheel_link), 0);
  set(image, f::publication_switch, std::uint8_t{0});
  set(image, f::starter_turning, std::uint8_t{1});
  set(image, f::engine_running, std::uint8_t{1});
  set(image, f::automatic_gearbox, std::uint8_t{1});
  set(image, f::publication_marker, std::uint8_t{1});
  return {};
}

qw::grouped_physical_frame::Manager world_manager(std::size_t pool) {
  namespace mr = qw::material_record;
  qw::grouped_physical_frame::Manager m;
  mr::Record ground{};
  ground[mr::friction] = 0.8f;
  ground[mr::bias_cap] = 10.0f;
  ground[mr::restitution_speed] = -1.0f;
  // Materials by shape kind; contacts without shapes take the third.
  m.materials = {ground, ground, ground};
  // The rows are allocated up front, four for each pool record, and the capacity must state the
  // same number: a pool of 10 gives 40 rows. The load passes the same record count here as it
  // later gives the contact pool.
  m.rows.assign(4 * pool, qw::impact_step::CompactRow{});
  m.row_capacity = 4 * pool;
  // Gravity is a positive magnitude here and is applied along -y, since y points up.
  m.gravity = qw::Vec4{0.0f, -gravity, 0.0f, 0.0f};
  m.delta = tick_length;
  m.iterations = 16;
  m.correction = qw::impact_frame::Correction{5, 0.003f, 0.2f, 0.02f, 1.0f};
  m.default_bias_factor = 0.2f;
  m.penetration_allowance = 0.02f;
  return m;
}

// Everything is built in locals and moved into the Runtime near the end, so a refusal at any step
// leaves the caller with the text alone and no half-built car.
std::expected<Runtime, std::string> Runtime::load(const std::filesystem::path& game_root, const route::Route& route,
                                                  const car::Car& car, std::string_view grid_slot,
                                                  std::uint32_t identity) {
  // The slot name is checked before any file is opened, so a bad name costs no reading.
  if (!valid_slot(grid_slot)) return fail("invalid grid slot");
  const std::string& stem = car.stem();
  // The stem names both the folder and the file: "abc" gives cars/abc/abc, to which the extensions
  // are added.
  const std::string folder = "cars/" + stem + "/" + stem;

  // The tuning row and the vehicle description. Each reader's refusal follows the name of the
  // file it read.
  const std::string tuning_file = folder + ".csv";
  QUOR_TRY(const auto tuning_bytes, read(game_root, tuning_file, max_tuning_bytes));
  const auto table = quor_formats::tuning::read(tuning_bytes);
  if (!table) return game_file::named(tuning_file, table.error());
  // Exactly one row is accepted, which also makes the access to rows[0] below valid.
  if (table->rows.size() != 1) return fail(tuning_file + ": expected one car tuning row");
  const auto properties =
      quor_formats::vehicle_properties::read(table->rows[0], quor_formats::vehicle_properties::standard_stamp);
  if (!properties) return game_file::named(tuning_file, properties.error());

  const std::string description_file = folder + ".ned";
  QUOR_TRY(const auto description_bytes, read(game_root, description_file, max_description_bytes));
  const auto document = quor_formats::binxml::read(description_bytes);
  if (!document) return game_file::named(description_file, document.error());
  const auto axles = quor_formats::vehicle::read_wheel_geometry(*document);
  if (!axles) return game_file::named(description_file, axles.error());
  QUOR_TRY(auto loose, loose_parts::Config::from_ned(*document));
  // The widths' failures are the loader's own texts or the number parser's, without an offset.
  const auto widths = quor_formats::vehicle::read_outer_wheel_widths(*document);
  if (!widths) return fail(description_file + ": " + std::string(widths.error().message));

  // The handling-damage record of every car.
  constexpr std::string_view archive_file = "raceload.jpk";
  QUOR_TRY(const auto archive, read(game_root, archive_file, max_archive_bytes));
  const auto index = quor_formats::jpk::inspect(archive);
  if (!index) return game_file::named(archive_file, index.error());
  const auto entry = std::find_if(index->entries.begin(), index->entries.end(),
                                  [](const quor_formats::jpk::Entry& e) { return e.name == "standard.hdm"; });
  if (entry == index->entries.end()) return fail("missing Standard HDM");
  // Equal sizes mean that the entry is stored as it is, and its bytes can be read in place from
  // the archive. An entry of 100 bytes declaring 400 would need unpacking and is refused.
  if (entry->end - entry->start != entry->declared_size) return fail("compressed HDM unsupported");
  const auto handling = quor_formats::handling_damage::read_configuration(
      std::span<const std::uint8_t>(archive).subspan(entry->start, entry->end - entry->start));
  if (!handling) return game_file::named("raceload.jpk#standard.hdm", handling.error());

  // The vehicle description and its runtime image.
  auto built = standard_car::initialize_with_outer_wheels(*properties, *axles, *widths, identity, gravity);
  if (!built) return fail(std::string(built.error().text()));
  standard_car::Car description = std::move(*built);
  if (auto r = description.configure_suspension(*axles); !r) return fail(std::string(r.error().text()));
  if (auto r = description.configure_damage_regions(*document); !r) return fail(r.error().text());
  if (auto r = description.configure_handling(*handling, true); !r) return fail(std::string(r.error().text()));
  description.reset_engine();
  standard_car::apply_default_downforce_setup(description.image);
  standard_car::apply_default_wheel_setup(description.image);
  // The gearbox's shift speeds follow from the set-up just applied.
  if (auto r = description.shift(); !r) return fail(std::string(r.error().text()));

  // The standard image fills the front of a larger buffer, and the bytes after it start at zero.
  std::vector<std::uint8_t> physical(source_physical::image_bytes, 0);
  const auto standard = image_bytes(description.image);
  std::copy(standard.begin(), standard.end(), physical.begin());
  // This position only serves the initialization; the grid slot's pose replaces it further down.
  const qw::Vec4 start = get(si::ConstView(description.image), f::position);
  auto made = source_physical::initialize(physical, start, 0, 0);
  if (!made) return fail(std::string(made.error().text()));
  std::vector<std::uint32_t> words(si::image_words);
  // Only the standard part of the initialized image is taken back into words. `made` has to stay
  // alive beyond this, because the solver's body is copied from it later.
  std::memcpy(words.data(), made->image.data(), si::image_bytes);
  QUOR_TRY(prepare_image(words));
  // The car steers unassisted until a driver-aid record asks otherwise: the assisted steering
  // takes parameters no car file carries yet.
  set(si::View(words), f::assisted_steering, std::uint8_t{0});

  // The route: its track, the surfaces and the grid slot.
  const std::string track_file = route.file("track.jpk");
  QUOR_TRY(const auto track_bytes, read(game_root, track_file, max_archive_bytes));
  auto track = track::Track::read(track_bytes);
  if (!track) return fail(track_file + ": " + track.error());
  constexpr std::string_view surface_file = "surface_materials.xml";
  QUOR_TRY(const auto surface_bytes, read(game_root, surface_file, max_surface_bytes));
  auto surfaces = contact_surfaces::Surfaces::read(surface_bytes);
  if (!surfaces) return fail(std::string(surface_file) + ": " + surfaces.error());
  // A corrupt grid names its file: the run ends on it before any car is on the track.
  const auto read_tree = [](std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); };
  QUOR_TRY(const auto grids, game_file::parse_kept(game_root, route.file("grids.pssg"), max_archive_bytes, read_tree,
                                                   "source resource exceeds bound"));
  // The subroute takes part in the choice, so one slot name can stand at different places on
  // different subroutes.
  const auto marker = quor_formats::grid::read_slot(grids.value, grid_slot, route.subroute());
  if (!marker) return game_file::named(route.file("grids.pssg"), marker.error());
  const auto collision = quor_formats::car_collision::read(*document);
  if (!collision) return game_file::named(description_file, collision.error());

  // On the ground at the slot, facing along it.
  const si::View image(words);
  // The forward reach is the collision box's front plus the reference shift along z: 2.0 and 0.3
  // would give 2.3. It lets the car be lined up by its front rather than by its centre.
  const float front = collision->max[2] + get(image, f::reference_shift).z;
  auto reference = qw::spawn::reference_front_aligned_center(marker->corners, front, 0.0f);
  if (!reference) return fail(std::string(reference.error().text()));
  // The ground casts share this hint, and it is later copied into the Runtime twice, as the live
  // hint and as the one belonging to the placement.
  qw::rectangle_cull::Cache hint;
  const auto wheels = placement_wheels(words);
  // The cast refers to the local track, so the alignment has to finish before the track is moved
  // into the Runtime.
  auto placed = qw::spawn::align_below(*reference, marker->heading, wheels, true, ground_cast(*track, hint),
                                       placement_floor);
  if (!placed) return fail(std::string(placed.error().text()));
  // The axes take 0 as their fourth component and the position takes 1, the rows of a homogeneous
  // matrix.
  const qw::spawn::Pose& p = placed->pose;
  set(image, f::lateral_axis, qw::Vec4{p.x[0], p.x[1], p.x[2], 0.0f});
  set(image, f::up_axis, qw::Vec4{p.y[0], p.y[1], p.y[2], 0.0f});
  set(image, f::forward_axis, qw::Vec4{p.z[0], p.z[1], p.z[2], 0.0f});
  set(image, f::position, qw::Vec4{p.translation[0], p.translation[1], p.translation[2], 1.0f});

  // The solver's body of the car, where the car now stands.
  qw::vehicle_outer::State outer;
  std::copy_n(made->body.words.begin(), body::record_words, outer.head.begin());
  // The constructor's own constants in the link area give way to the unattached form that the
  // world attachment expects.
  for (std::uint32_t& w : qw::word_record::words(outer.head, body::world_zero)) w = 0;
  qw::word_record::set(outer.head, body::placement_204, 0u);
  qw::word_record::set(outer.head, body::marker, 0u);
  for (std::uint32_t& w : qw::word_record::words(outer.head, body::frame_zero_tail)) w = 0;
  // The pose is read back from the image, so the body and the image start from the same numbers.
  const qw::Mat4 pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis),
                       get(image, f::position)}};
  qw::word_record::set(outer.head, body::published_pose, pose);
  // Both poses get the same value, so the body starts with no motion between them.
  qw::word_record::set(outer.head, body::physical_pose, pose);
  // The image now belongs to `outer`, and later reads go through it and no longer through `words`.
  outer.image = std::move(words);
  outer.words = {1u, description.damage_seed};
  outer.record.driven_wheels = description.driven_wheels;
  // The prefix is a copy and does not follow later changes, so it is taken once the image has its
  // final pose.
  std::copy_n(outer.image.begin(), si::prefix_words, outer.record.prefix.begin());

  auto surface = surfaces->physical("CAR_");
  if (!surface) return fail(surface.error());

  // Each chunk counts as one shape, the boundary and the prop boxes as one more each when present:
  // three chunks and a boundary make four.
  const std::size_t shapes =
      track->chunks().size() + (track->boundary() != nullptr ? 1 : 0) + (track->prop_boxes() != nullptr ? 1 : 0);
  if (shapes < 1 || shapes > qw::vehicle_world::max_wheel_shapes) return fail("invalid registered single-car world attachment");
  Runtime rt;
  // The steered wheels are read here because the next statement moves `outer` away.
  rt.wheel_indices_ = steered_wheels(outer.image);
  auto world = qw::vehicle_world::from_registered(std::move(outer), world_manager(qw::wheel_contacts::max_records),
                                                  static_cast<std::uint32_t>(shapes));
  if (!world) return fail(std::string(world.error().text()));
  rt.state_.world = std::move(*world);
  // The pool's size matches the count given to world_manager, whose rows are sized from it; change
  // the two together.
  rt.state_.world.pool.assign(qw::wheel_contacts::max_records, qw::contact_record::Record{});
  rt.loaded_shapes_ = rt.state_.world.shapes.size();
  rt.state_.track = std::make_shared<track::Track>(std::move(*track));
  rt.body_surface_ = std::move(*surface);
  // The surfaces move only after the body's surface has been looked up in them.
  rt.surfaces_ = std::make_shared<const contact_surfaces::Surfaces>(std::move(*surfaces));
  rt.car_ = stem;
  rt.route_ = route;
  rt.state_.hint = hint;
  rt.placed_hint_ = hint;
  rt.loose_config_ = std::move(loose);
  // The drive starts with an empty set of loose parts; their configuration is kept apart from the
  // changing state.
  rt.state_.loose_parts = loose_parts::Parts::make({});
  // The route's reset lines, which the world the car drives in steps it across.
  auto lines = reset_line_crossing::ResetLines::read_route(game_root, route);
  // Two cases are told apart: a failed read ends the load, while a route without reset lines loads
  // normally and leaves the pointer null.
  if (!lines) return fail(lines.error());
  if (*lines) rt.reset_lines_ = std::make_shared<const reset_line_crossing::ResetLines>(std::move(**lines));
  // This comes last, when the state it follows is completely filled in.
  rt.replace_snapshot();
  return rt;
}

}  // namespace quor_tools::source_vehicle
