/*
 * Turns the tyre and wheel boxes measured in a car's scene into free bodies that leave the moving
 * car. Reading sorts the scene's nodes into eight slots by name and refuses the whole set if one
 * box is out of range. To launch a piece, its box gives a cylinder, the wheel's motion and the
 * body's pose place it, and the body's own movement gives its velocities. Matrices hold their
 * translation in the fourth column, and product applies its left argument first; the pose chains
 * depend on both.
 */
#include "quor_tools/vehicle/loose/loose_wheel.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_formats/vehicle/vehicle.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"

namespace quor_tools::loose_wheel {

namespace {

namespace order = quor_formats::vehicle;

// Clears w, so that positions and matrix columns can be subtracted, crossed and added as plain
// vectors.
Vec4 direction(const Vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
bool finite3(const Vec4& v) { return quor_world::finite(v.x) && quor_world::finite(v.y) && quor_world::finite(v.z); }

// The scene's corner names and the wheels they are.
struct Corner {
  std::string_view suffix;
  std::size_t wheel;
};
constexpr std::array<Corner, 4> corners = {{
    {"bl", order::rear_left},
    {"br", order::rear_right},
    {"fl", order::front_left},
    {"fr", order::front_right},
}};

Mat4 translate(const Vec4& t) {
  Mat4 m = Mat4::identity();
  m[3] = {t.x, t.y, t.z, 1.0f};
  return m;
}
// A positive angle turns +y towards +z.
Mat4 rotate_x(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Mat4{{Vec4{1, 0, 0, 0}, Vec4{0, c, s, 0}, Vec4{0, -s, c, 0}, Vec4{0, 0, 0, 1}}};
}
// A positive angle turns +z towards +x.
Mat4 rotate_y(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Mat4{{Vec4{c, 0, -s, 0}, Vec4{0, 1, 0, 0}, Vec4{s, 0, c, 0}, Vec4{0, 0, 0, 1}}};
}
Vec4 v4(const std::array<float, 3>& a) { return {a[0], a[1], a[2], 0.0f}; }

bool measured(const Bounds& b) {
  const part_bounds::Point size = b.size();
  // Written so that a size that is not a number fails too; an absent part's size is -inf.
  return std::all_of(size.begin(), size.end(), [](float s) { return s >= min_node_size && s <= max_node_size; });
}

}  // namespace

// Slots 0 to 3 are the tyres and 4 to 7 the wheels, each in the vehicle's wheel order:
// "lac_wheel_fl" gives 4 + front_left. The suffix is everything after the second underscore, so
// "lac_wheel_fl_x" matches nothing.
std::optional<std::size_t> node_of(std::string_view node) {
  const std::size_t first = node.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = node.substr(first + 1);
  const std::size_t second = rest.find('_');
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view middle = rest.substr(0, second);
  const std::string_view suffix = rest.substr(second + 1);
  const auto* corner = std::find_if(corners.begin(), corners.end(), [&](const Corner& c) { return c.suffix == suffix; });
  if (corner == corners.end()) return std::nullopt;
  if (middle == "tyre") return corner->wheel;
  if (middle == "wheel") return 4 + corner->wheel;
  return std::nullopt;
}

std::expected<WheelNodes, std::string> WheelNodes::read(const std::filesystem::path& car_folder,
                                                        std::string_view car_name) {
  QUOR_TRY(const auto scene, part_bounds::read_scene(car_folder, car_name));
  auto nodes = from_scene(scene);
  // The scene's refusal after the file's name, as its read's own refusals have it.
  if (!nodes) return std::unexpected(part_bounds::scene_path(car_folder, car_name).string() + ": " + nodes.error());
  return nodes;
}

std::expected<WheelNodes, std::string> WheelNodes::from_scene(std::span<const std::uint8_t> scene) {
  QUOR_TRY(const auto bounds, part_bounds::measure(scene, 8, node_of));
  // One absent or badly sized node refuses all eight, so later code can use each box unchecked.
  if (!std::all_of(bounds.begin(), bounds.end(), measured)) {
    return std::unexpected(std::string("missing or invalid wheel node bounds"));
  }
  WheelNodes out;
  std::copy_n(bounds.begin(), 4, out.tyres.begin());
  std::copy_n(bounds.begin() + 4, 4, out.wheels.begin());
  return out;
}

// The result applies a first and then b: product(translate(t), rotate_y(h)) moves a point by t,
// then turns it about the origin.
Mat4 product(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (std::size_t column = 0; column < 4; ++column) {
    for (std::size_t row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) sum += b[k][row] * a[column][k];
      out[column][row] = sum;
    }
  }
  return out;
}

Mat4 wheel_motion(const source_vehicle::WheelPose& w) {
  // Only the direction of the steering pair counts, not its length: (1, 0) is straight ahead and
  // (0, 2) a quarter turn.
  const float heading = std::atan2(w.steering[1], w.steering[0]);
  const Vec4 pivot = v4(w.pivot);
  // The pivot taken off first is added back here, so spin and heading turn about it. With no extra
  // offset or rotation, a pivot at height 0.3 and travel 0.05 along +y ends at 0.35.
  const Vec4 position = pivot + v4(w.extra_offset) + v4(w.suspension_axis) * w.travel;
  // Composed from the left, as written: T, then D, Ry, Rx and T(-p) applied after one another.
  Mat4 m = translate(position);
  m = product(w.extra_rotation, m);
  m = product(rotate_y(heading), m);
  m = product(rotate_x(w.spin), m);
  return product(translate(pivot * -1.0f), m);
}

namespace {

struct Cylinder {
  float radius = 0.0f;
  float width = 0.0f;
  float mass = 0.0f;
};

// The loose wheel's cylinder: its length runs across the car; its radius is half the wheel's
// length along it.
Cylinder cylinder(const Bounds& b, float body_mass) {
  // The mass is that of the full box, capped at a share of the body's: a box 0.2 x 0.6 x 0.64
  // gives radius 0.32, width 0.2 and volume 0.0768.
  const part_bounds::Point s = b.size();
  return {s[2] / 2.0f, s[0],
          std::min(s[0] * s[1] * s[2] * loose_panel::part_density, loose_panel::max_mass_share * body_mass)};
}

}  // namespace

// Requests the same cylinders as spawn does, provided the body mass is the same. Results are
// dropped, so a failure here does not stop the remaining pieces.
void keep_pieces(const WheelNodes& nodes, float body_mass, dynamic_props::WheelShapes& shapes) {
  for (std::size_t wheel = 0; wheel < 4; ++wheel) {
    for (const bool rim : {false, true}) {
      const auto [radius, width, mass] = cylinder(rim ? nodes.wheels[wheel] : nodes.tyres[wheel], body_mass);
      (void)shapes.piece(radius, width, mass);
    }
  }
}

std::expected<Launch, std::string> spawn(const WheelNodes& nodes, std::size_t wheel, bool rim, const BodyState& body,
                                         const Mat4& motion, const Vec4& kick, float spin_rate,
                                         dynamic_props::WheelShapes* shapes) {
  // Must come before the boxes are indexed, as each array holds four.
  if (wheel >= 4) return std::unexpected(std::string("invalid loose wheel index"));
  const Bounds& b = rim ? nodes.wheels[wheel] : nodes.tyres[wheel];
  const Vec4 middle{(b.minimum[0] + b.maximum[0]) / 2.0f, (b.minimum[1] + b.maximum[1]) / 2.0f,
                    (b.minimum[2] + b.maximum[2]) / 2.0f, 0.0f};
  const auto [radius, width, mass] = cylinder(b, body.mass);

  // The piece's own frame: its x along the scene's y, its axis (y) along the scene's x, its z
  // along the scene's -z, centred on the wheel.
  const Mat4 frame{{Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 0, -1, 0}, Vec4{middle.x, middle.y, middle.z, 1.0f}}};
  // A point of the piece goes through the frame into the scene, is shifted by the body's offset,
  // follows the wheel's motion and last takes the body's pose.
  const Mat4 pose = product(frame, product(translate(body.offset), product(motion, body.pose)));

