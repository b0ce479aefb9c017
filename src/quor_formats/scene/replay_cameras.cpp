/*
 * Turns a replay camera document in binary XML into a Config that owns its strings, and answers
 * lookups on the result. Control starts in read, which has binxml::read build a flat list of
 * elements, finds the root and hands each child to the reader for its element name. Those readers
 * follow child indices into the same list and pass numbers through number_at and typed parameters
 * through parameter. The first error ends the whole read, so a caller gets a complete Config or
 * none. The const lookups then search the filled vectors from the front.
 */
#include "quor_formats/scene/replay_cameras.hpp"

#include <cmath>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::replay_cameras {
namespace {

using binxml::Document;
using binxml::Element;

constexpr std::string_view unusable_parameter = "unknown replay camera parameter";

// `number` with the element's index as the error's offset.
Result<float> number_at(std::optional<std::string_view> text, std::size_t index) {
  // Absent text is treated as empty, which number refuses, so a Point without z fails with the
  // number message. That message is kept; only the offset 0 from number is replaced by the
  // element's index.
  auto value = number(text.value_or(std::string_view{}));
  if (!value) return fail(index, value.error().message);
  return value;
}

// The named attributes of a parameter, each a number; a missing one makes the parameter unusable.
template <std::size_t N>
Result<std::array<float, N>> components(const Element& element, std::size_t index, const char* const (&names)[N]) {
  // The length comes from the braced list at the call: three names give the array type behind
  // Vec3, four give Quaternion, filled in the order of the names.
  std::array<float, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    const auto text = element.attribute(names[k]);
    if (!text) return fail(index, unusable_parameter);
    QUOR_TRY(out[k], number_at(text, index));
  }
  return out;
}

Result<std::pair<std::string, Value>> parameter(const Element& element, std::size_t index) {
  const auto name = element.attribute("name");
  const auto type = element.attribute("type");
  if (!name || !type) return fail(index, unusable_parameter);
  // The false only fills the variant until the branch for the type replaces it.
  std::pair<std::string, Value> out{std::string(*name), false};
  if (*type == "bool") {
    // A missing value, "TRUE" and "1" all read as false, unlike the numeric types, where a missing
    // component is an error.
    out.second = element.attribute("value") == "true";
  } else if (*type == "scalar") {
    QUOR_TRY(const auto v, components(element, index, {"value"}));
    out.second = v[0];
  } else if (*type == "vector3") {
    QUOR_TRY(const Vec3 v, components(element, index, {"x", "y", "z"}));
    out.second = v;
  } else if (*type == "Quaternion") {
    QUOR_TRY(const Quaternion q, components(element, index, {"x", "y", "z", "w"}));
    out.second = q;
  } else {
    return fail(index, "unknown replay camera parameter type");
  }
  return out;
}

// Copies each name and value into its own string, so the result outlives the document, which is
// local to read.
Attributes attributes_of(const Element& element) {
  Attributes out;
  for (const auto& a : element.attributes) out.emplace_back(std::string(a.name), std::string(a.value));
  return out;
}

Result<Camera> read_camera(const Document& document, const Element& element, std::size_t index) {
  const auto type = element.attribute("type");
  // An absent type compares unequal to both literals, so it is refused here too.
  if (type != "zoom" && type != "static") return fail(index, "unknown replay camera type");
  Camera camera{attributes_of(element), {}};
  for (const std::size_t child : element.children) {
    const Element* p = &document.elements[child];  // binxml::read checked the range
    if (p->name != "Parameter") return fail(child, "replay Camera child is not a Parameter");
    QUOR_TRY(auto entry, parameter(*p, child));
    camera.parameters.push_back(std::move(entry));
  }
  return camera;
}

// Points and values may be interleaved in the document but land in separate lists. Nothing ties
// their counts together: four points with two values pass, and so does a path with neither.
Result<Path> read_path(const Document& document, const Element& element) {
  Path path{std::string(element.attribute("ident").value_or(std::string_view{})), attributes_of(element), {}, {}};
  for (const std::size_t child : element.children) {
    const Element* p = &document.elements[child];  // binxml::read checked the range
    if (p->name == "Point") {
      Vec3 point{};
      QUOR_TRY(point[0], number_at(p->attribute("x"), child));
      QUOR_TRY(point[1], number_at(p->attribute("y"), child));
      QUOR_TRY(point[2], number_at(p->attribute("z"), child));
      path.points.push_back(point);
    } else if (p->name == "Value") {
      QUOR_TRY(const float value, number_at(p->attribute("value"), child));
      path.values.push_back(value);
    } else {
      return fail(child, "unknown replay path child");
    }
  }
  return path;
}

