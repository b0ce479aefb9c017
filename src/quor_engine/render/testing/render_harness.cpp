#include "quor_engine/render/testing/render_harness.hpp"

#include "quor_base/result.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/image.hpp"
#include "quor_engine/render/pipeline.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_engine::render::testing {

using quor_engine::image::Image;

std::expected<std::unique_ptr<App>, std::string> offscreen_app(app::Creation creation, bool synchronous) {
  setenv("LP_NUM_THREADS", "2", 0);
  auto made = std::make_unique<App>();
  made->world().insert_resource(RenderSettings{true, synchronous});
  run_config::offline_render(*made);
  const gpu::testing::MessageSink sink;
  creation.validation = true;
  creation.on_validation_message = sink.callback();
  made->add_plugin(app::plugin(std::move(creation)));
  made->update();
  if (const auto* failure = made->world().resource<app::DeviceFailure>()) return std::unexpected(failure->reason);
  if (app::render_app(*made) == nullptr) return std::unexpected(std::string("the renderer was not added"));
  sink.arm();
  return made;
}

app::RenderApp& render(App& app) { return *app::render_app(app); }

assets::Handle<Image> add_image(App& app, Image image) {
  return app.world().insert_resource_if_absent<assets::Assets<Image>>().add(std::move(image));
}

Image target_image(std::uint32_t width, std::uint32_t height, quor_engine::image::TextureFormat format) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.render_target = true;
  return image;
}

ecs::Entity spawn_camera(App& app, assets::Handle<Image> target, std::array<float, 4> clear, std::int32_t order) {
  camera::Camera camera;
  camera.order = order;
  return app.world().spawn_with(camera, view::RenderTarget{view::ImageTarget{target}}, view::ClearColour{clear});
}

graph::Run blit(assets::Handle<Image> source) {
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

bool run_until(App& app, const std::function<bool()>& done, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (done()) return true;
    app.update();
  }
  return done();
}

}  // namespace quor_engine::render::testing
