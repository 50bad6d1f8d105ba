// The fuzz targets one replay program holds: each target's libFuzzer entry
// under the target's name (the name of its *_fuzz.cpp file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct FuzzTarget {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

// Written by the build for each library's replay program.
const std::vector<FuzzTarget>& fuzzTargets();
