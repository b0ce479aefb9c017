#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// The crowd's high-level animation file (binary XML): raw animations and one selection tree of
// empty, animation, random and factor nodes.
namespace quor_fixtures::crowd_animation {

binxml::Element raw(const std::string& name_id, const std::string& description);

binxml::Element empty();
// An animation leaf: "mirrored" as given, the raw and game names when not empty.
binxml::Element anim(const std::string& raw_name, const std::string& mirrored = "false",
                     const std::string& game_name = "");
binxml::Element random(std::vector<binxml::Element> children, const std::string& distribution = "uniform");
// A factor node with one "animSelectionNodeFactorValue" per (value, nodes); each branch holds the
// nodes given (normally one, none for an empty branch).
binxml::Element factor(const std::string& factor, const std::string& fallback,
                       std::vector<std::pair<std::string, std::vector<binxml::Element>>> branches);

// <HighLevelAnimation> with the raw animations and <AnimSelectionTree> holding `root`.
binxml::Element document(std::vector<binxml::Element> raws, binxml::Element root);

}  // namespace quor_fixtures::crowd_animation
