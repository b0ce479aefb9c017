/*
 * Builds the text of a physics property file from templates held as plain attribute lists. The
 * makers return a template filled with starting values, set changes one attribute at a time, and
 * write joins the templates into one PHYSICS element. Values stay text from maker to output, so no
 * number is parsed or checked on the way.
 */
#include "quor_fixtures/collision/physparams_writer.hpp"

#include <algorithm>

namespace quor_fixtures::physparams {

// A replaced value keeps its place in the list, and a new one goes to the end. The returned
// reference allows chaining; on a maker's temporary result it must be copied within the same
// statement, as the temporary ends there.
Template& Template::set(const std::string& name, const std::string& value) {
  const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
  if (value.empty()) {
    // Removing a name that is not in the list changes nothing.
    if (found != attributes.end()) attributes.erase(found);
  } else if (found != attributes.end()) {
    found->second = value;
  } else {
    attributes.emplace_back(name, value);
  }
  return *this;
}

Template shape(const std::string& id, const std::string& mass_source, const std::string& material) {
  return {"TEMPLATESHAPEPROPS", id, {{"material", material}, {"massSource", mass_source}}};
}

Template body(const std::string& id) {
  return {"TEMPLATERIGIDBODYPROPS",
          id,
          {{"sphericalise", "0"}, {"sphericalradius", "1"}, {"sphericalmass", "1"}, {"maxAngVelX", "inf"},
           {"maxAngVelY", "inf"}, {"maxAngVelZ", "inf"}, {"maxLinSpeed", "inf"}, {"angDamping", "0.1 0.1 0.1"},
           {"linDamping", "0.05"}, {"forwardAirRes", "0.2 0.2 0.2"}, {"backwardAirRes", "0.3 0.3 0.3"},
           {"linearStationary", "0.1"}, {"angularStationary", "0.1"}, {"wakeUpForce", "1"}, {"wakeUpTorque", "1"},
           {"turnOffTime", "2"}, {"gravityScale", "1"}}};
}

Template behaviour(const std::string& id, const std::string& impulse, const std::string& explosion) {
  return {"TEMPLATEBEHAVIOURPROPS", id, {{"impulse", impulse}, {"explosion", explosion}}};
}

Template constraint(const std::string& id) {
  Attributes a;
  for (const char* v : {"linearLimitAABBMin", "linearLimitAABBMax", "linearSpringAABBMin", "linearSpringAABBMax",
                        "linearSpringK", "linearSpringS"}) {
    a.emplace_back(v, "0 0 0");
  }
  // Rotations take four numbers with the last one 1, unlike the triples above and the single
  // numbers below.
  for (const char* q : {"linearRotation", "angularRotation0", "angularRotation1"}) a.emplace_back(q, "0 0 0 1");
  for (const char* f : {"rotationLimitAngle", "rotationSpringAngle", "rotationSpringK", "rotationSpringS",
                        "rotationTanSpringS", "twistLimitAngle", "twistSpringAngle", "twistSpringK", "twistSpringS"}) {
    a.emplace_back(f, "0");
  }
  a.emplace_back("rotationType", "cone");
  return {"TEMPLATECONSTRAINTPROPS", id, std::move(a)};
}

std::string write(const std::vector<Template>& templates) {
  std::string out = "<?xml version=\"1.0\"?>\n<PHYSICS>\n";
  for (const Template& t : templates) {
    out += "  <" + t.element + " id=\"" + t.id + "\"";
    // Attributes follow in stored order, so the same calls give the same text.
    for (const auto& [name, value] : t.attributes) out += " " + name + "=\"" + value + "\"";
    out += "/>\n";
  }
  out += "</PHYSICS>\n";
  return out;
}

}  // namespace quor_fixtures::physparams
