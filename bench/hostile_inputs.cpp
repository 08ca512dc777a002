// SPDX-License-Identifier: GPL-3.0-or-later
// The malformed and hostile inputs of tests/data/bad, each decoded by LoadPicture (which picks
// our decoder by signature) and, in the same run, by peers: the libraries as a plain program
// uses them (libjpeg with its warnings ignored, libpng's simplified API, giflib's DGifSlurp and
// a screen-sized canvas) and ImageMagick's convert as a process. Besides the time per input,
// each reports the peak resident memory that one decoding adds ("peak_MiB"), measured in a
// child process; for convert it is the whole process's peak and CPU time, so an ordinary small
// picture is also run as its baseline.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/image_converter.h"
#include "imaging/picture.h"

namespace {

namespace fs = std::filesystem;

using Decoder = std::function<bool(const Bytes&)>;  // true when a picture came out

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in KiB.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long kib = 0;
  while (status >> name) {
    if (name == field) {
      status >> kib;
      break;
    }
  }
  return kib;
}

// How far one run of `decode` raises the resident memory of a child process that starts with
// its freed heap handed back and its high-water mark reset.
double PeakMibOf(const Decoder& decode, const Bytes& bytes) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKib("VmRSS:");
    decode(bytes);
    const long grown = StatusKib("VmHWM:") - before;
    [[maybe_unused]] const ssize_t written = write(channel[1], &grown, sizeof grown);
    _exit(0);
  }
  close(channel[1]);
  long grown_kib = -1024;
  [[maybe_unused]] const ssize_t read_bytes = read(channel[0], &grown_kib, sizeof grown_kib);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return static_cast<double>(grown_kib) / 1024.0;
}

bool Lumora(const Bytes& bytes) { return LoadPicture(bytes) != nullptr; }

// libjpeg as its example program uses it: the whole picture allocated after the header, every
// scanline read, warnings (data cut short, corrupt data) let through.
bool PlainLibjpeg(const Bytes& bytes) {
  struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
  } errors;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr, int) {};
  std::vector<JSAMPLE>* image = new std::vector<JSAMPLE>;
  bool decoded = false;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image->resize(std::size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = image->data() + std::size_t(cinfo.output_scanline) * cinfo.output_width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    decoded = true;
  }
  jpeg_destroy_decompress(&cinfo);
  delete image;
  return decoded;
}

bool PlainLibpng(const Bytes& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels;
  try {
    pixels.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return false;
  }
  const bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  png_image_free(&image);
  return decoded;
}

bool PlainGiflib(const Bytes& bytes) {
  struct Reader {
    const Bytes* bytes;
    std::size_t at = 0;
    static int Read(GifFileType* gif, GifByteType* out, int length) {
      auto* self = static_cast<Reader*>(gif->UserData);
      const std::size_t count = std::min<std::size_t>(length, self->bytes->size() - self->at);
      std::memcpy(out, self->bytes->data() + self->at, count);
      self->at += count;
      return int(count);
    }
  } reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, Reader::Read, &error);
  if (!gif) return false;
  bool decoded = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
  if (decoded) {  // the screen the first image is drawn on
    try {
      std::vector<std::uint8_t> canvas(std::size_t(gif->SWidth) * gif->SHeight * 3);
      benchmark::DoNotOptimize(canvas.data());
    } catch (const std::bad_alloc&) {
      decoded = false;
    }
  }
  DGifCloseFile(gif, &error);
  return decoded;
}

struct ProcessCost {
  bool decoded = false;
  double peak_mib = 0;
  double cpu_ms = 0;
};

