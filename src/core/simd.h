// The vector code the core's searches may use. On x86, SSE2 and AVX2,
// compiled for those features alone and run where the processor says it
// has them. In WebAssembly built with SIMD, Emscripten's <emmintrin.h>
// gives the SSE2 operations on WebAssembly's own vectors: such a module
// loads only where the browser has them, so the page picks it or the one
// built without at start.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#define TINDREL_HAVE_SSE2_CODE 1
#define TINDREL_HAVE_AVX2_CODE 1
#define TINDREL_TARGET(features) __attribute__((target(features)))
#elif defined(__wasm_simd128__)
#include <emmintrin.h>
#define TINDREL_HAVE_SSE2_CODE 1
#define TINDREL_TARGET(features)
#endif