// Parameters are collected first and checked after the loop, so children may come in any order and
// a bad child is reported before a missing parameter. Parameters with names other than the three
// looked up are parsed, then dropped.
Result<Zone> read_zone(const Document& document, const Element& element, std::size_t index) {
  if (element.attribute("shape") != "box") return fail(index, "replay activation zone is not a box");
  Zone zone;
  Parameters parameters;
  for (const std::size_t child : element.children) {
    const Element* p = &document.elements[child];  // binxml::read checked the range
    if (p->name == "Parameter") {
      QUOR_TRY(auto entry, parameter(*p, child));
      parameters.push_back(std::move(entry));
    } else if (p->name == "EventHandler") {
      if (p->attribute("name") != "entry") return fail(child, "unknown replay zone event");
      if (p->attribute("action") != "ActivateCamera") return fail(child, "replay zone action is not ActivateCamera");
      // The name is stored without looking for a Camera that bears it. With several handlers the
      // last one wins.
      zone.camera = std::string(p->attribute("camera").value_or(std::string_view{}));
    } else {
      return fail(child, "unknown replay zone child");
    }
  }
  // These pointers lead into the local vector, so they are taken only after the loop, when
  // push_back can no longer move its entries.
  const Value* position = get(parameters, "position");
  const Value* size = get(parameters, "size");
  // The kind is checked as well as the presence, because std::get below throws on another
  // alternative: a size given as scalar 3 stops here.
  if (!position || !size || !std::holds_alternative<Vec3>(*position) || !std::holds_alternative<Vec3>(*size)) {
    return fail(index, "replay zone lacks a vector");
  }
  const Value* orientation = get(parameters, "orientation");
  if (!orientation || !std::holds_alternative<Quaternion>(*orientation)) {
    return fail(index, "replay zone lacks its orientation");
  }
  zone.position = std::get<Vec3>(*position);
  zone.size = std::get<Vec3>(*size);
  zone.orientation = std::get<Quaternion>(*orientation);
  return zone;
}

// A missing name and a value of another kind both give nullopt; nothing is converted, so a true
// flag asked for as float is not 1.
template <class T>
std::optional<T> kind(const Parameters& parameters, std::string_view name) {
  const Value* value = get(parameters, name);
  if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
  return std::get<T>(*value);
}

// The view refers to the string inside the attributes, so it is valid only while they exist
// unchanged.
std::optional<std::string_view> find(const Attributes& attributes, std::string_view name) {
  const std::string* value = get(attributes, name);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<std::string_view> Camera::attribute(std::string_view name) const { return find(attributes, name); }
std::optional<float> Camera::scalar(std::string_view name) const { return kind<float>(parameters, name); }
std::optional<bool> Camera::flag(std::string_view name) const { return kind<bool>(parameters, name); }
std::optional<Vec3> Camera::vector(std::string_view name) const { return kind<Vec3>(parameters, name); }
std::optional<Quaternion> Camera::quaternion(std::string_view name) const { return kind<Quaternion>(parameters, name); }

std::optional<std::string_view> Path::attribute(std::string_view name) const { return find(attributes, name); }
bool Path::flag(std::string_view name) const { return attribute(name) == "true"; }

const Camera* Config::camera(std::string_view name) const {
  for (const Camera& c : cameras) {
    // The pointer leads into the vector and goes stale when that reallocates. A camera without a
    // name attribute matches nothing, not even an empty name, whereas a path without an ident has
    // an empty name and can be found by it.
    if (c.attribute("name") == name) return &c;
  }
  return nullptr;
}

const Path* Config::path(std::string_view name) const {
  for (const Path& p : paths) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Result<float> number(std::string_view text) {
  // Trimming must come first, since a trailing space would hide the suffix: " 1.5f " becomes
  // "1.5f", then "1.5". The loop also cuts "inf" down to "in", which does not parse.
  text = quor_base::unicode::trim(text);
  while (text.ends_with('f')) text.remove_suffix(1);
  const auto value = quor_base::parse::f32(text);
  if (!value || !std::isfinite(*value)) return fail(0, "replay camera value is not a finite number");
  return *value;
}

Result<Config> read(Bytes bytes) {
  QUOR_TRY(const Document document, binxml::read(bytes));
  std::size_t root = 0;
  while (root < document.elements.size() && document.elements[root].parent) ++root;
  // The size comparison guards the index: with no parentless element, as in an empty list, root
  // equals the size.
  if (root == document.elements.size() || document.elements[root].name != "ReplayCameraConfiguration") {
    return fail(0, "replay camera root is not ReplayCameraConfiguration");
  }
  const Element& top = document.elements[root];
  Config config;
  config.route = std::string(top.attribute("route").value_or(std::string_view{}));
  config.initial_camera = std::string(top.attribute("initialCamera").value_or(std::string_view{}));
  for (const std::size_t child : top.children) {
    const Element* element = &document.elements[child];  // binxml::read checked the range
    if (element->name == "Camera") {
      QUOR_TRY(Camera camera, read_camera(document, *element, child));
      config.cameras.push_back(std::move(camera));
    } else if (element->name == "Path") {
      QUOR_TRY(Path path, read_path(document, *element));
      config.paths.push_back(std::move(path));
    } else if (element->name == "ActivationZone") {
      QUOR_TRY(Zone zone, read_zone(document, *element, child));
      config.zones.push_back(std::move(zone));
    } else {
      return fail(child, "unknown replay camera configuration element");
    }
  }
  return config;
}

}  // namespace quor_formats::replay_cameras