  const dynamic_props::Matrix placed = dynamic_props::bodies::matrix(pose);
  std::shared_ptr<const dynamic_props::PieceSpec> description;
  // Shapes are requested by size and mass alone; without them a description is built for this
  // launch from its pose.
  if (shapes != nullptr) {
    QUOR_TRY(description, shapes->piece(radius, width, mass));
  } else {
    QUOR_TRY(auto made, dynamic_props::PieceSpec::loose_wheel(placed, radius, width, mass));
    description = std::make_shared<const dynamic_props::PieceSpec>(std::move(made));
  }

  const Vec4 at = direction(pose[3]);
  // The kick is given along the car's own axes and turned into the pose's space here.
  const Vec4 pushed = direction(body.pose[0]) * kick.x + direction(body.pose[1]) * kick.y + direction(body.pose[2]) * kick.z;
  // The turning body adds its speed at the wheel: an angular velocity of (0, 2, 0) with the wheel
  // 1.5 along z from the centre of mass adds (3, 0, 0).
  const Vec4 velocity = direction(body.velocity) +
                        quor_world::cross(body.angular_velocity, at - direction(body.centre_of_mass)) + pushed;
  const Vec4 angular = direction(body.angular_velocity) + direction(body.pose[0]) * spin_rate;
  if (!finite3(velocity) || !finite3(angular)) return std::unexpected(std::string("nonfinite loose wheel launch"));
  return Launch{std::move(description), placed, velocity, angular};
}

}  // namespace quor_tools::loose_wheel
