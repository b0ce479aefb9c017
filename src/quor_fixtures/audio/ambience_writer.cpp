/*
 * Turns ambience presets and auto-plays into a binary XML element tree for a writer to encode. The
 * presets are gathered under one list element, present even when empty, and the auto-plays follow
 * it directly under the root in the order given.
 */
#include "quor_fixtures/audio/ambience_writer.hpp"

namespace quor_fixtures::ambience {

binxml::Element document(const std::vector<Preset>& presets, const std::vector<AutoPlay>& autoplays) {
  binxml::Element root{"AutoPlayBanks", {}, std::nullopt, {}};
  binxml::Element preset_list{"Presets", {}, std::nullopt, {}};
  for (const Preset& p : presets) {
    Attributes attributes{{"name", p.name}};
    attributes.insert(attributes.end(), p.values.begin(), p.values.end());
    preset_list.children.push_back({"Preset", std::move(attributes), std::nullopt, {}});
  }
  root.children.push_back(std::move(preset_list));
  for (const AutoPlay& a : autoplays) {
    binxml::Element element{"AutoPlay", a.attributes, std::nullopt, {}};
    for (const Sample& s : a.samples) {
      Attributes attributes{{"name", s.name}};
      // Absence is expressed by leaving the attribute out, not by writing an empty value.
      if (!s.preset.empty()) attributes.emplace_back("preset", s.preset);
      element.children.push_back({"Sample", std::move(attributes), std::nullopt, {}});
    }
    root.children.push_back(std::move(element));
  }
  return root;
}

}  // namespace quor_fixtures::ambience
