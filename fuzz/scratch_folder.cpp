// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

const std::string& ScratchFolder() {
  // Never destroyed, so that the exit handler can still read it.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumora-fuzz.XXXXXX";
    // mkdtemp creates the folder and overwrites the six X's in place, so `pattern` becomes its
    // real path. If no folder can be made, no target can run, so the process aborts.
    if (!::mkdtemp(pattern.data())) {
      std::perror("lumora fuzz: no scratch folder");
      std::abort();
    }
    // The handler is registered once, inside the initialiser. By the time it runs, ScratchFolder()
    // returns the finished string without building it again.
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return new std::string(pattern);
  }();
  return *folder;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::string path = ScratchFolder() + "/" + name;
  // trunc replaces any earlier content, so a shorter input leaves no old bytes behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

std::string ReadScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
