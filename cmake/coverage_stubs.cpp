// Edge and comparison-tracing callbacks for builds instrumented for fuzzing. The fuzz targets
// take the real ones from libFuzzer and cmake/fuzz_edges.cpp (a strong definition wins over
// these weak ones); tests and tools of the same build get these, which do nothing. libFuzzer has
// no float-compare callbacks, which g++ also emits, so those are always the ones here.
#include <cstdint>

#define QUOR_STUB extern "C" __attribute__((weak, used)) void

QUOR_STUB __sanitizer_cov_trace_pc() {}
QUOR_STUB __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
QUOR_STUB __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
QUOR_STUB __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
QUOR_STUB __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
QUOR_STUB __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
QUOR_STUB __sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t) {}
QUOR_STUB __sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t) {}
QUOR_STUB __sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t) {}
QUOR_STUB __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*) {}
QUOR_STUB __sanitizer_cov_trace_cmpf(float, float) {}
QUOR_STUB __sanitizer_cov_trace_cmpd(double, double) {}
