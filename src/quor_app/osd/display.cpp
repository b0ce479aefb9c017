/*
 * Supplies the shader that copies a finished image to the screen and the interface node that draws
 * with it. Node and registration meet only through the fixed shader id, so the plugin has to run
 * before such a node can be drawn.
 */
#include "quor_app/osd/display.hpp"

#include <string>

#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::osd_scene::display {

namespace {

// Colour and alpha pass through unchanged.
constexpr const char fragment_source[] = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 out_colour;
layout(set = 0, binding = 0) uniform texture2D display_image;
layout(set = 0, binding = 1) uniform sampler display_sampler;
void main() {
  out_colour = texture(sampler2D(display_image, display_sampler), uv);
}
)";

}  // namespace

quor_engine::ui::node::MaterialNode OsdDisplay::node() const {
  quor_engine::ui::node::MaterialNode out;
  out.shader = fragment_shader;
  out.image = image;
  return out;
}

std::string_view fragment_text() noexcept { return fragment_source; }

// False means either no renderer or a shader already present.
bool display_plugin(quor_engine::App& app) {
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return false;
  auto& shaders = render->world().insert_resource_if_absent<quor_engine::render::shader::Shaders>();
  // The id is the test for a repeat call, so the registered text is never replaced.
  if (shaders.get(fragment_shader) != nullptr) return false;
  shaders.insert(fragment_shader,
                 {std::string(shader_label), quor_engine::render::shader::Stage::fragment, std::string(fragment_source)});
  return true;
}

}  // namespace quor_app::osd_scene::display
