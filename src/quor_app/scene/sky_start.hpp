#pragma once

// The time of day a race starts at when no clock runs it.
namespace quor_app::sky {

// QUOR_SKY_HOUR as h / 24 when it reads as a decimal number with 0 <= h < 24; else 0.625
// (15:00). A fraction of a day.
double static_start();

}  // namespace quor_app::sky
