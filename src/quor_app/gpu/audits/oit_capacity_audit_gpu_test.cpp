// The OIT capacity audit on a device, with a fragment store supplied by the test: the counter
// and the capacity are copied out after the transparent pass, read back and written.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/trials/audit/oit_capacity_audit.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::oit_capacity_audit {
namespace {

namespace rt = quor_engine::render::testing;
namespace gpu = quor_engine::gpu;

// Each capacity run builds an offscreen app, installs the audit in a temporary folder, supplies a
// hand-made Store and runs frames until the audit reports ready or failed. The Store goes into the
// render world while the Audit is polled in the main world, so the two meet only through the
// frames that run. What is checked is what the audit leaves on disk: a text report and a block of
// 32-bit words. The install test runs no frames and looks only at the pending file and at the
// folders that are refused.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The memory is of the upload kind, so the value is copied straight through the mapping and no
// copy command is needed. Only the first 4 of the 16 bytes are written.
gpu::Buffer word_buffer(gpu::Device& device, std::uint32_t usage, std::uint32_t value) {
  auto buffer = device.create_buffer({"test word", 16, usage, gpu::Memory::upload});
  EXPECT_TRUE(buffer.has_value());
  std::memcpy(buffer->mapped().data(), &value, sizeof value);
  return *buffer;
}

// A 640 x 360 viewer camera and a store with `attempts` against a capacity of 4096; the
// evidence folder's capacity.txt once the audit has settled.
std::optional<std::string> audit_with(std::uint32_t attempts, const std::filesystem::path& local, bool& completed) {
  auto made = rt::offscreen_app();
  if (!made) return std::nullopt;
  quor_engine::App& app = **made;
  // The last argument is the root that the evidence folder has to lie within; the folder itself
  // must not exist yet.
  const auto installed = oit_capacity_audit::install_under(app, {Target::Kind::frame, 3}, local / "oit-capacity", local);
  EXPECT_TRUE(installed) << installed.error();
  const auto target = rt::add_image(app, rt::target_image(640, 360));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, ViewerCamera{});
  app.world().insert(camera, AuditView{});
  auto& render = rt::render(app);
  auto& device = *render.world().resource<quor_engine::render::app::RenderDevice>()->device;
  Store store;
  store.attempts = word_buffer(device, gpu::buffer_usage::storage, attempts);
  store.capacity = word_buffer(device, gpu::buffer_usage::uniform, 4096);
  // The sizes follow from one another and come back in the report: 4096 nodes of 16 bytes make
  // 65536, and 640 x 360 pixels of 4 bytes make 921600.
  store.nodes_capacity_host = 4096;
  store.node_elements = 4096;
  store.node_buffer_bytes = 4096 * 16;
  store.head_buffer_bytes = 640 * 360 * 4;
  store.sorted_max = 8;
  store.average = 0.25f;
  store.alpha_threshold = 0.004f;
  store.resolve_ready = true;
  // The store has to be in the render world before the first frame runs, since the audit is asked
  // for frame 3.
  render.world().insert_resource(std::move(store));
  const auto* audit = app.world().resource<Audit>();
  rt::run_until(app, [&] { return audit->ready() || audit->failed(); }, 40);
  // This is false both after a failure and when the limit of 40 runs out. The report is returned
  // either way, and a file that was never written reads as an empty string.
  completed = audit->ready();
  return read(local / "oit-capacity" / "capacity.txt");
}

TEST(OitCapacityAuditGpu, AttemptsAtTheCapacityDropNothingAndOneMoreOverflows) {
  // The app made here only tells whether there is a device. Without this check the nullopt from
  // audit_with would fail the test instead of skipping it.
  if (!rt::offscreen_app()) GTEST_SKIP() << "no device";
  struct Case {
    std::uint32_t attempts;
    std::string_view tail;
  };
  // The two cases sit on either side of the limit: 4096 attempts fill 4096 nodes and drop 0, while
  // 4097 - 4096 drops 1.
  for (const Case c : {Case{4096, "gpu_attempts=4096 gpu_capacity=4096 dropped_if_no_u32_wrap=0 "
                                  "status=no-global-overflow-observed-for-this-snapshot"},
                       Case{4097, "gpu_attempts=4097 gpu_capacity=4096 dropped_if_no_u32_wrap=1 status=overflow-detected"}}) {
    SCOPED_TRACE(c.attempts);
    // Each case needs a fresh folder, because an install into an existing one is refused.
    quor_fixtures::TempDir dir;
    const auto local = dir.folder("local");
    bool completed = false;
    const auto text = audit_with(c.attempts, local, completed);
    ASSERT_TRUE(text);
    EXPECT_TRUE(completed);
    // The prefix stops at the equals sign, so the frame actually taken is left open.
    EXPECT_TRUE(text->starts_with("requested=Frame(3) actual_frame=")) << *text;
    EXPECT_NE(text->find(" target=640x360 nodes_capacity_host=4096 node_elements=4096 node_buffer_bytes=65536 "
                         "head_buffer_bytes=921600 sorted_max=8 average=0.25 alpha_threshold=0.004 "
                         "stage=after-main-transparent-before-oit-resolve\n" +
                         std::string(c.tail) + " u32_wrap_unchecked=true"),
              std::string::npos)
        << *text;
    const std::string bin = read(local / "oit-capacity" / "capacity.bin");
    // Twelve words of 4 bytes make 48. The size is asserted first so that the copy below cannot
    // read past the end of the string.
    ASSERT_EQ(bin.size(), 48u);
    std::uint32_t words[12];
    std::memcpy(words, bin.data(), 48);
    EXPECT_EQ(words[0], identity_word);
    EXPECT_EQ(words[4], c.attempts);
    EXPECT_EQ(words[5], 4096u);
    EXPECT_EQ(words[6], 640u);
    EXPECT_EQ(words[7], 360u);
    EXPECT_EQ(words[11], settings_word);
  }
}

TEST(OitCapacityAuditGpu, InstallWritesThePendingFileIntoAFolderOfItsOwn) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  ASSERT_TRUE(oit_capacity_audit::install_under(*owner, {Target::Kind::tick, 5}, local / "oit-capacity", local));
  EXPECT_EQ(read(local / "oit-capacity" / "pending.txt"),
            "status=pending requested=Tick(5) scope=selected-main-view-pre-resolve-counter\n");
  // The second app is new, so the refusal comes from the folder left on disk and not from anything
  // the first app holds.
  QUOR_GPU_OR_SKIP(again, rt::offscreen_app());
  const auto second = oit_capacity_audit::install_under(*again, {Target::Kind::tick, 5}, local / "oit-capacity", local);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (local / "oit-capacity").string() + ": File exists");
  const auto outside = oit_capacity_audit::install_under(*again, {Target::Kind::tick, 5}, dir.path() / "oit-capacity", local);
  EXPECT_EQ(outside.error(), "OIT evidence must stay inside ignored local");
}

}  // namespace
}  // namespace quor_app::oit_capacity_audit
