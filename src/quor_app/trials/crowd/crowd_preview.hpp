#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/crowd/crowd_population.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_engine {
class App;
}

// The crowd preview trials of the static reference scene.
//
// The legacy modes are bound to one installation's Detroit grandstand: its crowd population
// holds `detroit_total_source` bodies of which `detroit_grandstand` sit in the two grandstand
// groups "m_gr" and "f_gr"; any other figure is "Detroit USA dataset changed". The preview's rows
// are the standing records of "m_gr" (male, kind 0) then of "f_gr" (female, kind 1), numbered from
// 0; the camera flashes sit on rows 1907 and 1902 (male, cells 88 and 89) and 4275 (female, cell
// 89), the near actor on row 4275.
namespace quor_app::crowd_preview {

struct Prepared;

struct Mode {
  enum class Kind : std::uint8_t {
    off,
    control,
    static_billboards,
    one_neutral_actor,
    one_arm_pose,
    one_key_hypothesis,
    one_key_left,
    one_key_mid,
    one_key_right,
    one_key_sweep,
    selected_source_control,
    selected_source_pose,
  };
  Kind kind = Kind::off;

  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  // The two modes that show one actor chosen by the crowd-actor options.
  bool selected_source() const noexcept {
    return kind == Kind::selected_source_control || kind == Kind::selected_source_pose;
  }
  bool operator==(const Mode&) const = default;
};

// Which placed actor the request names: "--crowd-actor-target"'s seven comma-separated fields.
struct SelectedTarget {
  std::string group;
  std::string map;
  std::size_t placement = 0;
  std::string skin;
  std::string modifier;
  std::size_t variant = 0;
  std::size_t colour_set = 0;

  bool operator==(const SelectedTarget&) const = default;
};

// One crowd actor chosen explicitly on the command line. The context's four fields are
// "--crowd-actor-context"'s (PRIMARY and FALLBACK absent when "-"); the performance is absent
// for "default", the source's own choice.
struct SelectedActorRequest {
  crowd_population::SelectedContext context;
  SelectedTarget target;
  float bank_coordinate = 0.0f;
  std::optional<std::uint32_t> performance;
  std::uint32_t draw = 0;
};

// Fields of the two comma-separated options: 1 to 256 bytes, no NUL, line feed or carriage return.
inline constexpr std::size_t max_field_bytes = 256;

// The selected-actor request of the preview mode and the five crowd-actor texts: none for the
// other modes, which take no selectors.
[[nodiscard]] Result<std::optional<SelectedActorRequest>> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw);

// One crowd definition as the static billboards draw it: the texture rectangle, three tint
// colours (red, green, blue, alpha 1), the card's size and its width and height scales (cut to
// half-float precision).
struct CardLook {
  float u0 = 0.0f;
  float v0 = 0.0f;
  float u1 = 0.0f;
  float v1 = 0.0f;
  std::array<std::array<float, 4>, 3> tints{};
  float width = 0.0f;
  float height = 0.0f;
  float width_scale = 1.0f;
  float height_scale = 1.0f;
};

struct Child {
  std::size_t index = 0;
  const quor_formats::binxml::Element* element = nullptr;
};

// The single child of `parent` named `child` whose "name" is `wanted` (any name when none is
// wanted): "crowd {child}/{wanted} missing" (wanted as "Some(\"x\")" or "None"), "duplicate crowd
// definition".
[[nodiscard]] Result<Child> one(const quor_formats::binxml::Document& document, std::size_t parent, std::string_view child,
                                std::optional<std::string_view> wanted);
// The first attribute called `key` as a finite 32-bit float: "crowd missing {key}", the float
// parser's text, "crowd nonfinite definition".
[[nodiscard]] Result<float> float_attribute(std::span<const quor_formats::binxml::Attribute> attributes, std::string_view key);
// The card of one "crowdDef" element.
[[nodiscard]] Result<CardLook> card_look(const quor_formats::binxml::Document& document, std::size_t crowd_def);

// The caps of the preview's source files.
inline constexpr std::uint64_t definitions_cap = 4u << 20;    // "anims/crowdDefs.xml"
inline constexpr std::uint64_t placements_cap = 32u << 20;    // the route's "crowd_standing.bin"
inline constexpr std::uint64_t selection_cap = 4u << 20;      // "anims/crowd_hla.xml"
inline constexpr std::uint64_t skinned_package_cap = 64u << 20;  // each skinned PSSG package

// A source file read whole, refused before it is read when its size is above `cap`.
[[nodiscard]] Result<std::vector<std::uint8_t>> bounded_source_bytes(const std::filesystem::path& path, std::uint64_t cap);

inline constexpr std::uint32_t detroit_total_source = 6854;
inline constexpr std::uint64_t detroit_grandstand = 4667;

// The grandstand checks over the prepared crowd groups: the one group of that name, resolved as a
// static placement group with exactly one map, whose template is `template_name` of
// `definition` in region "usa", not moving, in stance "sitting".
[[nodiscard]] Result<const crowd_population::PreparedGroup*> fixture_group(
    std::span<const crowd_population::PreparedGroup> groups, std::string_view name);
[[nodiscard]] Result<const crowd_population::Template*> fixture_template(const crowd_population::PreparedGroup& group,
                                                                        std::string_view template_name,
                                                                        std::string_view definition);

// Where the crowd flash preview puts its flashes.
struct FlashAnchor {
  std::uint32_t row = 0;
  std::uint32_t cell = 0;
  std::array<float, 3> origin{};
  bool operator==(const FlashAnchor&) const = default;
};

struct PlacementRow;
// Rows 1907, 1902 and 4275, in that order, checked against their kinds, cells and the two
// definitions' "hasCamera" flags (male, female).
[[nodiscard]] Result<std::array<FlashAnchor, 3>> select_flash_rows(std::span<const PlacementRow> rows, bool male_camera,
                                                                   bool female_camera);
// The anchors of the admitted static Detroit preview, the flags read from "anims/crowdDefs.xml".
[[nodiscard]] Result<std::array<FlashAnchor, 3>> flash_fixture_anchors(const std::filesystem::path& game_root,
                                                                       const Prepared& prepared);

// The engine's alpha-to-coverage mode as the preview's record names it.
inline constexpr std::string_view alpha_word = "quor_engine-A2C";

// "crowd_preview mode=... rotation_pair=retained-billboard-source-faces-camera" and its line end.
std::string preview_record(const Prepared& prepared);

// Adds the prepared preview to the race application. `Off`, `Control` and `StaticBillboards`
// print the record; `Off` and `Control` add nothing more. The modes that draw register the tint,
// insert the prepared data and spawn it at start-up; the sweep mode schedules its systems.
[[nodiscard]] Result<> install(quor_engine::App& app, Prepared prepared);

}  // namespace quor_app::crowd_preview
