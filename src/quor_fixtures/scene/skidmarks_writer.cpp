/*
 * Builds the profile tree, one childless element per surface in the order given, and returns it as
 * text behind an XML declaration; without surfaces the root stands alone.
 */
#include "quor_fixtures/scene/skidmarks_writer.hpp"

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"

namespace quor_fixtures::skidmarks {

std::string write(const Pairs& root, const std::vector<Pairs>& surfaces) {
  binxml::Element tree{"SKIDMARKS", root, std::nullopt, {}};
  for (const Pairs& s : surfaces) tree.children.push_back({"SURFACE", s, std::nullopt, {}});
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml::write(tree);
}

}  // namespace quor_fixtures::skidmarks
