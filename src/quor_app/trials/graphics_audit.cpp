/*
 * Casts rays listed in a text file against the world triangles of the given parts and against the
 * track's collision, and writes one line per ray with both answers side by side. `ray_report`
 * reads the track and the rays from disk and passes them to `ray_lines`, with the trace as the
 * sink. `ray_lines` places all triangles first, then parses, casts and emits line by line. An
 * error ends the run at once, but lines already emitted stay emitted.
 */
#include "quor_app/trials/graphics_audit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "quor_app/package/read.hpp"
#include "quor_app/trials/geometry/cpu_mesh.hpp"
#include "quor_app/trials/geometry/geometry_ray.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_app::graphics_audit {
namespace {

using P3 = geometry_ray::P3;
using quor_base::text::fixed;
using quor_base::text::plain;

// Compares with fixed characters, so the result does not depend on the locale and a negative
// `char` needs no cast.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text and lives no longer than it. Dropping '\r' here lets
// lines with Windows endings parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at runs of blanks, so several spaces act as one separator and no field is empty. The
// views point into `s`.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && blank(s[at])) ++at;
    const std::size_t start = at;
    while (at < s.size() && !blank(s[at])) ++at;
    // With trailing blanks the first inner loop reaches the end, leaving `at` equal to `start`;
    // the check keeps that from becoming an empty field.
    if (at > start) out.push_back(s.substr(start, at - start));
  }
  return out;
}

Result<float> number(std::string_view text) {
  const auto value = quor_base::parse::f32(text);
  if (!value) return fail(value.error().message());
  return *value;
}

// "x,y,z[,...]": the first three values; a missing one fails with its name.
Result<P3> point(std::string_view text) {
  static constexpr std::array<std::string_view, 3> names{"x", "y", "z"};
  P3 out{};
  std::size_t at = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    // `at` passes the size only when the previous value had no comma after it: "1,2" fails here
    // with "z". For "1,2," it equals the size, so the empty third value goes to `number` instead.
    if (at > text.size()) return fail(names[c]);
    const std::size_t comma = text.find(',', at);
    const std::string_view value = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    QUOR_TRY(out[c], number(value));
    at = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
  }
  return out;
}

std::string bracketed(const P3& v, bool three_decimals) {
  const auto form = [&](float f) { return three_decimals ? fixed(f, 3) : plain(f); };
  return "[" + form(v[0]) + ", " + form(v[1]) + ", " + form(v[2]) + "]";
}

// A part's closest hit on one ray. `part` points into the caller's span and owns nothing.
struct Entry {
  float distance = 0.0f;
  const Part* part = nullptr;
};

}  // namespace

