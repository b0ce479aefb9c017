#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes the physics property file "physparams.xml" (text XML): templates of the four kinds, each
// an element with its "id" and attributes. The makers give every attribute a kind requires, with
// plain values a test then changes.
namespace quor_fixtures::physparams {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Template {
  std::string element;  // TEMPLATESHAPEPROPS, TEMPLATERIGIDBODYPROPS, TEMPLATEBEHAVIOURPROPS, TEMPLATECONSTRAINTPROPS
  std::string id;
  Attributes attributes;

  // Replaces the attribute's value, or adds it; an empty value removes it.
  Template& set(const std::string& name, const std::string& value);
};

// A shape of the given material whose mass comes from a density ("d2.5") or is a mass ("3").
Template shape(const std::string& id, const std::string& mass_source = "d1", const std::string& material = "PLAS");
// A rigid body of no sphericalising, unlimited speeds and light damping.
Template body(const std::string& id);
Template behaviour(const std::string& id, const std::string& impulse = "100", const std::string& explosion = "1.5");
// A constraint without limits or springs, of infinite break impulses.
Template constraint(const std::string& id);

std::string write(const std::vector<Template>& templates);

}  // namespace quor_fixtures::physparams
