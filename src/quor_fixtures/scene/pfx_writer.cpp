/*
 * Builds the particle-effect trees, all through one local helper that makes an element without
 * text. Values arrive and stay as strings, so a number is written just as the caller spelled it.
 * The property list for smoke is meant to be handed to the emitter builder, and the finished
 * emitters then go into the system file together with the births. The remaining builders each make
 * a separate document and share no state.
 */
#include "quor_fixtures/scene/pfx_writer.hpp"

namespace quor_fixtures::pfx {
namespace {

binxml::Element node(std::string name, Pairs attributes = {}, std::vector<binxml::Element> children = {}) {
  return {std::move(name), std::move(attributes), std::nullopt, std::move(children)};
}

}  // namespace

// The id serves twice: "a" gives id "a" and name "smoke_a". The material comes first and the given
// properties follow in their order; with none given the emitter holds the material alone. Its
// frame count 4 equals the 2 x 2 blocks, so these attributes change together.
binxml::Element emitter(const std::string& id, const std::string& texture, std::vector<binxml::Element> properties) {
  binxml::Element out = node("emitter", {{"id", id}, {"name", "smoke_" + id}});
  out.children.push_back(node(
      "material", {},
      {node("materialtexture",
            {{"filename", texture}, {"numFrames", "4"}, {"widthInBlocks", "2"}, {"heightInBlocks", "2"}},
            {node("properties", {{"frequencies", "1 1 1 1"}})})}));
  for (auto& p : properties) out.children.push_back(std::move(p));
  return out;
}

// The three "force" elements differ only by their "type", so a test that changes one has to select
// it by that attribute. The rate argument reaches "spawn" alone; the "rate" of "spin" is a
// separate, fixed value.
std::vector<binxml::Element> smoke_properties(const std::string& rate, const std::string& gravity) {
  return {node("spawn", {{"rate", rate}, {"number", "2"}}),
          node("emitterShape", {{"length", "0.3"}, {"width", "0.2"}, {"height", "0.1"}, {"location", "volume"}}),
          node("force", {{"type", "drag"}, {"influence", "0.8"}, {"rangeX", "0.1"}}),
          node("force", {{"type", "gravity"}, {"influence", gravity}, {"rangeX", "0.01"}}),
          node("force", {{"type", "angulardrag"}, {"influence", "0.5"}}),
          node("particleProperties", {},
               {node("life", {{"life", "1.5"}, {"variance", "30"}}),
                node("speed", {{"speed", "1.2"}, {"variation", "0.4"}, {"divergence", "25"}, {"inheritemitter", "true"},
                               {"inheritamount", "0.3"}}),
                node("spin", {{"rate", "40"}, {"variance", "20"}, {"initialRotationVariance", "180"}}),
                node("agescale", {{"initialWidth", "0.4"}, {"initialHeight", "0.4"}, {"finalWidth", "2.5"},
                                  {"finalHeight", "2.5"}, {"scaleVariance", "20"}, {"scaleType", "quadraticDecelerate"}}),
                node("scale", {{"growthPercentage", "50"}}),
                node("alpha", {{"start", "0"}, {"middle", "0.6"}, {"end", "0"}, {"inTime", "0.1"}, {"outTime", "0.6"}}),
                node("colour", {{"start", "0.9 0.9 0.9"}, {"end", "0.7 0.7 0.7"}})})};
}

// The births go into their own list element, which is present even when there are none. Their
// attributes are copied as given and not compared with the emitters, so a caller that refers to an
// emitter must spell the reference itself.
binxml::Element system_file(const std::string& name, std::vector<binxml::Element> emitters, const std::vector<Pairs>& births) {
  binxml::Element list = node("Births");
  for (const Pairs& b : births) list.children.push_back(node("birth", b));
  return node("ParticleSystem", {},
              {node("EmitterLibrary", {}, std::move(emitters)),
               node("SystemLibrary", {}, {node("System", {{"name", name}}, {std::move(list)})})});
}

binxml::Element vehicle_config(const std::string& static_max, const std::string& low_max, const std::string& medium_max) {
  return node("vehiclepfx", {},
              {node("kickup", {},
                    {node("speedranges", {},
                          {node("static", {{"max", static_max}}), node("low", {{"max", low_max}}),
                           node("medium", {{"max", medium_max}})})})});
}

binxml::Element tune(Pairs tweak) { return node("tunePfx", {}, {node("effect_tweak", std::move(tweak))}); }

// Returns a new list on each call, so a test can change or drop an entry before passing it on
// without affecting other tests.
Pairs sample_tweak() {
  return {{"ignoreDist", "150"},  {"max", "1"},          {"min", "0.3"},           {"reductionDist", "80"},
          {"frontWheel", "0.5"}, {"frontWheelAi", "0.25"}, {"maxParticlePeak", "3000"}};
}

binxml::Element config(const std::string& total_particles) {
  return node("pfx", {}, {node("settings", {}, {node("limits", {{"totalParticles", total_particles}})})});
}

}  // namespace quor_fixtures::pfx
