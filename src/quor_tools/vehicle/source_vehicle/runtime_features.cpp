/*
 * Each step reads and checks its route or car files first and changes the runtime afterwards,
 * reporting refusals as error text. The steps build on one another: preparing the body geometry
 * grows the contact pool and leaves the boundary and prop boxes on the track, dynamic props need
 * those boxes, deformation needs that boundary, and the callbacks need deformation. Lap timing
 * depends on none of them. The body geometry itself belongs to the caller, who hands it back for
 * deformation to update.
 */
#include "quor_tools/geometry/cqtc_geometry.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/deformation/callback/standard_chain.hpp"

// The features a loaded car may gain before its first tick: its body against the track boundary
// and the route props, a larger contact pool, lap timing, breakable props and a deforming body.
// Each one that changes the world also replaces the reset snapshot, so that a reset keeps it.
namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace cr = qw::contact_record;

// A pool record no contact has filled: no islands, tag 1.
cr::Record fresh_record() {
  cr::Record r{};
  qw::word_record::set(r, cr::tag, std::uint8_t{1});
  qw::word_record::set(r, cr::index_a, 0xFFFFFFFFu);
  qw::word_record::set(r, cr::index_b, 0xFFFFFFFFu);
  qw::word_record::set(r, cr::pool_fresh, std::uint8_t{1});
  return r;
}

}  // namespace

// Reads the route's props and passes them on; a caller that already holds them can call the other
// form directly and skip that read.
std::expected<body_geometry::BodyGeometry, std::string> Runtime::prepare_body_geometry(
    const std::filesystem::path& game_root, std::span<const std::uint8_t> body_contacts) {
  auto props = entity_geometry::Props::read_route(game_root, route_);
  if (!props) return fail(props.error().text());
  return prepare_body_geometry_with(game_root, body_contacts, *props);
}

std::expected<body_geometry::BodyGeometry, std::string> Runtime::prepare_body_geometry_with(
    const std::filesystem::path& game_root, std::span<const std::uint8_t> body_contacts,
    const entity_geometry::Props& props) {
  const std::string stem = "cars/" + car_ + "/" + car_;
  QUOR_TRY(const auto description, read(game_root, stem + ".ned", max_description_bytes));
  const qw::Vec4 shift = get(si::ConstView(state_.world.outer.image), f::reference_shift);
  QUOR_TRY(const float clearance, route_.additional_ground_clearance(game_root));
  auto geometry = body_geometry::BodyGeometry::read_lifted(description, body_contacts, shift, 1, clearance);
  if (!geometry) return fail(geometry.error().text());
  const std::string boundary_file = route_.file("boundarylines.cqtc");
  QUOR_TRY(const auto boundary_bytes, read(game_root, boundary_file, max_boundary_bytes));
  auto boundary = cqtc_geometry::Geometry::read(boundary_bytes);
  if (!boundary) return fail(boundary_file + ": " + boundary.error().text());
  // Where the wheels and panels sit in the car's high-detail scene, for when they come off.
  const std::filesystem::path folder = game_root / "cars" / car_;
  QUOR_TRY(auto wheels, loose_wheel::WheelNodes::read(folder, car_));
  QUOR_TRY(auto panels, loose_panel::PanelNodes::read(folder, car_));
  // Placed after the last file read and before the first change, so a failed read leaves the
  // runtime as it was. The two shapes added below make the count differ from the loaded one, which
  // also refuses a second call.
  if (state_.track->boundary() != nullptr || state_.world.shapes.size() != loaded_shapes()) {
    return fail("body boundary already prepared or shape registration differs");
  }
  // The last step that can fail, so the boundary and props are attached completely or not at all.
  // It also refuses a car that has ticked or whose pool has already grown, which the check above
  // does not test.
  QUOR_TRY(reserve_geometry_pool(qw::vehicle_world::max_pool_registered));
  state_.track->attach_boundary(std::move(*boundary));
  // One body shape stands for the boundary and a second for the props, in that order, after the
  // shapes the car was loaded with.
  state_.world.shapes.push_back(qw::vehicle_world::body_shape);
  state_.track->attach_props(std::make_shared<const std::vector<entity_geometry::PropBox>>(props.boxes()));
  state_.world.shapes.push_back(qw::vehicle_world::body_shape);
  // The reservation took its snapshot before the two shapes were added, so a second one is needed
  // for a reset to keep them.
  replace_snapshot();
  std::vector<std::string> names;
  // One loose part per panel found in the scene: a scene whose only panel is a bonnet gives a
  // single state, "bonnet".
  for (const auto& [name, bounds] : panels.panels) names.push_back(name);
  state_.loose_parts = loose_parts::Parts::make(names);
  wheel_nodes_ = std::make_shared<const loose_wheel::WheelNodes>(std::move(wheels));
  panel_nodes_ = std::make_shared<const loose_panel::PanelNodes>(std::move(panels));
  return std::move(*geometry);
}

