#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// The particle-effect files the tyre smoke library reads beside the kick-up materials: one
// particle system file ("effects/particle_systems/{name}.xml"), the vehicle effect speed ranges
// ("effects/vehiclepfxconfig.xml"), the effect tweak ("effects/tunePfx.xml") and the particle
// limits ("effects/config.xml"). Each is an element tree, to be written as binary or text XML.
namespace quor_fixtures::pfx {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// <emitter id name><material><materialtexture filename numFrames widthInBlocks heightInBlocks/>
// </material> ... </emitter>: a smoke emitter drawing `texture` from a 2 x 2 atlas of 4 frames,
// with spawn, life, speed and the other property elements of `properties` after it.
binxml::Element emitter(const std::string& id, const std::string& texture, std::vector<binxml::Element> properties = {});
// The typical property elements of a smoke emitter: a steady spawn rate, a life of one to two
// seconds, an upward speed, spin, growing scale, alpha fades, drag and gravity. Smoke is lighter
// than air: its gravity influence is below 0, so that it drifts up off the road; a debris emitter
// gives a positive one and falls.
std::vector<binxml::Element> smoke_properties(const std::string& rate = "40", const std::string& gravity = "-0.05");

// <ParticleSystem><EmitterLibrary>emitters</EmitterLibrary><SystemLibrary><System name>
// <Births>births</Births></System></SystemLibrary></ParticleSystem>; a birth is its attributes.
binxml::Element system_file(const std::string& name, std::vector<binxml::Element> emitters, const std::vector<Pairs>& births);

// <vehiclepfx><kickup><speedranges><static max/><low max/><medium max/></speedranges></kickup>.
binxml::Element vehicle_config(const std::string& static_max, const std::string& low_max, const std::string& medium_max);
// <tunePfx><effect_tweak attributes/></tunePfx>; `sample_tweak` gives all seven values.
binxml::Element tune(Pairs tweak);
Pairs sample_tweak();
// <pfx><settings><limits totalParticles/></settings></pfx>.
binxml::Element config(const std::string& total_particles);

}  // namespace quor_fixtures::pfx
