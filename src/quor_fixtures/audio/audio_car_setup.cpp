/*
 * Builds element trees for a car audio set-up and offers two helpers for altering them. Cars and
 * gear presets are made separately, then moved into one document. A test can reach a child with
 * the lookup, change an attribute in place, and so vary a single detail of an otherwise complete
 * tree.
 */
#include "quor_fixtures/audio/audio_car_setup.hpp"

#include "quor_base/assert.hpp"

namespace quor_fixtures::audio_car_setup {

namespace {

binxml::Element leaf(std::string name, std::vector<std::pair<std::string, std::string>> attributes) {
  return binxml::Element{std::move(name), std::move(attributes), std::nullopt, {}};
}

binxml::Element point(std::string name, std::string x, std::string y, std::string z) {
  return leaf(std::move(name), {{"x", std::move(x)}, {"y", std::move(y)}, {"z", std::move(z)}});
}

}  // namespace

binxml::Element car(const std::string& name, const std::string& preset) {
  // The positions are fixed sample values, the same for every car; only names, paths and the gear
  // preset vary with the arguments.
  binxml::Element offsets{"Offsets",
                          {},
                          std::nullopt,
                          {point("EngineBay", "0", "0.5", "1.5"), point("Exhaust", "0.3", "0.2", "-2"),
                           point("GearBox", "0", "0.3", "0.5"), point("Cockpit", "-0.4", "1", "0")}};
  return binxml::Element{
      "Car",
      {{"name", name}, {"type", "normal"}, {"openCockpit", "false"}},
      std::nullopt,
      {leaf("EngineBank", {{"value", "eng_" + name}, {"throttleLength", "44100"}, {"idleLength", "22050"}}),
       leaf("VolumeTrims", {{"gear", "0.5"}, {"engine", "1"}, {"exhaust", "-3"}}), std::move(offsets),
       leaf("EngineIniFile", {{"value", "audio/cars/" + name + "/engine.ini"}}),
       leaf("GearIniFile", {{"value", "audio/cars/" + name + "/gear.ini"}}),
       leaf("MechBank", {{"value", "mech_" + name}}), leaf("GearPreset", {{"value", preset}})}};
}

binxml::Element gears(const std::string& name, int count, const std::string& sample) {
  binxml::Element out{"Gears", {{"name", name}}, std::nullopt, {}};
  // Numbering starts at 1: with the default sample prefix, k = 3 gives Gear3, pitches "1.3" and
  // "2.3", and sample "gear_3". A count of zero leaves the preset without children.
  for (int k = 1; k <= count; ++k) {
    out.children.push_back(leaf("Gear" + std::to_string(k), {{"basePitch", "1." + std::to_string(k)},
                                                             {"maxPitch", "2." + std::to_string(k)},
                                                             {"sample", sample + std::to_string(k)}}));
  }
  return out;
}

binxml::Element document(std::vector<binxml::Element> cars, std::vector<binxml::Element> presets) {
  return binxml::Element{"CarSetup",
                         {},
                         std::nullopt,
                         {binxml::Element{"Cars", {}, std::nullopt, std::move(cars)},
                          binxml::Element{"GearPresets", {}, std::nullopt, std::move(presets)}}};
}

// Searches direct children only and returns a reference into the tree, so edits through it change
// `parent` itself.
binxml::Element& find(binxml::Element& parent, const std::string& name) {
  for (auto& child : parent.children) {
    if (child.name == name) return child;
  }
  QUOR_ASSERT(false && "no child of that name");
  return parent;
}

void set(binxml::Element& element, const std::string& name, const std::string& value) {
  // Overwriting keeps the attribute's position; a new name goes to the end.
  for (auto& [n, v] : element.attributes) {
    if (n == name) {
      v = value;
      return;
    }
  }
  element.attributes.emplace_back(name, value);
}

}  // namespace quor_fixtures::audio_car_setup
