/*
 * Builds an app that renders without a window, fills its world with test scenes and judges the
 * images that come back. `offscreen_app` comes first and runs one frame; the other helpers then
 * add assets and entities to the main world, where later updates pick them up. `screenshot` drives
 * the app until an image arrives. `pixel_of` says where to look in that image, `texel` and
 * `half_texel` read it, and `check_golden` compares it with a stored PNG.
 */
#include "quor_engine/render/testing/render_harness.hpp"

#include "quor_base/result.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "quor_base/file.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::render::testing {

using quor_engine::image::Image;

std::expected<std::unique_ptr<App>, std::string> offscreen_app(app::Creation creation, bool synchronous,
                                                             const std::function<void(App&)>& setup) {
  // Limits the threads of Mesa's software rasteriser. The last argument, 0, leaves a value already
  // set in the environment alone. It has to be set before the driver starts, so it comes first.
  setenv("LP_NUM_THREADS", "2", 0);
  auto made = std::make_unique<App>();
  made->world().insert_resource(RenderSettings{true, synchronous});
  run_config::offline_render(*made);
  const gpu::testing::MessageSink sink;
  creation.validation = true;
  creation.on_validation_message = sink.callback();
  made->add_plugin(app::plugin(std::move(creation)));
  // Runs after the plug-in is added but before the first update, so whatever `setup` registers is
  // there for the first frame.
  if (setup) setup(*made);
  made->update();
  // The recorded device failure is looked at first because it carries a reason; the check after it
  // can only say that the renderer is absent.
  if (const auto* failure = made->world().resource<app::DeviceFailure>()) return std::unexpected(failure->reason);
  if (app::render_app(*made) == nullptr) return std::unexpected(std::string("the renderer was not added"));
  sink.arm();
  return made;
}

// Dereferences without a check, so the app must have a renderer. `offscreen_app` returns an error
// instead of an app when it has none.
app::RenderApp& render(App& app) { return *app::render_app(app); }

assets::Handle<Image> add_image(App& app, Image image) {
  return app.world().insert_resource_if_absent<assets::Assets<Image>>().add(std::move(image));
}

// Sets only the size, format and target flag; the pixel data keeps its default, as the contents
// come from rendering.
Image target_image(std::uint32_t width, std::uint32_t height, quor_engine::image::TextureFormat format) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.render_target = true;
  return image;
}

// Gives the camera no transform or projection, which is enough for nodes that just fill the
// target. `spawn_scene_camera` adds both.
ecs::Entity spawn_camera(App& app, assets::Handle<Image> target, std::array<float, 4> clear, std::int32_t order) {
  camera::Camera camera;
  camera.order = order;
  return app.world().spawn_with(camera, view::RenderTarget{view::ImageTarget{target}}, view::ClearColour{clear});
}

graph::Run blit(assets::Handle<Image> source) {
  // The handle is captured by value because the node runs in later frames, long after `blit` has
  // returned.
  return [source](graph::Context& c) -> std::expected<void, std::string> {
    auto* cache = c.world.resource_mut<pipeline::Cache>();
    const auto* images = c.world.resource<image::GpuImages>();
    if (cache == nullptr || images == nullptr) return std::unexpected(std::string("Resource does not exist"));
    const std::vector<gpu::BindingLayout> entries{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                  {1, gpu::BindingKind::sampler, gpu::stage::fragment}};
    pipeline::Descriptor descriptor;
    descriptor.label = "blit";
    descriptor.layouts = {entries};
    descriptor.fragment = pipeline::ShaderStage{shader::Fixed::blit_fragment, {}};
    descriptor.targets = {gpu::ColourTarget{c.target.format, std::nullopt, 0xf}};
    const pipeline::Id id = cache->queue(descriptor);
    const gpu::Pipeline* made = cache->get(id);
    const image::GpuImage* gpu = images->get(source);
    // The pipeline may still be compiling or the image not yet uploaded. Returning success without
    // drawing lets the frame go on, and the node tries again when it next runs; this is one reason
    // `screenshot` warms up first.
    if (made == nullptr || gpu == nullptr) return {};
    QUOR_TRY(auto layout, c.device.bind_group_layout(entries));
    QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, gpu->view}, {1, gpu->sampler}}));
    c.encoder.use_bind_group(group);
    gpu::RenderPassDesc desc;
    desc.label = "blit";
    desc.colour.push_back(gpu::ColourAttachment{c.target.view, gpu::LoadOp::load, {}, true, std::nullopt});
    gpu::RenderPass pass = c.encoder.begin_pass(desc);
    pass.set_pipeline(*made);
    pass.set_bind_group(0, group);
    pass.draw(3);
    return {};
  };
}

// Asks `done` before each update and once more after the last, so a condition met in the final
// frame counts. With `frames` at 0 it still asks once.
bool run_until(App& app, const std::function<bool()>& done, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (done()) return true;
    app.update();
  }
  return done();
}

