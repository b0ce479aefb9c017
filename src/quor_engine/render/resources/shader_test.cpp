/*
 * Tests run-time compilation from both ends: first text in and SPIR-V or an error out, with no
 * device involved, then a compiled compute shader run on the GPU. In the second test the data goes
 * from a CPU vector into a device buffer, through the dispatch, into a readback buffer and back to
 * the CPU. Each of those steps is recorded in that order on one encoder, and the result is read
 * only after the submit has been waited for.
 */
#include "quor_engine/render/resources/shader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

TEST(ShaderCompile, IncludesResolveAgainstTheLibraryAndAMissingOneSaysSo) {
  std::map<std::string, std::string> libraries{{"quor/colour.glsl", "vec4 tint() { return vec4(TINT_R, 0.5, 0.25, 1.0); }\n"}};
  const shader::Source tinted{"tinted.frag", shader::Stage::fragment, R"(#version 450
#include "quor/colour.glsl"
layout(location = 0) out vec4 colour;
void main() { colour = tint(); }
)"};
  // `TINT_R` is used only inside the library text, so a successful compile shows that defines
  // reach included text as well.
  const shader::Define red{"TINT_R", "1.0"};
  auto made = shader::compile(tinted, std::span(&red, 1), libraries);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->front(), 0x07230203u);  // the SPIR-V magic number
  auto missing = shader::compile({"lonely.frag", shader::Stage::fragment, "#version 450\n#include \"quor/absent.glsl\"\nvoid main() {}\n"},
                                 {}, libraries);
  ASSERT_FALSE(missing.has_value());
  // This wording comes from the include callback, so finding it shows that the callback's message
  // travels through shaderc to the caller.
  EXPECT_NE(missing.error().find("no shader library is registered as \"quor/absent.glsl\""), std::string::npos) << missing.error();
  for (const auto fixed : {shader::Fixed::fullscreen_vertex, shader::Fixed::blit_fragment}) {
    EXPECT_EQ(shader::fixed_spirv(fixed).front(), 0x07230203u) << shader::fixed_name(fixed);
  }
}

// A compute shader compiled at run time, dispatched over a storage buffer that is read back.
TEST(ShaderCompile, AComputeShaderRunsThroughADispatch) {
  QUOR_TEST_DEVICE(device);
  auto code = shader::compile({"square.comp", shader::Stage::compute, R"(#version 450
layout(local_size_x = 16) in;
layout(set = 0, binding = 0) buffer Words { uint words[]; };
layout(push_constant) uniform Add { uint add; } push;
void main() { uint i = gl_GlobalInvocationID.x; words[i] = words[i] * words[i] + push.add; }
)"},
                              {}, {});
  ASSERT_TRUE(code.has_value()) << code.error();
  auto layout = device->bind_group_layout({{0, gpu::BindingKind::storage_buffer, gpu::stage::compute}});
  ASSERT_TRUE(layout.has_value());
  auto pipeline = device->create_compute_pipeline({"square", {*layout}, 4, *code});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  auto words = device->create_buffer({"words", 64 * 4, gpu::buffer_usage::storage | gpu::buffer_usage::copy_src | gpu::buffer_usage::copy_dst,
                                      gpu::Memory::device});
  // The shader works on `words` in device memory; the CPU reads the result from this second
  // buffer, which is filled by a copy.
  auto back = device->create_buffer({"back", 64 * 4, gpu::buffer_usage::copy_dst, gpu::Memory::readback});
  ASSERT_TRUE(words && back);
  auto group = device->create_bind_group(*layout, {{0, gpu::BufferBinding{*words, 0, 0}}});
  ASSERT_TRUE(group.has_value()) << group.error();
  std::vector<std::uint32_t> input(64);
  for (std::uint32_t i = 0; i < 64; ++i) input[i] = i;
  auto encoder = quor_base::must(device->begin_frame());
  ASSERT_TRUE(encoder.write_buffer(*words, 0, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), 256)).has_value());
  {
    // The block ends the pass object's life before the copy is recorded on the same encoder.
    gpu::ComputePass pass = encoder.begin_compute("square");
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    const std::uint32_t add = 3;
    pass.push_constants(std::span(reinterpret_cast<const std::uint8_t*>(&add), 4));
    // 4 groups of 16 invocations make 64, one for each word in the buffer.
    pass.dispatch(4);
  }
  encoder.copy_buffer(*words, 0, *back, 0, 256);
  ASSERT_TRUE(device->submit_and_wait(std::move(encoder)).has_value());
  std::vector<std::uint32_t> output(64);
  std::memcpy(output.data(), back->mapped().data(), 256);
  // Word 5 starts as 5 and must come back as 5 * 5 + 3 = 28. The push constant adds the 3, so it
  // is tested too.
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(output[i], i * i + 3) << i;
}

}  // namespace
