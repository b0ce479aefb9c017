/*
 * Turns the bytes of a binary XML camera definition into Views and answers lookups by parameter
 * name. read parses the document, finds the root and its ViewManager, and hands each child to
 * view, which in turn sends each Parameter to parameter_value. The first error ends the whole
 * read, so a caller gets the complete list of views or none. Elements refer to their children by
 * index, and these indexes are resolved through at.
 */
#include "quor_formats/vehicle/vehicle_views.hpp"

#include <cmath>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::vehicle_views {

namespace {

// Shared by absent, unreadable, infinite and nan numbers, so the message alone does not tell them
// apart.
constexpr std::string_view not_finite = "camera parameter is not a finite number";

// The first attribute of that name; later ones are ignored.
std::optional<std::string_view> first(const binxml::Element& element, std::string_view name) {
  for (const auto& attribute : element.attributes) {
    if (attribute.name == name) return attribute.value;
  }
  // Absent stays distinct from present but empty; view relies on this for reverseCamera and the
  // transition numbers.
  return std::nullopt;
}

// Here an absent attribute and an empty one both give an empty string.
std::string text(const binxml::Element& element, std::string_view name) {
  return std::string(first(element, name).value_or(std::string_view{}));
}

// An empty optional never equals "true", so an absent attribute is false. There is no trimming or
// case folding: "True", "1" and " true" are false as well, and no text is an error.
bool boolean(const binxml::Element& element, std::string_view name) { return first(element, name) == "true"; }

// Takes an optional so that the result of first can be passed straight in. White space around the
// number is dropped, so " 2.5 " reads as 2.5.
std::expected<float, Error> number(std::optional<std::string_view> text) {
  if (!text) return fail(not_finite);
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return fail(not_finite);
  return *value;
}

// The element at `index`, if the document has one; child ranges are not taken on trust.
const binxml::Element* at(const binxml::Document& document, std::size_t index) {
  // A null result leaves the choice of error to the caller, which must test it before using the
  // element.
  return index < document.elements.size() ? &document.elements[index] : nullptr;
}

std::expected<Value, Error> parameter_value(const binxml::Element& parameter) {
  // An absent type equals none of the names below and ends in the unknown type error.
  const auto type = first(parameter, "type");
  if (type == "scalar") {
    QUOR_TRY(const auto value, number(first(parameter, "value")));
    return Value(value);
  }
  if (type == "vector3") {
    Vector v{};
    constexpr std::array<std::string_view, 3> axes = {"x", "y", "z"};
    for (std::size_t i = 0; i < 3; ++i) {
      // All three axes are required; a missing one fails the parameter instead of defaulting to
      // zero.
      QUOR_TRY(const auto value, number(first(parameter, axes[i])));
      v[i] = value;
    }
    return Value(v);
  }
  if (type == "bool") return Value(boolean(parameter, "value"));
  return fail("unknown camera parameter type");
}

std::expected<View, Error> view(const binxml::Document& document, const binxml::Element& element) {
  View out;
  const auto type = first(element, "type");
  if (type == "Chase") {
    out.kind = Kind::chase;
  } else if (type == "Mounted") {
    out.kind = Kind::mounted;
  } else if (type == "Head") {
    out.kind = Kind::head;
  } else {
    return fail("unknown camera view type");
  }
  for (const std::size_t index : element.children) {
    const binxml::Element* parameter = at(document, index);
    // The null test has to come first, as the name is read through the pointer.
    if (parameter == nullptr || parameter->name != "Parameter") return fail("View child is not a Parameter");
    QUOR_TRY(const auto value, parameter_value(*parameter));
    // Names are stored untrimmed and unchecked: repeats are kept, and a parameter without a name
    // is stored under the empty string.
    out.parameters.emplace_back(text(*parameter, "name"), value);
  }
  out.identifier = text(element, "identifier");
  // Stays unset when the attribute is absent, but holds an empty string when it is present and
  // empty.
  if (const auto reverse = first(element, "reverseCamera")) out.reverse_camera = std::string(*reverse);
  out.hidden = boolean(element, "hidden");
  out.transition_type = text(element, "transitionType");
  // Only an absent attribute defaults to 0. An empty one reaches number as empty text and fails
  // the view.
  QUOR_TRY(const auto speed, number(first(element, "transitionSpeed").value_or("0")));
  QUOR_TRY(const auto strength, number(first(element, "transitionStrength").value_or("0")));
  out.transition_speed = speed;
  out.transition_strength = strength;
  return out;
}

template <class T>
std::optional<T> lookup(const View& view, std::string_view name) {
  for (const auto& [stored, value] : view.parameters) {
    // Only the stored name is trimmed, so a request with outer white space can never match.
    if (quor_base::unicode::trim(stored) != name) continue;
    if (const T* payload = std::get_if<T>(&value)) return *payload;
    // Ends the search at a match of the wrong kind: with a bool "fov" before a scalar "fov" of 60,
    // asking for the scalar gives nothing.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> View::flag(std::string_view name) const { return lookup<bool>(*this, name); }
std::optional<float> View::scalar(std::string_view name) const { return lookup<float>(*this, name); }
std::optional<Vector> View::vector(std::string_view name) const { return lookup<Vector>(*this, name); }

std::expected<Views, Error> read(std::span<const std::uint8_t> bytes) {
  QUOR_TRY(const auto document, binxml::read(bytes));

  const binxml::Element* root = nullptr;
  for (const auto& element : document.elements) {
    // The first element without a parent counts as the root; later ones are not looked at.
    if (!element.parent) {
      root = &element;
      break;
    }
  }
  if (root == nullptr || root->name != "VehicleViewDefinition") {
    return fail("camera definition root is not VehicleViewDefinition");
  }
  // Only the first child of the root is tried, so a ViewManager behind another element is not
  // found. The empty test guards the use of first.
  const binxml::Element* manager = root->children.empty() ? nullptr : at(document, root->children.first);
  if (manager == nullptr || manager->name != "ViewManager") return fail("camera definition has no ViewManager");

  Views out;
  // A manager without children is accepted and gives an empty list.
  for (const std::size_t index : manager->children) {
    const binxml::Element* element = at(document, index);
    if (element == nullptr || element->name != "View") return fail("ViewManager child is not a View");
    QUOR_TRY(auto v, view(document, *element));
    out.views.push_back(std::move(v));
  }
  // Copied into a string, like the other texts in the result, because document ends with this
  // call.
  out.name = text(*manager, "name");
  return out;
}

}  // namespace quor_formats::vehicle_views
