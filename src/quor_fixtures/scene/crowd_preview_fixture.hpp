#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_fixtures/scene/crowd_placements_writer.hpp"

// The crowd of route "tracks/usa/detroit/route_8" as the crowd preview's legacy modes expect it:
// 6854 bodies, of which 2334 sit in "m_gr" and 2333 in "f_gr" (the 2187 others in "m_st", which
// no instance set names); rows 1907 and 1902 of "m_gr" in cells 88 and 89, row 1941 of "f_gr"
// (preview row 4275) in cell 89. The definitions, the dataset, the billboard atlas and the near
// actor with its clip bank go with it. Tests change the description before writing it.
namespace quor_fixtures::crowd_preview {

struct Detroit {
  crowd_defs::Document definitions;
  crowd_defs::Dataset dataset;
  crowd_placements::File placements;
  std::string diffuse_format = "dxt5";
  std::string tint_format = "dxt1";
  // The selected-source road's files too: "anims/crowd_hla.xml" choosing clip "f_gs_s1_ex_03",
  // the dataset's "hla" resource ("anims/crowd_anims.pssg") and the near actor's shader binding
  // its two textures.
  bool selected_source = false;
};

inline constexpr const char* detroit_route = "tracks/usa/detroit/route_8";

Detroit detroit();

// The crowd of one kind's definition: a sitting card at `u0`..`u1` of the atlas, three tint
// colours and its skin.
crowd_defs::CrowdDef crowd_def(const std::string& name, const std::string& skin, const std::string& skin_variant,
                               float u0, float u1);

// A 16 x 16 billboard atlas package: shader instance "billboard_shader" binding "TDiffuseAlphaMap"
// to "cr_US_billboard_d.tga" (a light grey, its top block row clear in DXT5) and "TTintMap" to
// "cr_US_billboard_m.tga" (the first tint colour on the left half, the second on the right, a band
// of the third across the middle), in the formats given ("dxt1" or "dxt5").
std::vector<std::uint8_t> billboard_atlas(const std::string& diffuse_format, const std::string& tint_format);

// Writes the route's files, "anims/crowdDefs.xml", "crowd/cr_us_billboard.pssg" and the near actor
// ("anims/cr_female_usa.pssg", "anims/crowd_anims.pssg") under `root`.
void write(const Detroit& detroit, const std::filesystem::path& root);

}  // namespace quor_fixtures::crowd_preview
