#pragma once

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// The car audio set-up document as binary XML element trees: complete, valid parts that tests
// change one field at a time.
namespace quor_fixtures::audio_car_setup {

// A "Car" of type "normal" with every child the set-up needs, its banks named "eng_<name>" and
// "mech_<name>", its ini files under "audio/cars/<name>/" and gear preset `preset`.
binxml::Element car(const std::string& name, const std::string& preset = "sports");

// A "Gears" preset with `count` entries Gear1, Gear2, ... (pitches 1 + k / 10 and 2 + k / 10,
// samples `sample` followed by k).
binxml::Element gears(const std::string& name, int count, const std::string& sample = "gear_");

// CarSetup > Cars (the cars), GearPresets (the presets).
binxml::Element document(std::vector<binxml::Element> cars, std::vector<binxml::Element> presets);

// The first child of `parent` named `name`; stops the program when there is none.
binxml::Element& find(binxml::Element& parent, const std::string& name);
// Sets (or adds) the attribute `name` of `element`.
void set(binxml::Element& element, const std::string& name, const std::string& value);

}  // namespace quor_fixtures::audio_car_setup
