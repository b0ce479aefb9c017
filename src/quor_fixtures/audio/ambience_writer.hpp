#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// "autoplaybanks.bin": presets of spawn, distance and speed values, and auto-plays naming a sample
// bank and the samples they scatter around the listener.
namespace quor_fixtures::ambience {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Preset {
  std::string name;
  Attributes values;  // minSpeed, maxSpeed, minVol, ... as the file writes them
};

struct Sample {
  std::string name;
  std::string preset;  // empty: no preset attribute
};

struct AutoPlay {
  Attributes attributes;  // name, bank, density, maxLoopers, masterCollisionInfo, ...
  std::vector<Sample> samples;
};

binxml::Element document(const std::vector<Preset>& presets, const std::vector<AutoPlay>& autoplays);

}  // namespace quor_fixtures::ambience
