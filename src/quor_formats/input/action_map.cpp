/*
 * Parses a controller preset from XML in one forward pass. read() pulls events from the reader,
 * collects and checks the attributes of one tag, then passes them to Builder, which grows a single
 * ActionMap and remembers whether an Action is open. Unknown tags are passed over, and Builder
 * checks nesting only as far as Action and Axis need it, so the map element may sit at any depth.
 * The first failure ends the parse with no partial result.
 */
#include "quor_formats/input/action_map.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::action_map {

namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string_view> first(const Pairs& attributes, std::string_view name) {
  for (const auto& [n, value] : attributes) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// Absent and bad are kept apart: no attribute gives a success holding an empty optional, while an
// empty deadZone value is an error. Whitespace around the number is trimmed, "inf" and "NaN" are
// refused, and no range is applied, so a saturation of 3 or a threshold of -0.5 passes.
std::expected<std::optional<float>, std::string_view> optional_number(const Pairs& attributes, std::string_view name) {
  const auto text = first(attributes, name);
  if (!text) return std::optional<float>();
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return std::unexpected(std::string_view("invalid action map number"));
  return std::optional<float>(*value);
}

// The rules of one tag; a failure is a message, placed at the tag's start by the caller.
class Builder {
 public:
  std::expected<void, std::string_view> tag(std::string_view name, const Pairs& attributes, bool empty) {
    if (name == "ActionMap") return action_map(attributes);
    if (name == "Action") return action(attributes, empty);
    if (name == "Axis") return axis(attributes);
    return {};
  }
  // Since action() refuses nesting, a flag is enough and one closing tag clears it. Closing
  // ActionMap changes nothing, so an Action that follows it is still added to the same map.
  void end(std::string_view name) {
    if (name == "Action") in_action_ = false;
  }
  std::optional<ActionMap>& map() { return map_; }

 private:
  std::expected<void, std::string_view> action_map(const Pairs& attributes) {
    if (map_) return std::unexpected(std::string_view("duplicate ActionMap root"));
    ActionMap m;
    const auto device = first(attributes, "deviceType");
    if (!device) return std::unexpected(std::string_view("ActionMap without deviceType"));
    const auto scheme = first(attributes, "schemeType");
    if (!scheme) return std::unexpected(std::string_view("ActionMap without schemeType"));
    if (const auto priority = first(attributes, "priority")) {
      const auto value = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(*priority));
      if (!value) return std::unexpected(std::string_view("invalid ActionMap priority"));
      m.priority = *value;
    }
    m.device_type = std::string(*device);
    m.scheme_type = std::string(*scheme);
    // Stored only once every check has passed, so map_ is never half filled.
    map_ = std::move(m);
    return {};
  }

  std::expected<void, std::string_view> action(const Pairs& attributes, bool empty) {
    if (!map_) return std::unexpected(std::string_view("Action outside ActionMap"));
    if (in_action_) return std::unexpected(std::string_view("nested Action"));
    // Tested before the push: with 512 actions stored, the next one fails, whatever its attributes
    // are.
    if (map_->actions.size() >= max_actions) return std::unexpected(std::string_view("too many actions"));
    const auto name = first(attributes, "actionName");
    if (!name) return std::unexpected(std::string_view("Action without actionName"));
    map_->actions.push_back(Action{std::string(*name), {}});
    // An empty-element Action takes no axes.
    in_action_ = !empty;
    return {};
  }

  std::expected<void, std::string_view> axis(const Pairs& attributes) {
    if (!map_ || !in_action_ || map_->actions.empty()) return std::unexpected(std::string_view("Axis outside Action"));
    Action& last = map_->actions.back();
    if (last.axes.size() >= max_axes) return std::unexpected(std::string_view("too many axes in one action"));
    const auto calibration_name = first(attributes, "baseCalibration");
    // A missing attribute and an unrecognised name both end as nullopt here and share one message.
    // This check comes before the names, so an Axis with no attributes reports the calibration.
    const auto calibration = calibration_name ? CalibrationType::from_name(*calibration_name) : std::nullopt;
    if (!calibration) return std::unexpected(std::string_view("unknown baseCalibration"));
    const auto axis_name = first(attributes, "axisName");
    if (!axis_name) return std::unexpected(std::string_view("Axis without axisName"));
    const auto device_name = first(attributes, "deviceName");
    if (!device_name) return std::unexpected(std::string_view("Axis without deviceName"));
    Axis a{std::string(*axis_name), std::string(*device_name), *calibration, {}, {}, {}};
    constexpr std::array<std::pair<std::string_view, std::optional<float> Axis::*>, 3> numbers = {{
        {"deadZone", &Axis::dead_zone},
        {"saturation", &Axis::saturation},
        {"threshold", &Axis::threshold},
    }};
    for (const auto& [name, field] : numbers) {
      QUOR_TRY(const auto value, optional_number(attributes, name));
      a.*field = value;
    }
    last.axes.push_back(std::move(a));
    return {};
  }

  std::optional<ActionMap> map_;
  // True from a non-empty Action start to its end tag. While it holds, the back of map_->actions
  // is the open action, which is where axis() appends.
  bool in_action_ = false;
};

}  // namespace

std::optional<CalibrationType> CalibrationType::from_name(std::string_view name) {
  if (name == "uniDirectionalPositive") return CalibrationType(uni_directional_positive);
  if (name == "uniDirectionalNegative") return CalibrationType(uni_directional_negative);
  if (name == "biDirectionalUpper") return CalibrationType(bi_directional_upper);
  if (name == "biDirectionalLower") return CalibrationType(bi_directional_lower);
  return std::nullopt;
}

std::expected<ActionMap, Error> read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_bytes) return fail("action map exceeds bound");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  xml::Reader reader(text);
  Builder builder;
  Pairs attributes;
  for (;;) {
    // Taken before next() moves the reader on, so an error points at the start of the tag and not
    // past it.
    const std::uint64_t position = reader.position();
    const auto event = reader.next();
    if (!event) return fail(position, "malformed action map XML");
    if (event->kind == xml::Kind::eof) break;
    if (event->kind == xml::Kind::end) {
      builder.end(event->name);
      continue;
    }
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;

    // The vector is reused for every tag. Without this, an Action lacking actionName would pick up
    // the one from an earlier tag.
    attributes.clear();
    auto iterator = event->attributes();
    while (auto attribute = iterator.next()) {
      if (!*attribute) return fail(position, "malformed action map attribute");
      attributes.emplace_back((*attribute)->name, (*attribute)->value);
    }
    // Runs after the whole list is read, so a repeated attribute is reported ahead of a bad value.
    // Entities are never decoded, hence any '&' is refused, even one that begins a valid entity
    // and even on tags Builder ignores.
    for (const auto& [name, value] : attributes) {
      if (!quor_base::utf8::valid(value) || value.find('&') != std::string_view::npos) {
        return fail(position, "malformed action map attribute value");
      }
    }
    const auto handled = builder.tag(event->name, attributes, event->kind == xml::Kind::empty);
    if (!handled) return std::unexpected(Error{position, handled.error()});
  }
  if (!builder.map()) return fail("missing ActionMap root");
  return std::move(*builder.map());
}

}  // namespace quor_formats::action_map
