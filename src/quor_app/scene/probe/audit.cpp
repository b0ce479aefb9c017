// The scene probe's read-back audit and its binding report.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::scene_probe {

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Channels at or below this count as dark in `audit`: 2^-17 (about 7.6e-6) does not light a texel,
// 2^-16 (about 1.5e-5) does.
inline constexpr float nonzero = 1e-5f;

// The run cannot go on without the file the audit keeps.
quor_engine::SystemResult stop(World& world, std::string_view message) {
  world.send(quor_engine::AppExit{1});
  return quor_engine::fail(message);
}

// The probe is switched off: its entity and cameras go, the views keep the sky.
void switch_off(World& world, const Cube& cube) {
  // The flag is shared with the render world's copy of the cube, so the face copies stop as well.
  // The `Cube` resource itself stays, as `exit_report` still reads it.
  cube.off->store(true);
  for (const Entity e : world.query<const SceneProbe>().entities()) world.despawn(e);
  for (const Entity e : world.query<const ProbeCamera>().entities()) world.despawn(e);
}

}  // namespace

// Unpacks an IEEE half float: a sign bit, five exponent bits biased by 15, ten mantissa bits.
// 0x3C00 has exponent 15 and mantissa 0, giving 1.0; 0x7BFF has 30 and 1023, giving 65504.
float half_value(std::uint16_t bits) noexcept {
  const bool negative = (bits & 0x8000u) != 0;
  const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
  const std::uint32_t mantissa = bits & 0x3FFu;
  float value = 0.0f;
  if (exponent == 0) {
    // Zero and the subnormals have no implied leading 1 and a fixed exponent of -14, so 0x0001 is
    // 2^-24.
    value = std::ldexp(static_cast<float>(mantissa) / 1024.0f, -14);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, static_cast<int>(exponent) - 15);
  }
  return negative ? -value : value;
}

// Expects the faces tightly packed one after another, eight bytes a texel: 6 * 8 = 48 bytes per
// texel position, so size 2 needs 4 * 48 = 192. Values above 1 are counted, not refused; a wrong
// length, a nonfinite colour or a face without a lit texel fails.
Result<Findings> audit(std::span<const std::uint8_t> bytes, std::uint32_t size) {
  const std::uint64_t per_face = std::uint64_t{size} * size;
  if (bytes.size() != per_face * 48) {
    return fail("HDR probe read-back holds " + std::to_string(bytes.size()) + " bytes, not " +
                std::to_string(per_face * 48));
  }
  Findings found;
  for (std::uint64_t texel = 0; texel < per_face * 6; ++texel) {
    bool above_one = false;
    bool lit = false;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      std::uint16_t bits = 0;
      std::memcpy(&bits, bytes.data() + texel * 8 + channel * 2, 2);  // little-endian hosts only
      const float v = half_value(bits);
      // Must come before the comparisons: NaN compares false, so it would otherwise pass as a dark
      // texel.
      if (!std::isfinite(v)) return fail("HDR probe has nonfinite radiance");
      found.max_rgb = std::max(found.max_rgb, v);
      above_one = above_one || v > 1.0f;
      lit = lit || v > nonzero;
    }
    if (above_one) ++found.pixels_above_one;
    // Integer division gives the face: with size 2, texel 5 is in face 5 / 4 = 1.
    if (lit) ++found.nonzero_per_face[texel / per_face];
  }
  for (const std::uint64_t count : found.nonzero_per_face) {
    if (count == 0) return fail("HDR probe contains empty faces");
  }
  return found;
}

// Keeps the bytes in a new file named by build and millisecond. A name that already exists is an
// error and is not overwritten.
Result<std::filesystem::path> keep_evidence(const std::filesystem::path& graphics, std::string_view build,
                                            std::uint64_t unix_ms, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  if (!std::filesystem::is_directory(graphics, error)) {
    std::filesystem::create_directories(graphics.parent_path(), error);
    // A parent that could not be created shows up as a failure here. EEXIST is accepted because
    // the directory may have appeared since the check above; the next line then makes sure it is a
    // directory and not a file.
    if (::mkdir(graphics.c_str(), 0700) != 0 && errno != EEXIST) return fail("private HDR probe directory");
    if (!std::filesystem::is_directory(graphics, error)) return fail("private HDR probe directory");
  }
  const auto path = graphics / ("scene-probe-" + std::string(build) + "-" + std::to_string(unix_ms) + ".rgba16f");
  // Made new and private first; the safe save keeps the mode when it puts the bytes in place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("private HDR probe output");
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
  const bool mode = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!mode) return fail("private HDR probe output");
  if (!quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return fail("private HDR probe write");
  }
  return path;
}

std::string verified_line(std::size_t bytes, const Findings& found, const std::filesystem::path& evidence) {
  return "scene_probe GPU_readback_verified=true bytes=" + std::to_string(bytes) +
         " max_rgb=" + quor_base::text::plain(found.max_rgb) + " pixels_above_one=" + std::to_string(found.pixels_above_one) +
         " nonzero_per_face=" + quor_base::text::list(found.nonzero_per_face) + " evidence=" + evidence.string();
}

quor_engine::SystemResult audit_readback(World& world, AuditOnce& once, std::span<const std::uint8_t> bytes) {
  if (once.used) return {};
  // Set before any check, so a failed audit is not repeated through the same `once`.
  once.used = true;
  const auto* cube = world.resource<Cube>();
  if (cube == nullptr) return {};
  QUOR_ASSERT(bytes.size() == std::uint64_t{cube->size} * cube->size * 48);
  const auto found = audit(bytes, cube->size);
  if (!found) {
    // A night track's probe can hold nothing: the views go back to the sky, the race goes on.
    quor_base::trace::error_line(found.error());
    switch_off(world, *cube);
    return {};
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto kept = keep_evidence(settings::data_dir() / "graphics", time_trial::build_identifier(),
                                  static_cast<std::uint64_t>(ms.count()), bytes);
  if (!kept) return stop(world, kept.error());
  // Set only once the evidence is saved; `follow` waits for it before starting the second audit.
  cube->verified->store(true);
  quor_base::trace::line(verified_line(bytes.size(), *found, *kept));
  return {};
}

// Gives an error for recursion, an empty optional while the filters are not ready, and otherwise
// the line to print. Recursion is tested first so that it is not held back by unready filters.
Result<std::optional<std::string>> binding_report(const Binding& binding) {
  if (binding.capture_view_with_probe) return fail(recursion_message);
  if (!binding.filters_ready) return std::optional<std::string>{};
  return std::optional<std::string>("scene_probe render_views_with_local_probe=" +
                                    std::to_string(binding.main_views_with_probe) +
                                    " capture_views=" + std::to_string(binding.capture_views) +
                                    " capture_local_probes=0 filter_bind_groups_ready=true sky_fallback=true "
                                    "scope=assignment-and-pipeline-readiness");
}

}  // namespace quor_app::scene_probe
