/*
 * Turns GLSL into SPIR-V at run time through shaderc, and hands out the words of the shaders
 * embedded in the binary. `Shaders` is the store: sources by id, library texts by name, and a
 * change count per library. `compile` keeps no state between calls; it lends the library map to
 * shaderc as callback data, so `resolve` answers each include from it and `release` frees the
 * answer. `included_libraries` walks the same kind of map without compiling, which tells a caller
 * whose revisions bear on a shader.
 */
#include "quor_engine/render/resources/shader.hpp"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <memory>

namespace quor_engine::render::shader {

namespace {

// glslc's C output: a brace-enclosed list of 32-bit words.
constexpr std::uint32_t fullscreen_vert[] =
#include "fullscreen.vert.inc"
    ;
constexpr std::uint32_t blit_frag[] =
#include "blit.frag.inc"
    ;

// Owns the strings that the raw pointers in `result` refer to. It lives on the heap and is not
// moved after those pointers are set, because moving a short string would leave them dangling.
struct Included {
  std::string name;
  std::string text;
  shaderc_include_result result{};
};

// `user` is the library map passed in by `compile`. The requested name is looked up as an exact
// key; the include kind and the including file are ignored, so there are no relative paths.
shaderc_include_result* resolve(void* user, const char* requested, int, const char*, std::size_t) {
  const auto& libraries = *static_cast<const std::map<std::string, std::string>*>(user);
  auto* included = new Included;
  auto it = libraries.find(requested);
  if (it != libraries.end()) {
    included->name = it->first;
    included->text = it->second;
  } else {
    // An empty name tells the compiler the include failed; the content is its message.
    included->text = std::string("no shader library is registered as \"") + requested + "\"";
  }
  // The pointers are taken only now, since assigning to the strings above could have moved their
  // storage.
  included->result.source_name = included->name.c_str();
  included->result.source_name_length = included->name.size();
  included->result.content = included->text.c_str();
  included->result.content_length = included->text.size();
  // `release` receives just the result, so this pointer is its way back to the whole allocation.
  included->result.user_data = included;
  return &included->result;
}

void release(void*, shaderc_include_result* result) { delete static_cast<Included*>(result->user_data); }

shaderc_shader_kind kind(Stage stage) {
  switch (stage) {
    case Stage::vertex: return shaderc_vertex_shader;
    case Stage::fragment: return shaderc_fragment_shader;
    case Stage::compute: return shaderc_compute_shader;
  }
  return shaderc_fragment_shader;
}

struct CompilerDeleter {
  void operator()(shaderc_compiler_t c) const { shaderc_compiler_release(c); }
};
struct OptionsDeleter {
  void operator()(shaderc_compile_options_t o) const { shaderc_compile_options_release(o); }
};
struct ResultDeleter {
  void operator()(shaderc_compilation_result_t r) const { shaderc_result_release(r); }
};

}  // namespace

// The span views static arrays, so it stays valid for the whole run. A value outside the
// enumerators gives an empty span.
std::span<const std::uint32_t> fixed_spirv(Fixed shader) noexcept {
  switch (shader) {
    case Fixed::fullscreen_vertex: return fullscreen_vert;
    case Fixed::blit_fragment: return blit_frag;
  }
  return {};
}

std::string_view fixed_name(Fixed shader) noexcept {
  switch (shader) {
    case Fixed::fullscreen_vertex: return "fullscreen.vert";
    case Fixed::blit_fragment: return "blit.frag";
  }
  return "unknown";
}

// Replacing assigns into the existing map entry, so a pointer got earlier from `get` stays valid
// but then shows the new source.
bool Shaders::insert(std::uint64_t id, Source source) {
  auto [it, inserted] = shaders_.insert_or_assign(id, std::move(source));
  (void)it;
  return !inserted;
}

const Source* Shaders::get(std::uint64_t id) const {
  auto it = shaders_.find(id);
  return it == shaders_.end() ? nullptr : &it->second;
}

void Shaders::add_library(std::string name, std::string text) {
  auto it = libraries_.find(name);
  // Registering the same text again keeps the revision, so nothing that depends on it looks
  // changed. Texts A, A, B under one name give revisions 1, 1, 2.
  if (it != libraries_.end() && it->second == text) return;
  // A new name starts from 0 and becomes 1 here. This must come before the next line, which moves
  // `name` away.
  ++revisions_[name];
  libraries_.insert_or_assign(std::move(name), std::move(text));
}

const std::string* Shaders::library(std::string_view name) const {
  auto it = libraries_.find(std::string(name));
  return it == libraries_.end() ? nullptr : &it->second;
}

std::uint64_t Shaders::library_revision(std::string_view name) const {
  auto it = revisions_.find(name);
  return it == revisions_.end() ? 0 : it->second;
}

// Works through a stack of texts; `found` doubles as the visited set, so libraries that include
// each other still end. If the text includes a and b, and a includes c, the result is a, b, c. The
// scan knows nothing of comments or `#if`, so it can list a library that a compile would skip. The
// map must not change meanwhile, as the stack holds views into its texts.
std::vector<std::string> included_libraries(std::string_view text, const std::map<std::string, std::string>& libraries) {
  std::vector<std::string> found;
  std::vector<std::string_view> pending{text};
  while (!pending.empty()) {
    const std::string_view t = pending.back();
    pending.pop_back();
    std::size_t at = 0;
    while ((at = t.find("#include", at)) != std::string_view::npos) {
      // Steps past the 8 characters of `#include`, so every `continue` below still makes progress.
      at += 8;
      const std::size_t open = t.find('"', at);
      const std::size_t line_end = t.find('\n', at);
      // A quote beyond the end of the line belongs to something else, as after `#include <x>`.
      if (open == std::string_view::npos || (line_end != std::string_view::npos && open > line_end)) continue;
      const std::size_t close = t.find('"', open + 1);
      if (close == std::string_view::npos) break;
      const std::string name(t.substr(open + 1, close - open - 1));
      auto it = libraries.find(name);
      if (it == libraries.end() || std::find(found.begin(), found.end(), name) != found.end()) continue;
      found.push_back(name);
      pending.push_back(it->second);
    }
  }
  return found;
}

std::expected<std::vector<std::uint32_t>, std::string> compile(const Source& source, std::span<const Define> defines,
                                                               const std::map<std::string, std::string>& libraries) {
  // A compiler per call: compilations run on several pool threads at once.
  const std::unique_ptr<shaderc_compiler, CompilerDeleter> compiler(shaderc_compiler_initialize());
  const std::unique_ptr<shaderc_compile_options, OptionsDeleter> options(shaderc_compile_options_initialize());
  if (!compiler || !options) return std::unexpected(std::string("the shader compiler could not start"));
  shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_glsl);
  shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_performance);
  for (const Define& define : defines) {
    shaderc_compile_options_add_macro_definition(options.get(), define.name.data(), define.name.size(), define.value.data(),
                                                 define.value.size());
  }
  // The cast is needed only because the callback data is a plain `void*`; `resolve` reads the map
  // as const. The map must stay unchanged until the compile below returns.
  shaderc_compile_options_set_include_callbacks(options.get(), resolve, release,
                                                const_cast<std::map<std::string, std::string>*>(&libraries));
  const std::string name = source.name.empty() ? std::string("shader") : source.name;
  const std::unique_ptr<shaderc_compilation_result, ResultDeleter> result(shaderc_compile_into_spv(
      compiler.get(), source.text.data(), source.text.size(), kind(source.stage), name.c_str(), "main", options.get()));
  if (!result) return std::unexpected(std::string("the shader compiler gave no result"));
  if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
    // The message belongs to `result`, so it is copied into a string before `result` is released.
    return std::unexpected(std::string(shaderc_result_get_error_message(result.get())));
  }
  const auto* words = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result.get()));
  // The length is in bytes, hence the division: 400 bytes are 100 words. The words are copied
  // because the result frees its own on return.
  return std::vector<std::uint32_t>(words, words + shaderc_result_get_length(result.get()) / sizeof(std::uint32_t));
}

}  // namespace quor_engine::render::shader