// ImageMagick's convert decoding the file to raw RGB thrown away. The child is forked (not
// spawned on a shared address space) from a parent whose freed heap was handed back, so its
// peak is convert's own, at least the parent's small resident size.
ProcessCost ImageMagick(const std::string& path) {
  malloc_trim(0);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("convert", "convert", path.c_str(), "rgb:/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          static_cast<double>(usage.ru_maxrss) / 1024.0, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

void RunDecoder(benchmark::State& state, const Decoder& decode, const Bytes& bytes) {
  bool decoded = false;
  for (auto _ : state) decoded = decode(bytes);
  state.counters["peak_MiB"] = PeakMibOf(decode, bytes);
  state.counters["bytes"] = double(bytes.size());
  state.SetLabel(decoded ? "decoded" : "refused");
}

// The time column is the parent's wall time; "cpu_ms" is convert's own CPU time per run.
void RunImageMagick(benchmark::State& state, const std::string& path) {
  ProcessCost cost;
  double cpu_ms = 0;
  for (auto _ : state) {
    cost = ImageMagick(path);
    cpu_ms += cost.cpu_ms;
  }
  state.counters["peak_MiB"] = cost.peak_mib;
  state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
  state.SetLabel(cost.decoded ? "decoded" : "refused");
}

// The library a plain program would decode this format with, if there is one.
const Decoder* PlainPeerFor(const std::string& name) {
  static const Decoder jpeg = PlainLibjpeg, png = PlainLibpng, gif = PlainGiflib;
  if (name.starts_with("jpeg")) return &jpeg;
  if (name.starts_with("png")) return &png;
  if (name.starts_with("gif")) return &gif;
  return nullptr;
}

// What the pixel budget lets through at its edge: a flat 4K UHD screen, re-encoded by the
// recorder's own converters (baseline JPEG with optimised tables, PNG), a few kilobytes each.
std::vector<std::pair<std::string, Bytes>> FlatUhdPictures() {
  const fs::path folder =
      fs::temp_directory_path() / ("lumora-bench-uhd-" + std::to_string(getpid()));
  fs::create_directories(folder);
  RgbImage flat{3840, 2160, std::vector<std::uint8_t>(std::size_t{3840} * 2160 * 3, 0x80)};
  const std::string bmp = (folder / "flat.bmp").string();
  WriteFileBytes(bmp, EncodeBmp24(flat));
  const std::string jpeg = (folder / "flat.jpg").string();
  const std::string png = (folder / "flat.png").string();
  ConvertToJpeg(bmp, jpeg, false, 75, true, 0);
  ConvertToPng(bmp, png, 24);
  std::vector<std::pair<std::string, Bytes>> pictures = {
      {"valid_flat_uhd.jpg", ReadFileBytes(jpeg).value_or(Bytes{})},
      {"valid_flat_uhd.png", ReadFileBytes(png).value_or(Bytes{})}};
  fs::remove_all(folder);
  return pictures;
}

const bool kRegistered = [] {
  const fs::path source = LUMORA_SOURCE_DIR;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(source / "tests/data/bad")) {
    if (entry.path().extension() != ".py") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    const Bytes bytes = ReadFileBytes(file.string()).value_or(Bytes{});
    benchmark::RegisterBenchmark(("Lumora/" + name).c_str(), [bytes =
                                                                  bytes](benchmark::State& state) {
      RunDecoder(state, Lumora, bytes);
    })->Unit(benchmark::kMillisecond);
    if (const Decoder* peer = PlainPeerFor(name)) {
      benchmark::RegisterBenchmark(("Library/" + name).c_str(), [bytes,
                                                                 peer](benchmark::State& state) {
        RunDecoder(state, *peer, bytes);
      })->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("ImageMagick/" + name).c_str(), [path = file.string()](
                                                                      benchmark::State& state) {
      RunImageMagick(state, path);
    })->Unit(benchmark::kMillisecond);
  }
  for (const auto& [name, bytes] : FlatUhdPictures()) {
    benchmark::RegisterBenchmark(("Lumora/" + name).c_str(), [bytes =
                                                                  bytes](benchmark::State& state) {
      RunDecoder(state, Lumora, bytes);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("Library/" + name).c_str(),
        [bytes = bytes, peer = PlainPeerFor(name.ends_with(".jpg") ? "jpeg" : "png")](
            benchmark::State& state) { RunDecoder(state, *peer, bytes); })
        ->Unit(benchmark::kMillisecond);
  }
  const std::string baseline = (source / "tests/imaging/data/pattern.png").string();
  benchmark::RegisterBenchmark("ImageMagick/baseline_small_png", [baseline](benchmark::State& s) {
    RunImageMagick(s, baseline);
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
