#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_base/file.hpp"
#include "quor_formats/track/ai.hpp"
#include "quor_formats/track/ai_config.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/car.hpp"

// Everything an AI driver of one car type needs on one route: the racing line with its brake
// lines, the car's grip tables, the driver and vehicle configuration, the parameter mappings and
// behaviour switches, with the same set on the route's drift and start lines where they apply.
namespace quor_tools::ai_driver {

using Values = std::map<std::string, float, std::less<>>;
using BrakeLine = std::pair<float, quor_formats::ai::BrakeData>;  // (arc along the line, data)

struct AiData {
  Line line;
  std::vector<BrakeLine> brake_lines;  // the AI track's, in file order
  std::vector<quor_formats::ai::GripTable> brake_grip;
  std::vector<quor_formats::ai::GripTable> cruise_grip;
  Values driver;
  Values vehicle;
  quor_formats::ai::MappingSet mappings;
  Values behaviour;
  // The set on the drift and on the start line; each differs from its parent only in `line` and
  // `brake_lines`.
  std::unique_ptr<AiData> drift;
  std::unique_ptr<AiData> start;

  AiData() = default;
  AiData(AiData&&) noexcept = default;
  AiData& operator=(AiData&&) noexcept = default;
  // A copy is whole: the variants are copied too.
  AiData(const AiData& other);
  AiData& operator=(const AiData& other);

  // The set of the car on the route: its database row gives the vehicle type, class and
  // statistics name, the subroute the AI track ("reverse" for 1, else "default").
  [[nodiscard]] static std::expected<AiData, std::string> load_route(const std::filesystem::path& game_root,
                                                                     const route::Route& route, const car::Car& car,
                                                                     std::optional<std::string_view> behaviour);

  // The set from the route folder (relative to the game root) and the global AI files.
  struct Names {
    std::string_view track;       // "default" or "reverse"
    std::string_view vehicle_type;
    std::string_view class_name;
    std::string_view statistics;
    std::optional<std::string_view> behaviour;
  };
  [[nodiscard]] static std::expected<AiData, std::string> load_named(const std::filesystem::path& game_root,
                                                                     const std::filesystem::path& route_folder,
                                                                     const Names& names);

  // Whether `behaviour` holds `name` with a value other than 0.
  bool switch_(std::string_view name) const;
};

struct TrackLines {
  Line line;
  std::vector<BrakeLine> brake_lines;
};

// The line of the track with the arc of each of its brake lines; a brake line takes the class's
// data of its position when the class has one there.
[[nodiscard]] std::expected<TrackLines, std::string> track_lines(
    const quor_formats::ai::Track& track, const std::optional<quor_formats::ai::ClassBrakeLines>& class_lines);

// A file's bytes, a regular file of at most max_track_bytes, or why it was not read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, quor_base::file::Error> read_doc(const std::filesystem::path& path);

// A binary XML file with the bytes its texts view (so it must travel with them).
struct Document {
  std::vector<std::uint8_t> bytes;
  quor_formats::binxml::Document document;
};

// The binary XML file `relative` under the game root. A file that cannot be read fails with
// "{relative}: {system error}", one that does not parse with the reader's error.
[[nodiscard]] std::expected<Document, std::string> read_document(const std::filesystem::path& game_root,
                                                                 const std::filesystem::path& relative);

// The driver characteristics table: one map per driver row, characteristic -> value in 0..1.
using Characteristics = std::vector<Values>;

// Reads the tab-separated table: a header "driver" and the characteristic names, then one row
// per driver (its name, then one value per characteristic). Blank lines are skipped.
[[nodiscard]] std::expected<Characteristics, std::string> read_characteristics(std::string_view text);

}  // namespace quor_tools::ai_driver