// Checks the indices of all parts with positions before the first ray is read, so a bad mesh fails
// with nothing emitted. Blank ray lines are skipped; a malformed one ends the run.
Result<> ray_lines(const quor_tools::track::Track& track, std::span<const Part> parts, std::string_view text,
                   std::uint32_t width, std::uint32_t height, const std::function<void(const std::string&)>& emit) {
  // Each part's world triangles, placed once for every line.
  struct Placed {
    const Part* part = nullptr;
    std::vector<std::array<P3, 3>> triangles;
  };
  std::vector<Placed> placed;
  for (const Part& part : parts) {
    const auto positions = cpu_mesh::positions(part.mesh);
    // A part without readable positions is left out silently and cannot appear among the hits.
    if (!positions) continue;
    std::vector<std::uint32_t> indices;
    if (auto listed = cpu_mesh::indices(part.mesh)) {
      indices = std::move(*listed);
    } else {
      // Without an index list the positions are taken in order, so both kinds of mesh share the
      // code below: six positions give 0 to 5, two triangles.
      for (std::uint32_t i = 0; i < positions->size(); ++i) indices.push_back(i);
    }
    for (const std::uint32_t index : indices) {
      // The lookups that place the triangles are unchecked and rely on this test.
      if (index >= positions->size()) {
        return fail("ray report: part " + part.name + " names vertex " + std::to_string(index) + " of " +
                    std::to_string(positions->size()) + " positions");
      }
    }
    Placed p{&part, {}};
    for (const Matrix4& m : part.transforms) {
      // Indices left over after the last full triple are ignored: with seven, `i` takes 0 and 3
      // and stops at 6. Triangles from all of a part's transforms go into one list, so a part
      // placed many times still counts as one hit.
      for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        p.triangles.push_back({cpu_mesh::place(m, (*positions)[indices[i]]), cpu_mesh::place(m, (*positions)[indices[i + 1]]),
                               cpu_mesh::place(m, (*positions)[indices[i + 2]])});
      }
    }
    placed.push_back(std::move(p));
  }

  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  quor_world::rectangle_cull::Cache cache;
  std::size_t at = 0;
  // `at` becomes size + 1 once the last line is taken, which ends the loop. A closing newline
  // gives one more, empty line, which is skipped.
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = trim(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty()) continue;
    const auto parts_of = fields(line);
    // Points must be written without spaces: "0, 1, 0" splits into three fields and breaks the
    // count of four.
    if (parts_of.size() != 4) return fail("ray line " + quor_base::text::quoted(line) + ": eye look px py");
    QUOR_TRY(const P3 eye, point(parts_of[0]));
    QUOR_TRY(const P3 look, point(parts_of[1]));
    QUOR_TRY(const float px, number(parts_of[2]));
    QUOR_TRY(const float py, number(parts_of[3]));

    // `look` is a position to look at, not a direction.
    const auto camera = quor_engine::transform::Transform::from_translation({eye[0], eye[1], eye[2]})
                            .looking_at({look[0], look[1], look[2]}, {0.0f, 1.0f, 0.0f});
    const P3 dir = geometry_ray::pixel_direction(camera.rotation, w, h, px, py);

    std::vector<Entry> entries;
    for (const Placed& p : placed) {
      // Infinity stands for no hit, and the finite check after the loop drops such parts.
      float nearest = std::numeric_limits<float>::infinity();
      for (const auto& triangle : p.triangles) {
        if (const auto hit = geometry_ray::triangle_hit(eye, dir, triangle, ray_determinant_limit)) {
          nearest = std::min(nearest, hit->distance);
        }
      }
      if (std::isfinite(nearest)) entries.push_back({nearest, p.part});
    }
    // Parts at equal distance keep the order of `parts`, so the same input gives the same report.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return std::strong_order(a.distance, b.distance) < 0; });

    const P3 far{eye[0] + track_probe_length * dir[0], eye[1] + track_probe_length * dir[1],
                 eye[2] + track_probe_length * dir[2]};
    const auto hit = track.query({eye[0], eye[1], eye[2], 1.0f}, {far[0], far[1], far[2], 1.0f}, cache);
    if (!hit) return fail(hit.error().text());
    std::string collision = "-";
    if (hit->found) {
      // The fraction is a share of the probe segment, so the product is the distance along `dir`:
      // 0.25 of a 1000 long probe would be 250. Nothing beyond the probe's length is reported.
      const float d = track_probe_length * hit->fraction;
      collision = fixed(d, 1) + "@" + fixed(eye[0] + dir[0] * d, 1) + "," + fixed(eye[1] + dir[1] * d, 1) + "," +
                  fixed(eye[2] + dir[2] * d, 1);
    }
    std::string nearest;
    // Only the list of names is cut at `most_nearest`; `hits` in the emitted line still gives the
    // number of all parts hit.
    for (std::size_t n = 0; n < entries.size() && n < most_nearest; ++n) {
      if (n > 0) nearest += " ";
      nearest += entries[n].part->name + "|" + entries[n].part->shader + "@" + fixed(entries[n].distance, 1);
    }
    // A dash keeps the field from being empty when no part was hit, as with `collision`.
    if (nearest.empty()) nearest = "-";
    emit("graphics_audit_ray eye=" + bracketed(eye, false) + " px=" + plain(px) + "," + plain(py) +
         " dir=" + bracketed(dir, true) + " collision=" + collision + " hits=" + std::to_string(entries.size()) +
         " nearest=" + nearest);
  }
  return {};
}

// The track and the rays are both loaded before any ray is cast, so a file that cannot be read
// fails without a traced line.
Result<> ray_report(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                    std::span<const Part> parts, const std::filesystem::path& rays, std::uint32_t width,
                    std::uint32_t height) {
  QUOR_TRY(const auto archive, read(game_root / route.file("track.jpk")));
  QUOR_TRY(const auto track, quor_tools::track::Track::read(archive));
  QUOR_TRY(const auto bytes, read(rays));
  // `ray_lines` works on views into this string, so it has to outlive the call.
  const std::string text(bytes.begin(), bytes.end());
  return ray_lines(track, parts, text, width, height, [](const std::string& line) { quor_base::trace::line(line); });
}

}  // namespace quor_app::graphics_audit