std::optional<Image> screenshot(App& app, assets::Handle<Image> target, int warm_up) {
  for (int i = 0; i < warm_up; ++i) app.update();
  // Shared with the observer, which stays in the world after this function returns. Should the
  // capture arrive after the frame limit, it still writes to live memory.
  auto shot = std::make_shared<std::optional<Image>>();
  const ecs::Entity request = app.world().spawn_with(capture::Screenshot{view::ImageTarget{target}});
  app.world().observe<capture::ScreenshotCaptured>(request, [shot](ecs::World&, ecs::Entity, const capture::ScreenshotCaptured& s) {
    *shot = s.image;
  });
  run_until(app, [&] { return shot->has_value(); });
  return *shot;
}

assets::Handle<mesh::Mesh> add_mesh(App& app, mesh::Mesh mesh) {
  return app.world().insert_resource_if_absent<assets::Assets<mesh::Mesh>>().add(std::move(mesh));
}

assets::Handle<material::StandardMaterial> add_material(App& app, material::StandardMaterial material) {
  return app.world().insert_resource_if_absent<assets::Assets<material::StandardMaterial>>().add(std::move(material));
}

ecs::Entity spawn_drawn(App& app, assets::Handle<mesh::Mesh> mesh, assets::Handle<material::StandardMaterial> material,
                        const math::Affine& world_from_local) {
  return app.world().spawn_with(mesh::Mesh3d{mesh}, material::MeshMaterial3d{material},
                                transform::GlobalTransform{world_from_local});
}

void spawn_cube_walls(App& app, math::Vec3 centre) {
  for (std::size_t w = 0; w < cube_wall_directions.size(); ++w) {
    material::StandardMaterial m;
    // Unlit and drawn from both sides, so a wall shows its exact base colour whatever the lights
    // or the way it faces.
    m.unlit = true;
    m.cull = std::nullopt;
    m.base_colour = {cube_wall_colours[w][0], cube_wall_colours[w][1], cube_wall_colours[w][2], 1.0f};
    const math::Vec3 d = cube_wall_directions[w];
    const math::Vec3 at = centre + d * 5.0f;
    // The up vector must not be parallel to the viewing direction, or the orientation is
    // undefined. The walls along +Y and -Y therefore use +Z, the others +Y.
    const math::Vec3 up = std::abs(d.y) > 0.5f ? math::Vec3{0, 0, 1} : math::Vec3{0, 1, 0};
    const auto placed = transform::Transform::from_translation(at).looking_at(at + d, up);
    spawn_drawn(app, add_mesh(app, mesh::quad(8.0f, 8.0f)), add_material(app, m), placed.affine());
  }
}

// The up vector is fixed at +Y, so `eye` and `at` must differ and must not lie straight above one
// another.
ecs::Entity spawn_scene_camera(App& app, assets::Handle<Image> target, std::array<float, 4> clear, math::Vec3 eye, math::Vec3 at,
                               view::Projection projection) {
  const ecs::Entity camera = spawn_camera(app, target, clear);
  const transform::Transform placed = transform::Transform::from_translation(eye).looking_at(at, math::Vec3{0, 1, 0});
  app.world().insert(camera, transform::GlobalTransform{placed.affine()});
  app.world().insert(camera, projection);
  return camera;
}

ecs::Entity spawn_front_camera(App& app, assets::Handle<Image> target, float height) {
  return spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 0, 5}, {0, 0, 0}, view::Projection{view::Orthographic{height, 0.0f, 100.0f}});
}

