/*
 * Turns the crowd preview's command line words into typed values: the mode, and for the two
 * selected-source modes a request for one actor. Parsing stops at the first problem and returns
 * its message, so the order of the checks decides which error a user sees. Nothing is kept between
 * calls.
 */
#include "quor_app/trials/crowd_preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::crowd_preview {
namespace {
// A word's position is its only link to a `Mode::Kind` value, so the order here must follow the
// enum. `parse` and `name` share the table.
constexpr std::array<std::string_view, 12> words = {
    "off",          "control",      "static-billboards", "one-neutral-actor", "one-arm-pose",
    "one-key-hypothesis", "one-key-left", "one-key-mid", "one-key-right", "one-key-sweep",
    "selected-source-control", "selected-source-pose"};

// The text split at every comma into exactly `count` fields, each 1 to 256 bytes with no NUL,
// line feed or carriage return; nothing is trimmed.
Result<std::vector<std::string_view>> fields(std::string_view text, std::size_t count) {
  // The views point into `text`, which must outlive them. An empty text gives one empty field and
  // "a," gives "a" and an empty one, so both are refused by the checks below.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // The length is given because the first byte is a NUL, at which a plain literal would end.
  constexpr std::string_view controls("\0\n\r", 3);
  const bool bad = out.size() != count || std::any_of(out.begin(), out.end(), [&](std::string_view f) {
                     return f.empty() || f.size() > max_field_bytes || f.find_first_of(controls) != std::string_view::npos;
                   });
  if (bad) return fail("crowd actor field count/empty/length/control failure");
  return out;
}

// The type sets the range: 4294967296 is refused as a `std::uint32_t`. The parser's own message is
// passed on.
template <class T>
Result<T> number(std::string_view text) {
  const auto value = quor_base::parse::integer<T>(text);
  if (!value) return fail(value.error().message());
  return *value;
}

}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words,
                                    "--crowd-preview needs off, control, static-billboards, one-neutral-actor, "
                                    "one-arm-pose, one-key-hypothesis, one-key-left/mid/right/sweep or "
                                    "selected-source-control/pose");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<std::optional<SelectedActorRequest>, std::string> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw) {
  // A selector given with another mode is an error, not ignored; without any, the empty optional
  // says that no actor was requested.
  if (!mode.selected_source()) {
    if (context || target || bank_coordinate || performance || draw) {
      return std::unexpected("crowd actor selectors require selected-source-control/pose");
    }
    return std::nullopt;
  }
  // Pointers avoid copying the optionals. With several options missing, the first in this list is
  // the one reported.
  const std::pair<const std::optional<std::string>*, std::string_view> required[] = {
      {&context, "--crowd-actor-context"},
      {&target, "--crowd-actor-target"},
      {&bank_coordinate, "--crowd-bank-coordinate"},
      {&performance, "--crowd-actor-performance default|0..15"},
      {&draw, "--crowd-actor-draw"},
  };
  for (const auto& [text, option] : required) {
    if (!*text) return std::unexpected("selected source requires " + std::string(option));
  }
  // The fields first, then the numbers.
  QUOR_TRY(const auto c, fields(*context, 4));
  QUOR_TRY(const auto t, fields(*target, 7));

  const auto bank = quor_base::parse::f32(*bank_coordinate);
  if (!bank) return std::unexpected(std::string(bank.error().message()));
  // The float parser accepts words such as "-inf", so finiteness needs its own check.
  if (!std::isfinite(*bank)) return std::unexpected("nonfinite explicit crowd bank coordinate");

  SelectedActorRequest out;
  out.bank_coordinate = *bank;
  // Only this exact word leaves the index unset; other text must be a number from 0 to 15. The
  // type is unsigned, so one upper bound is enough.
  if (*performance != "default") {
    QUOR_TRY(const std::uint32_t index, number<std::uint32_t>(*performance));
    if (index > 15) return std::unexpected("crowd performance index outside source0..15");
    out.performance = index;
  }
  const auto optional_field = [](std::string_view field) {
    return field == "-" ? std::nullopt : std::optional<std::string>(field);
  };
  // The fields are copied into strings here, so the request does not depend on the option texts.
  // Only the first two treat "-" as absent; the other two keep it as text.
  out.context = {optional_field(c[0]), optional_field(c[1]), std::string(c[2]), std::string(c[3])};
  out.target.group = std::string(t[0]);
  out.target.map = std::string(t[1]);
  QUOR_TRY(out.target.placement, number<std::size_t>(t[2]));
  out.target.skin = std::string(t[3]);
  out.target.modifier = std::string(t[4]);
  QUOR_TRY(out.target.variant, number<std::size_t>(t[5]));
  QUOR_TRY(out.target.colour_set, number<std::size_t>(t[6]));
  // The draw is read last, so an error in it shows only when everything else was valid.
  QUOR_TRY(out.draw, number<std::uint32_t>(*draw));
  return out;
}

}  // namespace quor_app::crowd_preview
