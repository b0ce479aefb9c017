/*
 * Carries capture requests from the main world to the GPU and brings their bytes back. Extraction
 * moves new request components into pending lists in the render world; the graph node and
 * copy_readbacks then record copies into the frame's encoder. When that frame has finished, a
 * callback posts the bytes to a queue held by both worlds, and a main-world system removes the
 * request component and triggers the event. Since the component stays on its entity during those
 * frames, InFlight remembers which entities have been taken, so one request is not copied twice.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/capture.hpp"

#include <cstring>
#include <memory>
#include <set>
#include <variant>

#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"

namespace quor_engine::render::capture {

using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

void Readbacks::read_buffer(ecs::Entity main, gpu::Buffer buffer, std::uint64_t offset, std::uint64_t size) {
  buffers.push_back({main, std::move(buffer), offset, size});
}

void Readbacks::read_image(ecs::Entity main, gpu::Image image, std::uint32_t layer, std::uint32_t mip) {
  images.push_back({main, std::move(image), layer, mip});
}

std::expected<void, std::string> save_png(const std::filesystem::path& path, const Image& image) {
  // The bytes go to encode_png as they are, four per texel and without colour conversion, so both
  // RGBA8 formats are written alike and an Rgba16Float screenshot gets an error.
  if (image.format != TextureFormat::Rgba8UnormSrgb && image.format != TextureFormat::Rgba8Unorm) {
    return std::unexpected(std::string("only RGBA8 screenshots are saved as PNG"));
  }
  QUOR_TRY(auto bytes, encode_png(image.width, image.height, image.data));
  return quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::function<void(ecs::World&, ecs::Entity, const ScreenshotCaptured&)> save_to_disk(std::filesystem::path path) {
  return [path = std::move(path)](ecs::World&, ecs::Entity, const ScreenshotCaptured& shot) {
    if (auto saved = save_png(path, shot.image); !saved) {
      quor_base::trace::error_line("quor-engine: screenshot not saved: " + saved.error());
    }
  };
}

namespace {

struct Delivery {
  ecs::Entity main;
  std::variant<ScreenshotCaptured, ReadbackComplete> result;
};
// Both worlds hold it: the render side posts finished captures, the main side delivers them.
struct Inbox {
  // Shared, so that copying Inbox into each world and the queue pointer into each callback still
  // leaves one queue, alive as long as a callback needs it.
  std::shared_ptr<app::ToMain<Delivery>> deliveries;
};

// Requests taken from the main world whose results have not been delivered yet.
struct InFlight {
  std::set<ecs::Entity> screenshots;
  std::set<ecs::Entity> readbacks;
};
struct PendingScreenshots {
  std::vector<std::pair<ecs::Entity, view::Target>> requests;
};
struct PendingImageReadbacks {
  std::vector<std::pair<ecs::Entity, Readback>> requests;
};

// BGRA formats map to their RGBA counterparts because as_screenshot reorders the bytes to match.
std::optional<TextureFormat> texture_format(gpu::Format format) {
  switch (format) {
    case gpu::Format::rgba8_srgb:
    case gpu::Format::bgra8_srgb: return TextureFormat::Rgba8UnormSrgb;
    case gpu::Format::rgba8_unorm:
    case gpu::Format::bgra8_unorm: return TextureFormat::Rgba8Unorm;
    case gpu::Format::rgba16_float: return TextureFormat::Rgba16Float;
    default: return std::nullopt;
  }
}

// Copies one level of one layer into a read-back buffer with rows padded to 256 bytes, and, once
// the frame has finished, hands the unpadded bytes to `done`.
std::expected<void, std::string> copy_out(gpu::Device& device, gpu::Encoder& encoder, const gpu::Image& image,
                                          std::uint32_t layer, std::uint32_t mip,
                                          std::function<void(ReadbackComplete)> done) {
  const gpu::ImageDesc& d = image.desc();
  if (layer >= d.layers || mip >= d.mip_levels) return std::unexpected("a read-back outside image " + d.label);
  if (d.samples != 1) return std::unexpected("multisampled image " + d.label + " cannot be read back");
  // A shift can reach 0 on a non-square image, where the shorter side runs out first: 16x4 at mip
  // 3 is 2x0 before the clamp and 2x1 after it.
  const std::uint32_t width = std::max<std::uint32_t>(1, d.width >> mip);
  const std::uint32_t height = std::max<std::uint32_t>(1, d.height >> mip);
  const bool blocks = gpu::is_block_compressed(d.format);
  // Compressed images are copied in 4x4 blocks, and a partly covered block counts as a whole one:
  // height 6 gives (6 + 3) / 4 = 2 block rows.
  const std::uint32_t rows = blocks ? (height + 3) / 4 : height;
  const std::uint32_t row_bytes = (blocks ? (width + 3) / 4 : width) * gpu::texel_block_bytes(d.format);
  // An uncompressed RGBA8 image of 100x50 has rows of 400 bytes, padded to 512, so the buffer
  // takes 25600 bytes and the result 20000.
  const std::uint32_t padded = gpu::padded_row_bytes(row_bytes);
  QUOR_TRY(gpu::Buffer buffer,
           device.create_buffer({"read-back", std::uint64_t{padded} * rows, gpu::buffer_usage::copy_dst, gpu::Memory::readback}));
  encoder.copy_image_to_buffer(image, mip, layer, buffer, 0, padded);
  const gpu::Format format = d.format;
  // The callback runs after this function has returned, so it holds the buffer handle and plain
  // copies of the sizes and format rather than references into the image's description.
  encoder.on_complete([buffer, width, height, rows, row_bytes, padded, format, done = std::move(done)](const gpu::CompletedFrame&) {
    ReadbackComplete result;
    result.width = width;
    result.height = height;
    result.format = format;
    result.bytes.resize(std::size_t{row_bytes} * rows);
    const auto mapped = buffer.mapped();
    // Rows start padded bytes apart in the buffer and row_bytes apart in the result, so they are
    // copied one at a time.
    for (std::uint32_t row = 0; row < rows; ++row) {
      std::memcpy(result.bytes.data() + std::size_t{row} * row_bytes, mapped.data() + std::size_t{row} * padded, row_bytes);
    }
    done(std::move(result));
  });
  return {};
}

ScreenshotCaptured as_screenshot(ReadbackComplete&& back) {
  ScreenshotCaptured shot;
  shot.image.width = back.width;
  shot.image.height = back.height;
  shot.image.format = texture_format(back.format).value_or(TextureFormat::Rgba8UnormSrgb);
  if (back.format == gpu::Format::bgra8_srgb || back.format == gpu::Format::bgra8_unorm) {
    // Swaps blue and red in each texel: 10, 20, 30, 255 becomes 30, 20, 10, 255. Testing i + 3
    // against the size also handles an empty buffer, where size - 3 would wrap.
    for (std::size_t i = 0; i + 3 < back.bytes.size(); i += 4) std::swap(back.bytes[i], back.bytes[i + 2]);
  }
  shot.image.data = std::move(back.bytes);
  return shot;
}

// The graph's capture node: screenshots of this view's target, after the last view on it.
std::expected<void, std::string> capture_node(graph::Context& context) {
  if (!context.last_on_target) return {};
  auto* pending = context.world.resource_mut<PendingScreenshots>();
  const auto* inbox = context.world.resource<Inbox>();
  if (pending == nullptr || inbox == nullptr) return std::unexpected(std::string("Resource does not exist"));
  std::optional<std::string> failure;
  // Requests for other targets stay for the views that draw on them. One whose copy fails is
  // dropped like a recorded one, so its error is not raised again every frame; the rest are still
  // tried, and the last error is returned.
  std::erase_if(pending->requests, [&](const auto& request) {
    if (!(request.second == context.view.target)) return false;
    const ecs::Entity main = request.first;
    auto copied = copy_out(context.device, context.encoder, context.target.image, 0, 0,
                           [deliveries = inbox->deliveries, main](ReadbackComplete back) {
                             deliveries->post(Delivery{main, as_screenshot(std::move(back))});
                           });
    if (!copied) failure = copied.error();
    return true;
  });
  if (failure) return std::unexpected(*failure);
  return {};
}

void extract_requests(const app::MainWorld& main, InFlight& in_flight, PendingScreenshots& screenshots,
                      PendingImageReadbacks& readbacks) {
  // A request is done once its component is gone (delivery removes it).
  std::erase_if(in_flight.screenshots, [&](ecs::Entity e) { return !main.get().has<Screenshot>(e); });
  std::erase_if(in_flight.readbacks, [&](ecs::Entity e) { return !main.get().has<Readback>(e); });
  main.query<const Screenshot>().for_each([&](ecs::Entity entity, const Screenshot& shot) {
    // insert reports true only when the entity is not in the set yet. An entity queued in one
    // frame is found again in the next with its component still on, and is passed over until that
    // component has gone.
    if (in_flight.screenshots.insert(entity).second) screenshots.requests.emplace_back(entity, shot.target);
  });
  main.query<const Readback>().for_each([&](ecs::Entity entity, const Readback& back) {
    if (in_flight.readbacks.insert(entity).second) readbacks.requests.emplace_back(entity, back);
  });
}

SystemResult copy_readbacks(const app::RenderDevice& device, const app::Frame& frame, const image::GpuImages& images,
                            const Inbox& inbox, PendingImageReadbacks& pending, Readbacks& direct) {
  // With no frame there is no encoder to record into; the queues are left untouched for a later
  // run.
  if (!frame) return {};
  gpu::Encoder& encoder = *frame.encoder;
  std::optional<std::string> failure;
  const auto deliver_to = [&](ecs::Entity main) {
    return [deliveries = inbox.deliveries, main](ReadbackComplete back) { deliveries->post(Delivery{main, std::move(back)}); };
  };
  // Image read-backs wait until their image has been uploaded.
  std::erase_if(pending.requests, [&](const auto& request) {
    const image::GpuImage* gpu = images.get(request.second.image);
    if (gpu == nullptr) return false;
    auto copied = copy_out(*device.device, encoder, gpu->image, request.second.layer, request.second.mip, deliver_to(request.first));
    if (!copied) failure = copied.error();
    return true;
  });
  for (auto& request : direct.images) {
    auto copied = copy_out(*device.device, encoder, request.image, request.layer, request.mip, deliver_to(request.main));
    if (!copied) failure = copied.error();
  }
  direct.images.clear();
  for (auto& request : direct.buffers) {
    // The offset is tested first so that the subtraction cannot wrap. In a buffer of 100 bytes,
    // offset 90 leaves 10, so a size of 20 is refused; adding offset and size instead could
    // overflow and pass.
    if (!request.buffer || request.size == 0 || request.offset > request.buffer.size() ||
        request.size > request.buffer.size() - request.offset) {
      failure = "a buffer read-back outside its buffer";
      continue;
    }
    auto buffer = device.device->create_buffer({"read-back", request.size, gpu::buffer_usage::copy_dst, gpu::Memory::readback});
    if (!buffer) {
      failure = buffer.error();
      continue;
    }
    encoder.copy_buffer(request.buffer, request.offset, *buffer, 0, request.size);
    encoder.on_complete([back = *buffer, done = deliver_to(request.main)](const gpu::CompletedFrame&) {
      ReadbackComplete result;
      result.bytes.assign(back.mapped().begin(), back.mapped().end());
      result.width = static_cast<std::uint32_t>(result.bytes.size());
      result.height = 1;
      done(std::move(result));
    });
  }
  direct.buffers.clear();
  // Reported only after every request has been looked at, so one bad request does not hold up the
  // others.
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace

void install(App& main, app::RenderApp& render) {
  const Inbox inbox{std::make_shared<app::ToMain<Delivery>>()};
  main.world().insert_resource(inbox);
  ecs::World& world = render.world();
  world.insert_resource(inbox);
  world.insert_resource(InFlight{});
  world.insert_resource(PendingScreenshots{});
  world.insert_resource(PendingImageReadbacks{});
  world.insert_resource(Readbacks{});
  // The node is put in only if the render world already holds a graph at this point, so the graph
  // has to be inserted before this call for screenshots to be taken.
  if (auto* graph = world.resource_mut<graph::Graph>()) quor_base::must(graph->replace(graph::nodes::capture, capture_node));
  render.add_system(app::Stage::extract, "extract_captures", with_resources(extract_requests));
  // After the views, so the copies see what they drew; before submit, because copies recorded
  // later would miss the frame's commands.
  render.add_system(app::Stage::render, "capture_readbacks", with_resources(copy_readbacks)).after(app::labels::views).before(app::labels::submit);
  main.add_system(Stage::first, "deliver_captures", with_resources([](ecs::World& w, const Inbox& found) {
    for (Delivery& delivery : found.deliveries->take()) {
      if (auto* shot = std::get_if<ScreenshotCaptured>(&delivery.result)) {
        // The component goes before the event is triggered, so an observer finds its request
        // already removed.
        w.remove<Screenshot>(delivery.main);
        w.trigger(delivery.main, *shot);
      } else {
        w.remove<Readback>(delivery.main);
        w.trigger(delivery.main, std::get<ReadbackComplete>(delivery.result));
      }
    }
  }));
}

}  // namespace quor_engine::render::capture
