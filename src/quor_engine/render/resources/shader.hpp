#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Shaders are GLSL texts. The engine's own fixed shaders are compiled by glslc when the engine
// is built and embedded as SPIR-V; every other shader is registered under a fixed id and
// compiled at run time by shaderc, from its text and a set of defines, with `#include "name"`
// resolved against the library texts registered by name.
namespace quor_engine::render::shader {

enum class Stage : std::uint8_t { vertex, fragment, compute };

// The fixed shaders.
enum class Fixed : std::uint8_t {
  fullscreen_vertex,  // one triangle over the view, uv 0..1 from the top left
  blit_fragment,      // texture (set 0 binding 0) and sampler (binding 1) copied to the target
};
std::span<const std::uint32_t> fixed_spirv(Fixed shader) noexcept;
std::string_view fixed_name(Fixed shader) noexcept;

struct Define {
  std::string name;
  std::string value;
  friend bool operator==(const Define&, const Define&) = default;
  friend auto operator<=>(const Define&, const Define&) = default;
};

struct Source {
  std::string name;  // for messages: "quor_balance_pass.frag"
  Stage stage = Stage::fragment;
  std::string text;
};

// The render world's shaders, by fixed id, and the library texts they include, one text per
// name. Each library has a revision that changes whenever its text does, so the pipelines that
// include it can be compiled again.
class Shaders {
 public:
  // Registers or replaces a shader; returns whether one was replaced.
  bool insert(std::uint64_t id, Source source);
  const Source* get(std::uint64_t id) const;
  // Registers a library, or replaces its text (a new revision when the text differs).
  void add_library(std::string name, std::string text);
  const std::string* library(std::string_view name) const;
  const std::map<std::string, std::string>& libraries() const noexcept { return libraries_; }
  // The library's revision: 0 unknown, 1 as first registered, one more for each change.
  std::uint64_t library_revision(std::string_view name) const;
  std::size_t size() const noexcept { return shaders_.size(); }

 private:
  std::map<std::uint64_t, Source> shaders_;
  std::map<std::string, std::string> libraries_;
  std::map<std::string, std::uint64_t, std::less<>> revisions_;
};

// The libraries a text includes, directly or through other libraries (`#include "name"` lines;
// names that are not registered are left out).
std::vector<std::string> included_libraries(std::string_view text, const std::map<std::string, std::string>& libraries);

// GLSL to SPIR-V (Vulkan 1.2). A failure is the compiler's own text.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> compile(
    const Source& source, std::span<const Define> defines, const std::map<std::string, std::string>& libraries);

}  // namespace quor_engine::render::shader
