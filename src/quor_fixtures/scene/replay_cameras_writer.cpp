/*
 * Builds replay camera trees from the inside out: typed parameters first, then cameras, paths and
 * zones that hold them, and last the configuration root around those. Vectors, quaternions and
 * scalars all pass through one parameter builder, which fixes the attribute order. Floats become
 * text through the same plain formatting throughout.
 */
#include "quor_fixtures/scene/replay_cameras_writer.hpp"

#include "quor_base/text/text.hpp"

namespace quor_fixtures::replay_cameras {

// Name and type come first and the values are appended behind them. Nothing merges duplicates, so
// the values must not contain "name" or "type" again.
binxml::Element parameter(const std::string& name, const std::string& type, Pairs values) {
  Pairs attributes{{"name", name}, {"type", type}};
  attributes.insert(attributes.end(), values.begin(), values.end());
  return {"Parameter", std::move(attributes), std::nullopt, {}};
}

binxml::Element vector3(const std::string& name, const std::array<float, 3>& v) {
  return parameter(
      name, "vector3",
      {{"x", quor_base::text::plain(v[0])}, {"y", quor_base::text::plain(v[1])}, {"z", quor_base::text::plain(v[2])}});
}

// The array is ordered x, y, z, w, with w last: no rotation is {0, 0, 0, 1}. The type is spelled
// with a capital, unlike "vector3" and "scalar".
binxml::Element quaternion(const std::string& name, const std::array<float, 4>& q) {
  return parameter(name, "Quaternion",
                   {{"x", quor_base::text::plain(q[0])},
                    {"y", quor_base::text::plain(q[1])},
                    {"z", quor_base::text::plain(q[2])},
                    {"w", quor_base::text::plain(q[3])}});
}

binxml::Element scalar(const std::string& name, float value) {
  return parameter(name, "scalar", {{"value", quor_base::text::plain(value)}});
}

binxml::Element camera(Pairs attributes, std::vector<binxml::Element> parameters) {
  return {"Camera", std::move(attributes), std::nullopt, std::move(parameters)};
}

// All points are written before the first value, not interleaved. The two lists may differ in
// length: 3 points and 2 values give 5 children, and an empty value list leaves points only.
binxml::Element path(Pairs attributes, const std::vector<std::array<float, 3>>& points,
                     const std::vector<float>& values) {
  binxml::Element out{"Path", std::move(attributes), std::nullopt, {}};
  for (const auto& p : points) {
    out.children.push_back({"Point",
                            {{"x", quor_base::text::plain(p[0])},
                             {"y", quor_base::text::plain(p[1])},
                             {"z", quor_base::text::plain(p[2])}},
                            std::nullopt,
                            {}});
  }
  for (const float v : values) {
    out.children.push_back({"Value", {{"value", quor_base::text::plain(v)}}, std::nullopt, {}});
  }
  return out;
}

// The camera is referred to by text alone, in the handler that follows the three box parameters.
// No check is made that a configuration holds a camera of that name, so the caller keeps the two
// in step.
binxml::Element zone(const std::array<float, 3>& position, const std::array<float, 3>& size,
                     const std::array<float, 4>& orientation, const std::string& camera) {
  return {"ActivationZone",
          {{"shape", "box"}},
          std::nullopt,
          {vector3("position", position),
           vector3("size", size),
           quaternion("orientation", orientation),
           {"EventHandler", {{"name", "entry"}, {"action", "ActivateCamera"}, {"camera", camera}}, std::nullopt, {}}}};
}

binxml::Element config(Pairs attributes, std::vector<binxml::Element> children) {
  return {"ReplayCameraConfiguration", std::move(attributes), std::nullopt, std::move(children)};
}

}  // namespace quor_fixtures::replay_cameras
