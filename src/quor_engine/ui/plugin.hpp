#pragma once

namespace quor_engine {
struct Plugin;
}

// The UI as a plug-in, "ui": the font store with the default font, the glyph atlas, and the
// systems: pointer interaction in the first stage, then layout and text placement after
// transform propagation in the post-update stage. Drawing is `ui::render`'s, added with the
// renderer.
namespace quor_engine::ui {

Plugin plugin();

}  // namespace quor_engine::ui
