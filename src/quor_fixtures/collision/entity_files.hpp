#pragma once

#include <array>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// A track's entity library ("objecttypes.pssg") and a route's entity file ("objects.ens") from
// plain prop descriptions: each prop template activates one subentity whose rigid body holds the
// given shapes, and may break into a second subentity that a behaviour of its first shape adds.
namespace quor_fixtures::entity_files {

using Matrix = std::array<float, 16>;  // column-major, translation in 12 to 14
inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Matrix translation(float x, float y, float z);

struct ShapeSpec {
  std::string kind = "TEMPLATESHAPEBOX";  // or TEMPLATESHAPESPHERE, TEMPLATESHAPECYLINDER
  std::vector<std::pair<std::string, float>> dimensions{{"width", 1.0f}, {"height", 1.0f}, {"length", 1.0f}};
  float shell = 0.0f;
  std::uint32_t phantom = 0;  // written as is, so tests can write 2
  Matrix placement = identity;
};

struct PropSpec {
  std::string id;  // the template's id; every other id derives from it
  std::vector<ShapeSpec> shapes;
  bool inf_mass = true;
  std::vector<ShapeSpec> piece_shapes;  // the broken piece, when not empty
  bool piece_inf_mass = true;
};

struct InstanceSpec {
  std::string id;
  std::string template_id;
  Matrix placement = identity;
  bool basic = false;  // a TEMPLATEBASICENTITYINSTANCE
};

pssg::Element library(const std::vector<PropSpec>& props);
pssg::Element instances(const std::vector<InstanceSpec>& instances);

}  // namespace quor_fixtures::entity_files
