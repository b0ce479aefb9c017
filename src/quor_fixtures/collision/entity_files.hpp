#pragma once

#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// A track's entity library ("objecttypes.pssg") and a route's entity file ("objects.ens") from
// plain descriptions of entity templates and their instances: each template activates one subentity whose rigid body holds the
// given shapes, and may break into a second subentity that a behaviour of its first shape adds.
namespace quor_fixtures::entity_files {

using pssg::identity;
using pssg::Matrix;
using pssg::translation;

// One TEMPLATERIGIDBODYSHAPE of a template's rigid body.
struct RigidBodyShape {
  std::string kind = "TEMPLATESHAPEBOX";  // or TEMPLATESHAPESPHERE, TEMPLATESHAPECYLINDER
  std::vector<std::pair<std::string, float>> dimensions{{"width", 1.0f}, {"height", 1.0f}, {"length", 1.0f}};
  float shell = 0.0f;
  std::uint32_t phantom = 0;  // written as is, so tests can write 2
  Matrix placement = identity;
};

// One TEMPLATEENTITY of the library: a prop.
struct EntityTemplate {
  std::string id;  // the template's id; every other id derives from it
  std::vector<RigidBodyShape> shapes;
  bool inf_mass = true;
  std::vector<RigidBodyShape> piece_shapes;  // the broken piece, when not empty
  bool piece_inf_mass = true;
};

// One TEMPLATEENTITYINSTANCE of the entity file, placing a template.
struct EntityInstance {
  std::string id;
  std::string template_id;
  Matrix placement = identity;
  bool basic = false;  // a TEMPLATEBASICENTITYINSTANCE
};

pssg::Element library(const std::vector<EntityTemplate>& props);
pssg::Element instances(const std::vector<EntityInstance>& instances);

}  // namespace quor_fixtures::entity_files
