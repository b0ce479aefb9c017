#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/crowd/crowd_pose.hpp"
#include "quor_app/crowd/crowd_population.hpp"
#include "quor_tools/crowd/crowd_selection.hpp"

namespace quor_formats::pssg {
class Tree;
}

// The selected-source road of the crowd preview: which source animation one crowd template
// plays, chosen through the crowd animation selection library, and one explicitly named clip of
// the dataset's "hla" package bound to pose channels at one bank coordinate. Failures are the
// fixed messages the preview reports when it gives up the actor.
namespace quor_app::crowd_selected_clip {

// The interpreted fields of a selector query, in query order, each with the animSelector
// attribute it comes from and its table (the first entry is the default).
struct InterpretedField {
  std::string_view query;
  std::string_view attribute;
  std::span<const std::string_view> table;
};
std::span<const InterpretedField> interpreted_fields();
// "Player Performance" values, indexed 0 to 15.
std::span<const std::string_view> performances();

// The library's choice for a template: its selection, the one raw animation it names and the
// dataset's "hla" resource, where the clips are.
struct Selected {
  quor_tools::crowd_selection::Selection selection;
  std::size_t raw_index = 0;
  quor_tools::crowd_selection::RawAnimation raw;
  crowd_population::ResourceRef hla;
};

// The query the template's animSelector gives, with "Player Performance" appended when asked
// for and the index is below 16.
[[nodiscard]] Result<std::vector<quor_tools::crowd_selection::Input>> query(const crowd_population::Prepared& prepared,
                                                                           const crowd_population::Template& chosen,
                                                                           bool performance,
                                                                           std::uint32_t performance_index);

// Nothing when the library selects nothing. `chooser` goes to the library unchanged.
[[nodiscard]] Result<std::optional<Selected>> select_template(const crowd_population::Prepared& prepared,
                                                              const crowd_population::Template& chosen,
                                                              const quor_tools::crowd_selection::Library& library,
                                                              bool performance, std::uint32_t performance_index,
                                                              const quor_tools::crowd_selection::Chooser& chooser);

// What an actor's pose source was bound to: the skin node and the skin source of it.
struct Binding {
  std::string skin;
  std::string modifier;

  bool operator==(const Binding&) const = default;
};

struct ClipRequest {
  std::string clip;  // the NeAnimClip's "id"
  Binding expected;
  float bank = 0.0f;
  bool mirrored = false;
};

inline constexpr std::size_t max_clip_packets = 64;

// The channels of every packet of the clip, in packet and channel order, each sampled at the
// bank coordinate.
[[nodiscard]] Result<std::vector<crowd_pose::PoseChannel>> pose_bound_clip(const Binding& actor,
                                                                          const quor_formats::pssg::Tree& tree,
                                                                          const ClipRequest& request);

// The library error as its structure dump: "Schema(\"wrong root\")", "AmbiguousRawName".
std::string selection_debug(const quor_tools::crowd_selection::Error& error);

}  // namespace quor_app::crowd_selected_clip
