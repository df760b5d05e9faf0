#pragma once

// The machine word of one kernel build, chosen by the flags that build is compiled with. Only
// types and functions with internal linkage live here (see kernel_jobs.hpp for why).
#include <cstdint>
#include <cstring>

#ifndef MORVANTO_CPU_ISA
#error "Kernel sources are compiled once per instruction set with MORVANTO_CPU_ISA defined"
#endif

namespace morvanto::cpu::MORVANTO_CPU_ISA {
namespace {

// 64 cells per lane. GCC's vector extensions lower the same expressions to AVX-512 (and fuse
// the and/or/not chains into ternary-logic instructions) or AVX2, so one kernel text serves
// every build.
#if defined(__AVX512F__)
typedef std::uint64_t Word __attribute__((vector_size(64)));
#elif defined(__AVX2__)
typedef std::uint64_t Word __attribute__((vector_size(32)));
#else
using Word = std::uint64_t;
#endif

constexpr std::uint32_t kLanes = sizeof(Word) / sizeof(std::uint64_t);

inline Word load(const std::uint64_t* words) {
    Word w;
    std::memcpy(&w, words, sizeof w);
    return w;
}

inline void store(std::uint64_t* words, Word w) { std::memcpy(words, &w, sizeof w); }

inline Word all_lanes(bool set) { return Word{} + (set ? ~std::uint64_t{0} : std::uint64_t{0}); }

// Bits of `when_set` where `mask` is set, of `when_clear` elsewhere.
inline Word select(Word mask, Word when_set, Word when_clear) {
    return (mask & when_set) | (~mask & when_clear);
}

}  // namespace
}  // namespace morvanto::cpu::MORVANTO_CPU_ISA
