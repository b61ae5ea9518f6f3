#pragma once
// The entry point of one fuzz target: libFuzzer calls it, and the corpus replay calls it for each file.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
