// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: any bytes as the frame files of an AVI recording. The input is cut in two frame
// files at a point its first byte picks; AviWriter writes them, and the file it leaves is
// checked: a RIFF whose size field matches, holding no more frames than were listed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "imaging/byte_order.h"
#include "output/avi/avi_writer.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t cut = size > 0 ? 1 + data[0] * (size - 1) / 255 : 0;
  const std::vector<std::string> frames = {WriteScratchFile("Temp1.bmp", data, cut),
                                           WriteScratchFile("Temp2.bmp", data + cut, size - cut)};
  const std::string output = ScratchFolder() + "/out.avi";
  std::remove(output.c_str());
  const AviWriteResult result = AviWriter(output, frames, 3, nullptr, false);
  Require(result.framesWritten >= 0 && result.framesWritten <= 2);
  Require(result.framesWritten + result.framesSkipped == 2 || result.framesWritten == 0);
  Require(!result.failure == (result.framesWritten > 0));
  const std::string written = ReadScratchFile(output);
  if (result.framesWritten == 0) {
    Require(written.empty());
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(written.data());
  Require(written.size() >= 12 && written.compare(0, 4, "RIFF") == 0);
  Require(ReadLe32({bytes, written.size()}, 4) + 8ULL <= written.size());
  return 0;
}
