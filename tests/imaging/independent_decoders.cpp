// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/imaging/independent_decoders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

// Splits "W H\n" + raw samples as printed by the decoder scripts.
RgbImage ParseSizedRaw(const std::string& output, int channels, std::vector<std::uint8_t>* alpha) {
  // Reads the width and height from the leading text line, then takes the first three samples of
  // each pixel as RGB and, when alpha is given, the fourth as alpha, so a non-null alpha needs
  // channels of 4. Example: "2 1\n" followed by 8 bytes with channels 4 gives six RGB bytes and
  // two alpha bytes.
  std::istringstream in(output);
  RgbImage image;
  in >> image.width >> image.height;
  if (!in || image.width <= 0 || image.height <= 0) throw std::runtime_error("decoder failed");
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  // Samples begin after the first newline. The size check below throws on any missing or extra
  // byte: a 2 x 1 picture with 4 channels needs exactly 8.
  const std::size_t start = output.find('\n') + 1;
  if (output.size() - start != count * channels) throw std::runtime_error("decoder output size");
  image.pixels.resize(count * 3);
  if (alpha) alpha->resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] = output[start + i * channels + c];
    if (alpha) (*alpha)[i] = output[start + i * channels + 3];
  }
  return image;
}

// Single quotes keep a path with spaces as one shell argument; the path must not hold a single
// quote of its own.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string RunCommand(const std::string& command) {
  // The unique_ptr closes the pipe with pclose on an early exit; at the end, release hands the
  // pipe back so its exit status can be read.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  // Reads in 4096-byte blocks until fread returns 0, at the end of the output or on an error.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    output.append(buffer, n);
  }
  // A non-zero exit status discards everything read, so callers see a failed command as an empty
  // string, which ParseSizedRaw then rejects.
  return pclose(pipe.release()) == 0 ? output : std::string{};
}

RgbImage ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max_value = 0;
  in >> magic >> width >> height >> max_value;
  // Skips the single whitespace byte that ends the header, so the samples start at the next byte.
  in.get();
  if (!in || (magic != "P6" && magic != "P5") || max_value != 255) {
    throw std::runtime_error("not an 8-bit PNM: " + path);
  }
  const int channels = magic == "P6" ? 3 : 1;
  std::vector<char> samples(static_cast<std::size_t>(width) * height * channels);
  in.read(samples.data(), static_cast<std::streamsize>(samples.size()));
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // For P5, each grey sample fills all three channels of its pixel: output index i takes sample
    // i / 3.
    image.pixels[i] = static_cast<std::uint8_t>(samples[channels == 3 ? i : i / 3]);
  }
  return image;
}

RgbImage DecodeWithPillow(const std::string& path) {
  const std::string script =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())";
  // The script prints "W H\n" followed by the RGB bytes, which is the layout ParseSizedRaw reads
  // with 3 channels.
  return ParseSizedRaw(RunCommand("/usr/bin/python3 -c \"" + script + "\" " + Quoted(path)), 3,
                       nullptr);
}

RgbaPicture DecodeWithImageMagick(const std::string& path) {
  // The "[0]" suffix makes ImageMagick read only the first picture of a file that holds several,
  // such as an icon.
  const std::string first = Quoted(path + "[0]");
  const std::string size = RunCommand("identify -format '%w %h\\n' " + first);
  const std::string samples = RunCommand("convert " + first + " -depth 8 rgba:-");
  RgbaPicture picture;
  // The size line from identify and the raw RGBA bytes are joined so that one parse checks both.
  // If either command failed, its empty output makes the parse throw.
  picture.rgb = ParseSizedRaw(size + samples, 4, &picture.alpha);
  return picture;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte with no newline translation; a file that cannot be opened gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