Result Runtime::reserve_geometry_pool(std::size_t n) {
  // With a plain pool of 4 and a limit of 64, sizes 3 and 65 are refused. Reserving 4 can be
  // repeated because the pool stays at its plain size, but after reserving 5 even a request for 4
  // fails.
  if (n < qw::vehicle_world::max_pool_plain || n > qw::vehicle_world::max_pool_registered || state_.ticks != 0 ||
      state_.world.pool.size() != qw::vehicle_world::max_pool_plain) {
    return fail("invalid initial geometry reservation");
  }
  state_.world.pool.resize(n, fresh_record());
  auto& records = state_.world.physical.groups.records;
  // Four group records for each pool record, so 64 needs at least 256. A longer list is kept,
  // which is why the row capacity below comes from the list's real size and not from n: 256
  // records give 1024 rows.
  if (records.size() < 4 * n) records.resize(4 * n, cr::Record{});
  auto& manager = state_.world.physical.manager;
  manager.row_capacity = 4 * records.size();
  manager.rows.assign(manager.row_capacity, qw::impact_step::CompactRow{});
  replace_snapshot();
  return {};
}

Result Runtime::enable_lap_timing(const std::filesystem::path& game_root) {
  if (state_.ticks != 0 || state_.lap) return fail("invalid source lap timing startup boundary");
  QUOR_TRY(auto prepared, lap_progress::load_route(game_root, route_));
  // Row 3 of the pose is the car's position, so timing starts from where the car stands now.
  const qw::Vec4 p = qw::word_record::get(state_.world.outer.head, qw::body_record::published_pose)[3];
  auto state = qw::lap_timing::State::make(prepared.course, {p.x, p.y, p.z});
  if (!state) return fail(std::string(state.error().text()));
  // Copied here before the move on the next line empties the local state.
  state_.lap = *state;
  lap_initial_ = std::move(*state);
  course_ = std::make_shared<const lap_progress::Prepared>(std::move(prepared));
  return {};
}

Result Runtime::enable_dynamic_props(const std::filesystem::path& game_root) {
  if (state_.ticks != 0 || props_) return fail("dynamic props must be enabled once before the first tick");
  if (state_.track->prop_boxes() == nullptr) return fail("dynamic props require prepared body geometry");
  QUOR_TRY(auto catalog, dynamic_props::Catalog::read(game_root, route_, *state_.track->prop_boxes()));
  auto world = dynamic_props::PropWorld::make(std::move(catalog));
  // Armed on a copy of the track, which replaces the runtime's only when arming succeeded.
  auto track = std::make_shared<track::Track>(*state_.track);
  // On failure the copy is dropped and props_ stays empty, so the call may be tried again.
  if (auto armed = world.arm(*track); !armed) return fail(armed.error());
  state_.track = std::move(track);
  props_ = std::move(world);
  return {};
}

Result Runtime::enable_deformation(const std::filesystem::path& game_root, body_geometry::BodyGeometry& geometry) {
  if (state_.ticks != 0 || deformation_ || state_.track->boundary() == nullptr) {
    return fail("invalid source deformation startup boundary");
  }
  QUOR_TRY(auto setup, source_deformation::load(game_root, car_));
  QUOR_TRY(auto image, source_deformation::initialize_existing(setup, state_.world.outer.image));
  // The lattice published into a copy of the body geometry, which replaces the caller's only
  // when everything succeeded.
  body_geometry::BodyGeometry published = geometry;
  if (auto r = published.publish_deformation(image, 0.0f); !r) return fail(r.error().text());
  state_.world.outer.image = std::move(image);
  // The record's prefix mirrors the first words of the image, so it is copied again once the new
  // image is in place and before the snapshot is taken.
  std::copy_n(state_.world.outer.image.begin(), si::prefix_words, state_.world.outer.record.prefix.begin());
  replace_snapshot();
  deformation_ = true;
  deformation_setup_ = std::make_shared<const source_deformation::SourceDeformation>(std::move(setup));
  geometry = std::move(published);
  return {};
}

Result Runtime::register_deformation_callbacks(const qw::registration_parameters::Blocks& settings,
                                               std::uint32_t value) {
  if (!deformation_ || state_.ticks != 0 || state_.registration) return fail("invalid source deformation callback registration");
  qw::deformation_world::Registration registration;
  registration.image = state_.world.outer.image;
  registration.parameters = settings;
  registration.seed = value;
  chain_ = std::make_shared<const qw::standard_chain::Standard>(settings);
  // A plain pointer into the chain that chain_ owns, so chain_ must outlive its use through either
  // registration. Copies of the runtime share that ownership.
  registration.chain = chain_.get();
  // The shared copy is made before the local registration is moved into the state.
  registration_ = std::make_shared<const qw::deformation_world::Registration>(registration);
  state_.registration = std::move(registration);
  return {};
}

}  // namespace quor_tools::source_vehicle
