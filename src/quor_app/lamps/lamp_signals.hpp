#pragma once

#include <optional>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

// The lamp signals' prepared atlas and its uploaded form.
namespace quor_app::lamp_signals {

// Prepared before the application exists when lamp signals are on.
struct Prepared {
  std::optional<quor_engine::image::Image> atlas;
};

// The signal atlas in the image store; empty when no signals were prepared.
struct Atlas {
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> image;
};

inline Atlas upload(quor_engine::assets::Assets<quor_engine::image::Image>& images, const Prepared* prepared) {
  Atlas atlas;
  if (prepared != nullptr && prepared->atlas) atlas.image = images.add(*prepared->atlas);
  return atlas;
}

}  // namespace quor_app::lamp_signals
