#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// The particle files the kick-up effect reads: particle systems and emitters (binary XML),
// "effects/particleMaterials.xml" (text XML through xml::write) and the particle names of
// "surface_materials.xml" (binary XML).
namespace quor_fixtures::kickup {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// <System name="..."> with one <birth> per attribute list.
binxml::Element system(const std::string& name, const std::vector<Pairs>& births);
// <emitter ...> holding its property elements.
binxml::Element emitter(Pairs attributes, std::vector<binxml::Element> properties);
// A property element of an emitter or any other leaf: <name attributes/>.
binxml::Element leaf(const std::string& name, Pairs attributes);
// <ParticleSystems> holding systems and emitters.
binxml::Element effects(std::vector<binxml::Element> items);

// <PARTICLE name><kickup><dry><effect/><multipliers/><special/></dry></kickup></PARTICLE>; an
// empty list leaves its element out (the effect always stays).
binxml::Element particle(const std::string& name, Pairs effect, Pairs multipliers = {}, Pairs special = {});
// <PARTICLEMATERIALS> holding the particles, as text XML.
std::string materials(std::vector<binxml::Element> particles);

// <SURFACEMATERIALS> with one <MATERIAL name><PARTICLE name/></MATERIAL> per (code, particle).
binxml::Element surface_materials(const Pairs& materials);

}  // namespace quor_fixtures::kickup
