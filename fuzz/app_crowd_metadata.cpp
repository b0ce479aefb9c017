/*
 * Reads arbitrary binary XML as crowd definitions, prepares a fixed crowd of four placement groups
 * against them and selects a clip for every template that results. The seed document, the group
 * names, the dataset pairs and the animation library are tied together by matching names, so a
 * rename in one of them has to be carried through the others to keep the seed useful. Since the
 * definitions can be anything, the checks compare results with each other, with the document and
 * with the fixed crowd rather than with expected clips.
 */
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_app/crowd/crowd_population.hpp"
#include "quor_app/crowd/crowd_selected_clip.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"
#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "seeds.hpp"

namespace {

namespace cd = quor_fixtures::crowd_defs;
namespace cp = quor_app::crowd_population;
namespace cs = quor_tools::crowd_selection;
namespace hla = quor_fixtures::crowd_animation;
using F = cd::Fields;

// The seed holds two chains of names. Instance set "m_gr" lists "maleSit", which the "grandstand"
// group ties to "crowdMale" in set "usa", with the selector "fan". Instance set "f_gr" leads
// through "femaleSit" to "crowdFemale" in set "generic", with no selector and no mesh tag of its
// own.
std::vector<std::vector<std::uint8_t>> seeds() {
  cd::TextureVariant variant;
  variant.fields = F{{"name", "maleVariant0"}};
  variant.billboard = std::vector<F>{F{{"name", "sit"}, {"u0", "0"}}};
  variant.colour_sets.push_back({F{{"name", "set0"}}, {F{{"red", "1"}}, F{{"green", "0"}}, F{{"blue", "0"}}}});
  variant.skins.push_back(F{{"meshTag", "cr_male_usa"}});
  cd::CrowdDef male{F{{"name", "crowdMale"}}, {F{{"name", "sit"}}}, {F{{"meshTag", "cr_male_usa"}}}, {variant}};
  cd::CrowdDef female{F{{"name", "crowdFemale"}}, {F{{"name", "sit"}}}, {}, {variant}};
  cd::Document doc;
  doc.sets = {{F{{"name", "usa"}}, {male}}, {F{{"name", "generic"}}, {female}}};
  doc.groups = {{F{{"name", "grandstand"}},
                 {F{{"name", "maleSit"}, {"crowdDef", "crowdMale"}, {"stance", "sit"}, {"animSelector", "fan"}},
                  F{{"name", "femaleSit"}, {"crowdDef", "crowdFemale"}, {"stance", "sit"}}}}};
  doc.instance_sets = {{F{{"name", "m_gr"}}, {F{{"name", "maleSit"}}}}, {F{{"name", "f_gr"}}, {F{{"name", "femaleSit"}}}}};
  doc.selectors = {F{{"name", "fan"}, {"type", "male walker"}, {"gender", "M"}, {"animSet", "2"}, {"prop", "flag_sm"}}};
  return {cd::write(doc)};
}

// Parsed on the first call and kept for the life of the process, so later inputs reuse it. Both
// results are dereferenced unchecked, which relies on the document built here being accepted: an
// edit that makes it invalid breaks the target itself, whatever the input.
const cs::Library& library() {
  static const cs::Library parsed = [] {
    const auto bytes = quor_fixtures::binxml::write(hla::document(
        {hla::raw("stand", "standing"), hla::raw("walk", "walking")},
        hla::factor("Type", "Spectator",
                    {{"Spectator", {hla::anim("stand")}},
                     {"Male Walker", {hla::random({hla::anim("walk"), hla::anim("stand", "true")})}}})));
    return std::move(*cs::Library::parse(*quor_formats::binxml::read(bytes)));
  }();
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as crowd definitions, prepared for a few placement groups and every resolved
// template selected: no crash; the counters account for every instance, each resolved template
// has a variant and points at elements of the document, and a selection names one raw animation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  using quor_formats::crowd_placements::Group;
  quor_formats::crowd_placements::Crowd crowd;
  // The groups cover both kinds of placement data, a byte block for "walkers" and empty standing
  // lists for the rest. "m_gr" and "f_gr" match the seed's instance sets, while "\xff" is a name
  // that is not valid UTF-8.
  crowd.groups = {Group{"walkers", 5, quor_formats::Bytes{}}, Group{"m_gr", 3, std::vector<quor_formats::crowd_placements::Standing>{}},
                  Group{"f_gr", 2, std::vector<quor_formats::crowd_placements::Standing>{}},
                  Group{"\xff", 7, std::vector<quor_formats::crowd_placements::Standing>{}}};
  const std::vector<cp::DatasetPair> pairs = {{"crowd", "/data/crowd/cards.pssg"},
                                              {"cr_male_usa", "/data/crowd/male.pssg"},
                                              {"hla", "/data/crowd/hla.pssg"}};
  const auto prepared = cp::prepare(crowd, *document, pairs, {"USA", "generic", "grandstand", "crowd"});
  // Preparation can fail, or succeed with nothing prepared; both end the run, and only a real
  // result is checked.
  if (!prepared || !*prepared) return 0;
  const cp::Prepared& p = **prepared;
  if (p.groups.size() != crowd.groups.size()) __builtin_trap();
  // 17 is the sum of the group counts above, 5 + 3 + 2 + 7, so changing a group means changing
  // this number. The sum is taken in 64 bits so that large counters cannot wrap round to 17.
  if (std::uint64_t{p.resolved} + p.unresolved + p.moving != 17) __builtin_trap();
  for (const cp::PreparedGroup& group : p.groups) {
    // Checked both ways: a failed group without an error traps, and so does an error on a group
    // with another outcome.
    if ((group.outcome == cp::PreparedGroup::Outcome::failed) != group.error.has_value()) __builtin_trap();
    for (const cp::Template& t : group.templates) {
      // Both indices are positions in the document's flat element list, so they are bounded by its
      // element count and not by the number of sets or definitions.
      if (t.variants.empty() || t.set_index >= document->elements.size() ||
          t.crowd_def_index >= document->elements.size() || !(t.resource == p.context.selected)) {
        __builtin_trap();
      }
      for (const bool performance : {false, true}) {
        // The counter restarts for each selection and stands in for a random source: with two
        // choices the picks run 0, 1, 0, 1. The same input therefore repeats the same selection,
        // which a crash needs to be reproducible.
        std::size_t calls = 0;
        const auto selected = quor_app::crowd_selected_clip::select_template(p, t, library(), performance, 4,
                                                                            [&](std::size_t count) {
                                                                              // An empty choice must never reach the picker, as
                                                                              // the modulo below would then divide by zero.
                                                                              if (count == 0) __builtin_trap();
                                                                              return calls++ % count;
                                                                            });
        // An error and a success without a clip are both allowed; only a named clip is checked
        // against the library's raw list.
        if (selected && *selected && (*selected)->raw_index >= library().raw().size()) __builtin_trap();
      }
    }
  }
  return 0;
}
