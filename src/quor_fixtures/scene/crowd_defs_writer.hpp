#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// The crowd metadata: "anims/crowdDefs.xml" (binary XML under "crowdDefs": definition sets,
// instance map groups, instance sets and animation selectors) and the route's
// "organism_track_dataset.xml" (text XML naming the crowd's PSSG resources). Every element is
// described by its attributes, written as given and in order, so a test can leave out or repeat
// any of them.
namespace quor_fixtures::crowd_defs {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct ColourSet {
  Fields fields{};
  std::vector<Fields> colours{};
};

struct TextureVariant {
  Fields fields{};
  // A "billboardData" child when set, holding one "stance" per entry.
  std::optional<std::vector<Fields>> billboard{};
  std::vector<ColourSet> colour_sets{};
  std::vector<Fields> skins{};  // "skinData" children
};

struct CrowdDef {
  Fields fields{};               // normally {"name", ...}
  std::vector<Fields> stances{};  // "stance" children
  std::vector<Fields> skins{};    // "skinData" children
  std::vector<TextureVariant> variants{};
};

struct CrowdDefSet {
  Fields fields{};
  std::vector<CrowdDef> defs{};
};

struct InstanceMapGroup {
  Fields fields{};
  std::vector<Fields> maps{};  // "instanceMap" children: name, crowdDef, stance, animSelector
};

struct InstanceSet {
  Fields fields{};
  std::vector<Fields> maps{};  // "map" children
};

struct Document {
  std::string root = "crowdDefs";
  std::vector<CrowdDefSet> sets{};
  std::vector<InstanceMapGroup> groups{};
  std::vector<InstanceSet> instance_sets{};
  std::vector<Fields> selectors{};  // "animSelector" children
};

// Children in the order: sets, groups, instance sets, selectors.
binxml::Element element(const Document& document);
std::vector<std::uint8_t> write(const Document& document);

// "organism_track_dataset.xml": one "pssg" element per entry under `root`.
struct Dataset {
  std::string root = "dataset";
  std::vector<Fields> pssg{};
};
// A crowd resource as the game names it: processor "OrganismPlugin", the userdata and the path
// "/data/" + `path`.
Fields organism(const std::string& userdata, const std::string& path);

std::string write_dataset(const Dataset& dataset);

}  // namespace quor_fixtures::crowd_defs
