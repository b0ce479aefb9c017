/*
 * Builds camera views from the leaves up: scalar(), flag() and vector() make typed parameters,
 * view() takes a list of them, and document() puts the views under a single manager named cameras.
 * Numbers are passed and written as text, with no parsing or range check. sample() combines these
 * into a complete tree, and write() serialises such a tree.
 */
#include "quor_fixtures/vehicle/camera_views.hpp"

namespace quor_fixtures::camera_views {

binxml::Element scalar(const std::string& name, const std::string& value) {
  return {"Parameter", {{"name", name}, {"type", "scalar"}, {"value", value}}, std::nullopt, {}};
}

binxml::Element flag(const std::string& name, bool value) {
  return {"Parameter", {{"name", name}, {"type", "bool"}, {"value", value ? "true" : "false"}}, std::nullopt, {}};
}

// The components are three attributes, where the other two kinds have a single value attribute.
binxml::Element vector(const std::string& name, const std::string& x, const std::string& y, const std::string& z) {
  return {"Parameter", {{"name", name}, {"type", "vector3"}, {"x", x}, {"y", y}, {"z", z}}, std::nullopt, {}};
}

binxml::Element view(const std::string& type, const std::string& identifier, std::vector<binxml::Element> parameters,
                     Attributes more) {
  Attributes attributes{{"type", type}, {"identifier", identifier}};
  // Extras go after the two fixed attributes in the order given, and a repeated key is not merged.
  for (auto& a : more) attributes.push_back(std::move(a));
  return {"View", std::move(attributes), std::nullopt, std::move(parameters)};
}

binxml::Element document(std::vector<binxml::Element> views) {
  return {"VehicleViewDefinition", {}, std::nullopt,
          {binxml::Element{"ViewManager", {{"name", "cameras"}}, std::nullopt, std::move(views)}}};
}

binxml::Element sample() {
  // reverseCamera refers to another view by its identifier, so the two strings must stay equal
  // when one is renamed. The reverse view mirrors z: position -5.5 becomes 5.5 and target 2
  // becomes -2.
  return document({
      view("Chase", "chase_close",
           {scalar("fov", "50"), vector("position", "0", "1.9", "-5.5"), vector("target", "0", "0.8", "2"),
            scalar("lagMinimum", "3"), scalar("lagMaximum", "5")},
           {{"reverseCamera", "chase_close_reverse"}, {"transitionSpeed", "1"}, {"transitionStrength", "1"}}),
      view("Chase", "chase_close_reverse",
           {scalar("fov", "50"), vector("position", "0", "1.9", "5.5"), vector("target", "0", "0.8", "-2")},
           {{"hidden", "true"}}),
      view("Mounted", "bumper", {vector("offset", "0", "0.45", "2.1"), scalar("fov", "62")}),
      view("Mounted", "bonnet",
           {vector("offset", "0", "1.05", "0.9"), scalar("fov", "58"), scalar("shakeScaleY", "0.004"),
            scalar("shakeMinSpeed", "5"), scalar("shakeMaxSpeed", "60")}),
      view("Head", "head", {vector("position", "-0.37", "0.98", "-0.25"), flag("DisableDriverHead", true)}),
  });
}

std::vector<std::uint8_t> write(const binxml::Element& root) { return binxml::write(root); }

}  // namespace quor_fixtures::camera_views
