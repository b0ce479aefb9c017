#pragma once

#include <cstdint>
#include <string_view>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_engine {
class App;
}

// The display composite: a user-interface material that lays a finished display image, as it
// is, under the rest of the interface (the interface's own alpha blending puts it over what
// lies below).
namespace quor_app::osd_scene::display {

inline constexpr std::string_view shader_label = "quor_osd_display.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'4f53'4402ULL;

// The display material of one image.
struct OsdDisplay {
  quor_engine::assets::Handle<quor_engine::image::Image> image;
  // The node that draws it.
  quor_engine::ui::node::MaterialNode node() const;
};

std::string_view fragment_text() noexcept;

// Registers the display's shader with the renderer, once however often it is called (the display
// scene and the front-end scenes each call it); nothing without a renderer. Returns whether this
// call added it.
bool display_plugin(quor_engine::App& app);

}  // namespace quor_app::osd_scene::display
