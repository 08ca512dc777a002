// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target without libFuzzer: every file named, or found in a folder named, is fed
// to it as it stands; with --mutate N also N variants of each (cut short, bytes changed), made
// from a fixed seed so that a failure repeats.
//   <target>_replay [--mutate N] FILE_OR_FOLDER...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/file_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

Input ReadInput(const std::filesystem::path& path) {
  return ReadFileBytes(path.string()).value_or(Input{});
}

// A variant of `input`: cut at a random length, or with a few bytes set to random or edge values.
Input Mutate(const Input& input, std::mt19937& random) {
  Input out = input;
  if (out.empty()) return out;
  if (random() % 3 == 0) {
    out.resize(random() % out.size());
    return out;
  }
  static constexpr std::uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
    const std::uint8_t value = random() % 2 ? kEdges[random() % 5] : random() & 0xFF;
    out[random() % out.size()] = value;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int mutations = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mutate" && i + 1 < argc) {
      mutations = std::atoi(argv[++i]);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.emplace_back(arg);
    }
  }
  std::mt19937 random(20240601);
  std::size_t runs = 0;
  for (const auto& file : files) {
    const Input input = ReadInput(file);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    for (int m = 0; m < mutations; ++m) {
      const Input variant = Mutate(input, random);
      LLVMFuzzerTestOneInput(variant.data(), variant.size());
    }
    runs += 1 + mutations;
  }
  std::printf("%zu inputs from %zu files ran clean\n", runs, files.size());
  return files.empty() ? 1 : 0;
}
