// Included by every AVX-512 file after <immintrin.h>. GCC 12's AVX-512
// intrinsics fill the unused operand of their masked builtins with a
// value that is its own initialiser, which -Wuninitialized reports at
// every use inlined into the file (the value never reaches a result: the
// mask takes every lane). The warning is off for the rest of the file that
// includes this, which keeps such files to vector kernels whose scalar
// setup is plain.
#ifndef PLVRASTER_ENGINE_AVX512_INTRINSICS_H
#define PLVRASTER_ENGINE_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#endif  // PLVRASTER_ENGINE_AVX512_INTRINSICS_H
