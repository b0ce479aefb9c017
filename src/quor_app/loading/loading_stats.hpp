#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_app::pause_menu {
struct Labels;
}

// The data behind the loading screen's statistics panel: a fixed table of career "facts", the
// few numbers read from the career save, the seeded order the facts are shown in and their
// texts, the panel's three text lines from the front-end display scene and the show and hide
// times from the front-end parameter file.
namespace quor_app::loading_stats {

using Matrix = quor_formats::osd::Matrix;  // translation in 12 to 14; compose applies the left one first

enum class Detail : std::uint8_t { none, details, no_drift };

struct Row {
  std::string_view key;
  Detail detail = Detail::none;
  std::uint8_t mask = 0;  // one of 1, 2, 4, ..., 64
  bool body = false;
};

inline constexpr std::size_t fact_rows = 38;
extern const std::array<Row, fact_rows> facts_table;

struct Stats {
  std::uint64_t owned_cars = 0;
  std::uint64_t completed_offers = 0;
  std::int32_t races_won = 0;
  bool career_read = false;

  // "career.save" in the data folder; a save that is missing or does not read gives all zeros.
  static Stats read(const std::filesystem::path& data_dir);

  // The value texts of fact row `index` (the second is never given).
  std::optional<std::pair<std::string, std::optional<std::string>>> values(std::size_t index) const;

  // 3 when a career was read, else 1.
  std::uint32_t mask() const noexcept { return career_read ? 3u : 1u; }
};

// The next state of the panel's random numbers and the 15 bits it yields.
std::uint32_t advance(std::uint32_t& state) noexcept;

// The rows to show, shuffled with `seed`, which is advanced once per swap step.
std::vector<std::size_t> order(const Stats& stats, std::uint32_t& seed);

// The shuffle's seed from a clock reading: whole seconds since the Unix epoch cut to 32 bits, 1
// before the epoch.
std::uint32_t seed_from(std::int64_t seconds_since_epoch) noexcept;

// Header, body and detail.
using Fact = std::array<std::string, 3>;

// One fact text: the language text of "fact_{key}_{suffix}" (or that key itself), trimmed, with
// every "[VALUE]" replaced by `value`; empty when the value is absent.
std::string texts(const pause_menu::Labels& labels, std::string_view key, std::string_view suffix,
                  const std::optional<std::string>& value);

// The facts of `indices`; an index without values is left out.
std::vector<Fact> facts(const Stats& stats, const std::vector<std::size_t>& indices, const pause_menu::Labels& labels);

struct Timing {
  std::uint32_t animations = 0;
  float on = 0.0f;   // seconds shown
  float off = 0.0f;  // seconds hidden

  // From the text of "frontend/persistentdatacommon.xml".
  [[nodiscard]] static Result<Timing> read(std::string_view text);
  bool operator==(const Timing&) const = default;
};

struct Link {
  std::vector<quor_formats::osd::Channel> channels;  // of "Anim!1" aimed at this node
  Matrix local = quor_formats::osd::identity;
};

// The front-end material of a line: its family number and its parameter block.
struct Effect {
  std::uint32_t family = 0;
  std::array<float, 20> values{};
  bool operator==(const Effect&) const = default;
};

// The front-end material lookup of a scene material: none when it is not a front-end material.
using EffectOf = std::function<Result<std::optional<Effect>>(const quor_formats::osd::Material&)>;

struct Line {
  std::string name;
  Matrix base = quor_formats::osd::identity;
  std::vector<Link> links;  // from the top down to the text node
  std::string font;
  quor_formats::osd::TextLayout layout;
  quor_formats::osd::Bounds bounds{};  // the text node's box
  Effect effect;
  std::optional<std::string> dirt;     // "TDirt1"
  std::optional<std::string> pattern;  // "TPattern"
  std::size_t slot = 0;

  // The line's world matrix at animation time `time` (seconds).
  Matrix world(float time) const;
};

inline constexpr std::string_view root_name = "screen/loading_stats=loading_stats";
inline constexpr std::string_view animation_name = "Anim!1";

// The three lines of the panel, sorted by slot.
[[nodiscard]] Result<std::vector<Line>> lines(const quor_formats::osd::Scene& scene, const EffectOf& effect);

}  // namespace quor_app::loading_stats