// Needs a frame to have run since the camera was spawned; without a computed view it returns (-1,
// -1). Clip space -1..1 is mapped to 0..size with no flip in y, so clip y = -1 is row 0. A point
// at clip x = 0 in a target 64 wide falls in column 32. Nothing is clamped, so a point out of view
// gives a pixel outside the target.
std::pair<int, int> pixel_of(App& app, ecs::Entity camera, math::Vec3 point) {
  const auto* v = app.world().get<view::CameraView>(camera);
  if (v == nullptr) return {-1, -1};
  const math::Vec4 clip = v->clip_from_world * math::Vec4{point.x, point.y, point.z, 1.0f};
  const float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(v->target_width);
  const float y = (clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(v->target_height);
  return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

std::array<std::uint8_t, 4> texel(const Image& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  // For a negative coordinate `at` has wrapped round, so it is used only after this check. The
  // (-1, -1) that `pixel_of` may return thus reads as all zeros.
  if (x < 0 || y < 0 || at + 3 >= image.data.size()) return {0, 0, 0, 0};
  return {image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]};
}

// Moves the exponent from the float bias of 127 to the half bias of 15, cuts the mantissa from 23
// bits to 10 and rounds on the bits cut off. 1.0 has exponent 15 and mantissa 0, which gives
// 0x3c00.
std::uint16_t half_bits(float value) {
  std::uint32_t f = 0;
  std::memcpy(&f, &value, 4);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const std::int32_t exponent = static_cast<std::int32_t>((f >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = f & 0x7fffffu;
  // Too large for a half, so it becomes infinity: 65536 is 2^16, and 16 + 15 = 31.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (exponent <= 0) {
    // Less than half the smallest subnormal, 2^-24, so it rounds to a signed zero. This also keeps
    // the shift below at 24 or less.
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    // Subnormal halves have no implied leading one, so the float's own is written out before
    // shifting. 2^-15 gives exponent 0 and shift 14, and 0x800000 >> 14 is 512, that is 512 *
    // 2^-24.
    mantissa |= 0x800000u;
    const int shift = 14 - exponent;
    std::uint32_t h = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1fffu;
  // A carry out of the mantissa runs into the exponent, which is the right next value. 65520 is a
  // tie on the odd 0x7bff, so it rounds up to 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

float half_value(std::uint16_t bits) {
  const std::uint32_t sign = (bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1f;
  const std::uint32_t mantissa = bits & 0x3ffu;
  float magnitude = 0.0f;
  if (exponent == 0) {
    // Subnormals and zero count in steps of 2^-24, with no implied leading one.
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  } else {
    // The 25 is the bias of 15 plus the 10 mantissa bits, as the mantissa is taken as a whole
    // number. For 0x3c00 that is 1024 * 2^-10 = 1.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  return sign != 0 ? -magnitude : magnitude;
}

// Reads 8 bytes per pixel, four halves with the low byte first. There is no range check, so the
// pixel must lie inside the image.
std::array<float, 4> half_texel(const Image& image, int x, int y) {
  std::array<float, 4> out{};
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 8;
  for (std::size_t c = 0; c < 4; ++c) {
    out[c] = half_value(static_cast<std::uint16_t>(image.data[at + c * 2] | (image.data[at + c * 2 + 1] << 8)));
  }
  return out;
}

std::uint8_t srgb_code(float linear) {
  // Clamping first keeps the result within a byte: 2.0 gives 255, while 0.5 gives 188.
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

std::string check_golden(const std::string& name, const Image& image) {
#ifdef QUOR_RENDER_GOLDEN_DIR
  const std::filesystem::path dir = QUOR_RENDER_GOLDEN_DIR;
#else
  const std::filesystem::path dir = "testdata";
#endif
  const auto path = dir / (name + ".png");
  const char* update = std::getenv("QUOR_UPDATE_GOLDEN");
  const bool updating = update != nullptr && std::string_view(update) == "1" && !gpu::testing::in_ci();
  std::optional<capture::Png> golden;
  // A file that can't be read counts as no golden and is dealt with further down, since an update
  // may be about to create it. One that is read but can't be decoded ends the check at once, even
  // when updating.
  if (auto bytes = quor_base::file::read(path, 64u << 20)) {
    auto decoded = capture::decode_png(*bytes);
    if (!decoded) return "golden " + path.string() + ": " + decoded.error();
    golden = std::move(*decoded);
  }
  std::size_t over_small = 0;
  int worst = 0;
  std::vector<std::uint8_t> diff;
  const bool same_size = golden && golden->width == image.width && golden->height == image.height;
  if (same_size) {
    diff.assign(image.data.size(), 0);
    for (std::size_t p = 0; p + 3 < image.data.size(); p += 4) {
      int pixel = 0;
      for (int ch = 0; ch < 4; ++ch) pixel = std::max(pixel, std::abs(int(image.data[p + ch]) - int(golden->rgba[p + ch])));
      if (pixel > 2) ++over_small;
      worst = std::max(worst, pixel);
      // Differences are made 16 times brighter to be visible: 3 shows as 48, and 16 or more as
      // full white.
      const auto shade = static_cast<std::uint8_t>(std::min(255, pixel * 16));
      diff[p] = shade;
      diff[p + 1] = shade;
      diff[p + 2] = shade;
      diff[p + 3] = 255;
    }
  }
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // Comes after the comparison because the diff has to be taken against the old golden, already in
  // memory, before the file is overwritten. An update reports a match however large the difference
  // was.
  if (updating) {
    std::filesystem::create_directories(dir);
    if (auto saved = capture::save_png(path, image); !saved) return saved.error();
    if (same_size) {
      Image d = image;
      d.data = diff;
      (void)capture::save_png(dir / (name + ".diff.png"), d);
    }
    return {};
  }
  // These two checks must stay in this order and ahead of the limits: the second reads the
  // golden's size, and the counts below mean something only if the pixels were compared.
  if (!golden) return "no golden " + path.string() + " (QUOR_UPDATE_GOLDEN=1 writes it)";
  if (!same_size) return fmt::format("golden {} is {}x{}, the image {}x{}", path.string(), golden->width, golden->height, image.width, image.height);
  // Whole-number form of the 0.1 % limit. A 64 x 64 image has 4096 pixels: 4 over the small limit
  // give 4000 and pass, 5 give 5000 and fail.
  if (worst > 16 || over_small * 1000 > pixels) {
    return fmt::format("{} of {} pixels differ by more than 2/255, the worst by {}/255", over_small, pixels, worst);
  }
  return {};
}

}  // namespace quor_engine::render::testing
