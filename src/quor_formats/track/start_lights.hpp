#pragma once

#include <expected>
#include <string>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/error.hpp"

// A track's start-light description: the scene object that carries the lights, the texture of
// each light stage in stage order, and the length of the sequence.
namespace quor_formats::start_lights {

struct Sequence {
  std::string object;
  std::vector<std::string> textures;  // 1 to 16, in stage order
  float time = 0.0f;                  // seconds, 0.5 to 30

  bool operator==(const Sequence&) const = default;
};

// Reads a parsed "start_lights.xml": the root "startLightSequence" with exactly one "lights"
// child (attribute "object") and one "sequence" child ("numStages", "time") whose children are
// the stages "stage" with ids 1, 2, ... in order and a "texture" each. Errors have offset 0.
[[nodiscard]] Result<Sequence> read(const binxml::Document& document);

}  // namespace quor_formats::start_lights
