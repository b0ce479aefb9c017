#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// Node families of display packages: scene cameras, text layouts and user data, cube maps,
// animation channels and key blocks, time ranges, front-end events, and font metrics. Ids
// given to the helpers are written with a leading "#" where the package holds a reference.
namespace quor_fixtures::osd {

using pssg::Element;

// A four-byte attribute holding a signed integer, or the bits of a float.
pssg::Attribute integer(std::string name, std::int32_t value);
pssg::Attribute real(std::string name, float value);

Element user_data(std::string_view object);  // "object" written as given
Element camera_node(std::string_view id, float fov, float near, float far, const pssg::Matrix& transform = pssg::identity);
Element text_layout(std::string_view id, std::string_view font, float height, std::uint32_t v_align = 0,
                    std::uint32_t letter_case = 0, std::uint32_t h_align = 1);
Element bounding_box(const std::array<float, 6>& bounds);

// "CUBEMAPTEXTURE" with one image block per (typename, face bytes).
Element cubemap(std::string_view id, std::uint32_t width, const std::vector<std::pair<std::string, std::size_t>>& faces,
                std::string_view format = "dxt1", std::optional<std::uint32_t> height = std::nullopt);
// The six faces of a cube map of the given width, in the package's names.
std::vector<std::pair<std::string, std::size_t>> all_faces(std::uint32_t width);

// Animation key blocks and channels.
Element key_block(std::string_view id, std::uint32_t key_count, const std::vector<float>& words);
Element curve_channel(std::string element, std::string_view id, std::string_view time_block, std::string_view value_block);
Element group_channel(std::string_view id, const std::vector<std::string>& children);
Element channel_ref(std::string_view semantic, std::string_view target, std::string_view channel);  // channel as written
Element animation(std::string_view id, std::optional<std::string> object, std::vector<Element> refs);
Element time_ranges(std::string_view id, const std::vector<std::tuple<std::string, float, float>>& ranges);
// A translation through `points` at the key `times`, appended to `into`: the key times "{id}_t",
// then for each axis a key block "{id}_v{axis}" (flat tangents at each key) with its Bezier
// channel "{id}_c{axis}", then the group channel `id` of the three.
void translation_track(std::vector<Element>& into, const std::string& id, const std::vector<float>& times,
                       const std::vector<std::array<float, 3>>& points);

// A rectangle of `pssg::rectangle` with normals facing +z, which the front-end materials need.
pssg::MeshDescription lit_rectangle(std::string id, float left, float bottom, float right, float top);

// Front-end data and events; empty texts and absent numbers leave the attribute out.
Element fe_anim_data(std::string_view id, std::string_view first_child, std::optional<float> default_frame = std::nullopt);
struct EventDescription {
  std::string id{};
  std::string nickname{};
  std::string first_child{};
  std::string next_event{};
  std::optional<float> duration{};
  std::optional<float> ease_in{};
  std::optional<float> ease_out{};
};
Element fe_event(const EventDescription& description);
Element fe_step(std::string element, std::string_view id, std::string_view next_event, std::optional<float> frame);
Element fe_trigger(std::string_view id, std::string_view nickname, std::string_view next_event);

// Font metrics; the values are written as integers, the form the packages use.
Element font_metrics(std::int32_t scale, std::int32_t ascender, std::int32_t descender);
Element glyph_metrics(std::int32_t code, std::int32_t advance, std::int32_t h_bearing, std::int32_t v_bearing,
                      std::optional<std::string> kerning = std::nullopt);
Element glyph_kern(std::string_view id, const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs);

}  // namespace quor_fixtures::osd
