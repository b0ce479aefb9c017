/*
 * Moves the overlay and the border bars by elapsed time: advance adds a capped frame delta to both
 * clocks, while level, opacity and value are worked out from the stored end points on each call.
 * play starts a fade at the level reached so far, so one fade can cut into another without a jump.
 * advance calls play itself for the opening fade, once the frame count and, for a race start, the
 * warm-up allow it.
 */
#include "quor_app/transition/fade.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::transition {

std::string debug(Next next) {
  if (next.kind == Next::Kind::close) return "Close";
  return "Code(" + std::to_string(next.code) + ")";
}

float smooth(float u) noexcept { return u * u * (3.0f - 2.0f * u); }

float Fade::level() const noexcept {
  if (duration <= 0.0f) return to;
  return from + std::min(elapsed / duration, 1.0f) * (to - from);
}

float Fade::opacity() const noexcept { return smooth(std::clamp(level() / black_level, 0.0f, 1.0f)); }

void Fade::play(bool fast, std::string_view event, std::string_view reason, float target) {
  // level() reads all four of these fields, so it has to run before any of them is overwritten.
  from = level();
  to = target;
  duration = fast ? 0.5f : 1.0f;
  elapsed = 0.0f;
  quor_base::trace::line("screen_transition version=1 event=" + std::string(event) +
                         " seconds=" + quor_base::text::fixed(duration, 2) + " reason=" + std::string(reason));
}

float Borders::value() const noexcept { return from + (to - from) * std::min(elapsed / seconds, 1.0f); }

namespace {

// A curve through (0, a), (0.3333, b), (0.6667, c), held level outside its keys.
float curve(float w, float a, float b, float c) noexcept {
  constexpr float k1 = 0.3333f;
  constexpr float k2 = 0.6667f;
  if (w <= 0.0f) return a;
  if (w <= k1) return a + (b - a) * (w / k1);
  if (w <= k2) return b + (c - b) * ((w - k1) / (k2 - k1));
  return c;
}

}  // namespace

std::array<float, 2> bar_heights(float w) noexcept {
  const float first = curve(w, 852.123f, 882.123f, 1002.015f);
  const float second = curve(w, -26.122f, -59.122f, -172.521f);
  // At w = 0.6667 the raw heights are -18.246 and -4.568, which the clamp turns into 0.
  return {std::clamp(783.769f - (first - 200.0f), 0.0f, bar_reference_height),
          std::clamp(second + 167.953f, 0.0f, bar_reference_height)};
}

float bar_percent(float height) noexcept { return height / bar_reference_height * 100.0f; }

void advance(Fade& fade, Borders* borders, double real_delta, bool warmed_up) {
  fade.frames += 1;
  // A NaN delta fails the comparison and counts as 0.
  const float dt = real_delta > 0.0 ? static_cast<float>(std::min(real_delta, 0.05)) : 0.0f;
  fade.elapsed = std::min(fade.elapsed + dt, std::max(fade.duration, 0.0f));
  if (borders != nullptr) borders->elapsed = std::min(borders->elapsed + dt, Borders::seconds);
  if (fade.frames < 5) return;
  const char* reason = nullptr;
  if (fade.opening == Opening::screen_open) reason = "screen_open";
  if (fade.opening == Opening::race_start && warmed_up) reason = "race_start";
  if (reason == nullptr) return;
  // With opening at none, later frames return above and the fade is not started again.
  fade.opening = Opening::none;
  fade.loading_on = false;
  fade.play(false, "fade_to_clear", reason, 0.0f);
}

}  // namespace quor_app::transition
