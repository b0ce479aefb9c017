#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// A track's entity library ("objecttypes.pssg") and a route's entity file ("objects.ens") from
// plain prop descriptions: each prop template activates one subentity whose rigid body holds the
// given shapes, and may break into a second subentity (and further ones, and constraints) that a
// behaviour of its first shape adds. Property references default to empty texts.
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
  std::string props{};  // the shape's physics property reference
};

// A constraint the break adds: body references ("#" and a rigid body's id, "world", "link7").
struct EntityConstraint {
  std::string body1;
  std::string body2;
  std::string props;
  Matrix placement = identity;
  bool display = false;
};

// A further piece the break adds: subentity `id`, rigid body `id` + "_body".
struct ExtraPiece {
  std::string id;
  std::vector<RigidBodyShape> shapes;
  bool inf_mass = false;
  std::string props;
};

// One TEMPLATEENTITY of the library: a prop.
struct EntityTemplate {
  std::string id;  // the template's id; every other id derives from it
  std::vector<RigidBodyShape> shapes;
  bool inf_mass = true;
  std::vector<RigidBodyShape> piece_shapes;  // the broken piece, when not empty
  bool piece_inf_mass = true;
  // The rigid bodies' property references (the intact body, the broken piece) and the break
  // behaviour's; rigid bodies are `id` + "_sub_body" and `id` + "_piece_body".
  std::string body_props{};
  std::string piece_props{};
  std::string impulse = "10";
  std::vector<ExtraPiece> extra_pieces{};
  std::vector<EntityConstraint> constraints{};
  std::string drawable_file = "props.pssg";  // the container of its renderable ("{file}#{id}")
  // The broken pieces' container, when it differs (the root that holds the pieces' draws).
  std::optional<std::string> piece_drawable_file{};
};

// A link of an instance to another ("primaryentity" "#" + primary), naming rigid bodies of it.
struct EntityLink {
  std::string primary;
  std::optional<std::uint32_t> index;
  std::vector<std::string> bodies;
};

// One TEMPLATEENTITYINSTANCE of the entity file, placing a template.
struct EntityInstance {
  std::string id;
  std::string template_id;
  Matrix placement = identity;
  bool basic = false;  // a TEMPLATEBASICENTITYINSTANCE
  std::vector<EntityLink> links{};
};

pssg::Element library(const std::vector<EntityTemplate>& props);
pssg::Element instances(const std::vector<EntityInstance>& instances);

}  // namespace quor_fixtures::entity_files
