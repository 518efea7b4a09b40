#pragma once
// A benchmark program that links live_bytes.cpp counts every byte the
// global operator new hands out and operator delete takes back.

#include <cstdint>

namespace bench_support {

// The bytes allocated through operator new and not yet freed.
std::int64_t live_bytes() noexcept;

}  // namespace bench_support
