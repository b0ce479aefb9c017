#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/collision/entities.hpp"
#include "quor_tools/geometry/geometry_error.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_world/collision/box_contacts.hpp"
#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/continuous.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/vector.hpp"

// The static collision of a route's props: one oriented box per collision shape of the route's
// entities (spheres and cylinders keep their round shape as well), a 16-unit grid over them, and
// the contacts and sweeps of a convex hull against them. Coordinates are the source data's: x and
// z on the ground, y up.
namespace quor_tools::entity_geometry {

using Point = std::array<float, 3>;
using Matrix = quor_formats::entities::Matrix;

inline constexpr std::size_t max_boxes = 10'000;
inline constexpr std::uint64_t max_source_bytes = 67'108'864;
inline constexpr float cell_size_inverse = 0.0625f;
inline constexpr std::uint32_t max_cells_per_axis = 1024;

struct BoxRecord {
  std::array<quor_world::Vec4, 3> axes{};  // unit, w = 0: corner 0 to corners 1, 2 and 4
  quor_world::Vec4 centre{};               // w = 1
  std::array<float, 3> half_lengths{};
  float shell = 0.0f;
};

struct RoundRecord {
  bool sphere = false;                     // else a cylinder along axis 1
  std::array<quor_world::Vec4, 3> axes{};  // unit, w = 0
  quor_world::Vec4 origin{};               // w = 1
  float radius = 0.0f;
  float half_height = 0.0f;  // a sphere carries its shell here
  float shell = 0.0f;
};

struct PropBox {
  // The entity instance's position in the instance list; none for a basic entity.
  std::optional<std::uint32_t> source;
  std::string name;
  std::array<Point, 8> corners{};  // corner i takes + on axis k when bit k of i is set
  Point bounds_min{};
  Point bounds_max{};
  bool round = false;
  std::variant<BoxRecord, RoundRecord> shape;
  float limit = 3.4028235e38f;
  bool enabled = true;
  bool added = false;

  // An oriented box from its eight corners.
  [[nodiscard]] static GeometryResult<PropBox> make(std::string name, std::span<const Point> corners, float shell);
  // The box around a round shape, keeping the shape.
  [[nodiscard]] static GeometryResult<PropBox> make_round(std::string name, const RoundRecord& round);

  // The fixed shape the contact and sweep routines take.
  quor_world::continuous::Fixed fixed() const;
};

struct BoxIndex {
  std::vector<std::vector<std::uint32_t>> cells;  // x-major: column x, row z is x * rows + z
  std::size_t box_count = 0;
  std::array<float, 2> origin{};  // minimum x and z
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;

  static BoxIndex make(std::span<const PropBox> boxes);
  // Ascending, distinct box positions under the query's x-z rectangle.
  std::vector<std::uint32_t> candidates(const quor_world::Vec4& min, const quor_world::Vec4& max) const;
  // The same positions written into `room` when the cells' lists fit there together, and how many
  // they are; nothing when they do not fit.
  std::optional<std::size_t> candidates_into(const quor_world::Vec4& min, const quor_world::Vec4& max,
                                             std::span<std::uint32_t> room) const;
};

// The state each box carries between contact queries: its cached normal.
using ContactCache = std::vector<std::pair<std::uint32_t, quor_world::Vec4>>;

class Props {
 public:
  explicit Props(std::vector<PropBox> boxes) : boxes_(std::make_shared<const std::vector<PropBox>>(std::move(boxes))) {}
  // Boxes shared with their other holders.
  explicit Props(std::shared_ptr<const std::vector<PropBox>> boxes) : boxes_(std::move(boxes)) {}

  [[nodiscard]] static GeometryResult<Props> read_route(const std::filesystem::path& game_root,
                                                        const route::Route& route);

  const std::vector<PropBox>& boxes() const noexcept { return *boxes_; }

  [[nodiscard]] GeometryResult<std::vector<std::pair<std::uint32_t, quor_world::contact_manifold::Contact>>>
  contacts_known(const quor_world::convex_distance::Hull& hull, const quor_world::Pose& pose,
                 const quor_world::convex_distance::ContactDirections& directions, const quor_world::Vec4& query_min,
                 const quor_world::Vec4& query_max, std::uint64_t limit, const BoxIndex* index,
                 ContactCache* cache) const;

  [[nodiscard]] GeometryResult<std::vector<quor_world::continuous::Hit>> sweep(
      const quor_world::convex_distance::Hull& hull, const quor_world::Pose& start, const quor_world::Pose& end,
      const quor_world::convex_distance::ContactDirections& directions, std::uint64_t limit,
      const BoxIndex* index) const;

 private:
  std::shared_ptr<const std::vector<PropBox>> boxes_;
};

// The boxes of one entity's active renderables, every shape but the phantom ones.
[[nodiscard]] GeometryResult<void> placement_boxes(const quor_formats::entities::Entity& entity,
                                                   std::optional<std::uint32_t> source, std::vector<PropBox>& boxes);

[[nodiscard]] GeometryResult<PropBox> entity_box(const std::string& name, const Matrix& placement,
                                                 const quor_formats::entities::Shape& shape);

[[nodiscard]] GeometryResult<RoundRecord> round_shape(const Matrix& placement, const Matrix& shape, bool sphere,
                                                      float shell, float radius, float height);

}  // namespace quor_tools::entity_geometry
