// SPDX-License-Identifier: GPL-3.0-or-later
// Optimised GIFs beside the peers, on lossless frame sets: the scripted desktop (30 full-HD
// frames, written by bench/data/make_desktop_frames.py), a real terminal recording (40 frames
// of 900 x 600, bench/data/terminal) and the screen-content sets that
// bench/data/make_screen_frames.py draws (shell, gui, web, scene, pointer). The two terminal
// sets are also fed as the recorder feeds them with "压缩单帧图片" on: re-encoded as JPEG
// (quality 75, optimised Huffman tables).
//   lumora optimised   GifMaker with Optimize, frames added from BMP (or JPEG) files
//   lumora exact       the same without Optimize: the exact layout
//   gifsicle -O3       run on the exact layout's file
//   gifsicle -O3 ours  run on our optimised file: what its optimiser adds to true colours
//   ffmpeg palette     palettegen=stats_mode=diff + paletteuse=diff_mode=rectangle
//   ffmpeg plain       ffmpeg's GIF encoder with its default conversion
// Counters: file bytes, the lowest PSNR of a decoded frame against its source, for our
// optimised file the lowest per-frame PSNR difference to ffmpeg's palette file, for gifsicle on
// our file what it saved, and CPU time per frame (ours in process; a peer's as its child
// processes' user + system time). Times are wall clock of one run each.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/image_converter.h"
#include "output/gif/gif_maker.h"

namespace {

namespace fs = std::filesystem;

constexpr int kJpegQuality = 75;  // the recorder's default

struct FrameSet {
  fs::path folder;                  // frameNNN.bmp or frameNNN.jpg
  std::string pattern;              // ffmpeg's input pattern
  std::vector<std::string> files;   // in order
  std::vector<RgbImage> sources;    // what the GIF should show
  std::uintmax_t exact_bytes = 0;   // the exact layout's file, for gifsicle
  std::vector<double> ffmpeg_psnr;  // per frame, of ffmpeg's palette file
};

fs::path WorkFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "lumora-bench-gif.XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  return folder;
}

// The PNG frames of a set; every set but the recorded terminal is drawn by its script on first
// use.
std::vector<fs::path> PngFrames(const std::string& name) {
  fs::path folder = fs::path(LUMORA_SOURCE_DIR) / "bench/data" / name;
  if (name != "terminal") {
    folder = WorkFolder() / (name + "-png");
    const std::string script =
        name == "desktop" ? "make_desktop_frames.py" : "make_screen_frames.py " + name;
    if (!fs::exists(folder)) {
      const std::string command =
          "/usr/bin/python3 " LUMORA_SOURCE_DIR "/bench/data/" + script + " " + folder.string();
      if (std::system(command.c_str()) != 0) std::abort();
    }
  }
  std::vector<fs::path> frames;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") frames.push_back(entry.path());
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

RgbImage Decode(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  if (!bytes) std::abort();
  DecodedPicture picture = DecodeConverterSource(*bytes);
  if (picture.status != DecodeStatus::kOk) std::abort();
  return std::move(picture.image);
}

// The set as BMP files, or as the recorder's JPEG files; sources are what those decode to.
FrameSet& Set(const std::string& name, bool jpeg) {
  static std::map<std::string, FrameSet> sets;
  const std::string key = name + (jpeg ? "-jpeg" : "");
  auto found = sets.find(key);
  if (found != sets.end()) return found->second;
  FrameSet& set = sets[key];
  set.folder = WorkFolder() / key;
  fs::create_directories(set.folder);
  int number = 0;
  for (const fs::path& png : PngFrames(name)) {
    char file_name[32];
    std::snprintf(file_name, sizeof(file_name), jpeg ? "frame%03d.jpg" : "frame%03d.bmp", number++);
    const std::string target = (set.folder / file_name).string();
    if (jpeg) {
      if (ConvertToJpeg(png.string(), target, false, kJpegQuality, true, 0) != kConvertOk) {
        std::abort();
      }
    } else {
      WriteFileBytes(target, EncodeBmp24(Decode(png.string())));
    }
    set.files.push_back(target);
    set.sources.push_back(Decode(target));
  }
  set.pattern = (set.folder / (jpeg ? "frame%03d.jpg" : "frame%03d.bmp")).string();
  return set;
}

// Every frame as a viewer shows it, composed from giflib's images.
std::vector<RgbImage> DecodeGif(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) std::abort();
  RgbImage screen{gif->SWidth, gif->SHeight,
                  std::vector<std::uint8_t>(std::size_t(gif->SWidth) * gif->SHeight * 3)};
  std::vector<RgbImage> frames;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& desc = image.ImageDesc;
    for (int y = 0; y < desc.Height; ++y) {
      for (int x = 0; x < desc.Width; ++x) {
        const int index = image.RasterBits[std::size_t(y) * desc.Width + x];
        if (index == control.TransparentColor || index >= map->ColorCount) continue;
        std::uint8_t* pixel = screen.Row(desc.Top + y) + (desc.Left + x) * 3;
        pixel[0] = map->Colors[index].Red;
        pixel[1] = map->Colors[index].Green;
        pixel[2] = map->Colors[index].Blue;
      }
    }
    // A frame shown for several source frames (its delay covers theirs) counts for each.
    const int repeats = std::max(1, control.DelayTime / 10);
    for (int r = 0; r < repeats; ++r) frames.push_back(screen);
  }
  DGifCloseFile(gif, &error);
  return frames;
}

double Psnr(const RgbImage& a, const RgbImage& b) {
  double squared = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - b.pixels[i];
    squared += d * d;
  }
  const double mse = squared / static_cast<double>(a.pixels.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<double> FramePsnr(const std::string& gif, const FrameSet& set) {
  const std::vector<RgbImage> decoded = DecodeGif(gif);
  std::vector<double> psnr;
  for (std::size_t f = 0; f < set.sources.size() && f < decoded.size(); ++f) {
    psnr.push_back(Psnr(decoded[f], set.sources[f]));
  }
  if (decoded.size() != set.sources.size()) std::abort();
  return psnr;
}

void Report(benchmark::State& state, const std::string& gif, const FrameSet& set) {
  state.counters["file_kB"] = double(fs::file_size(gif)) / 1000;
  const std::vector<double> psnr = FramePsnr(gif, set);
  state.counters["min_psnr_dB"] = *std::min_element(psnr.begin(), psnr.end());
  if (!set.ffmpeg_psnr.empty()) {
    double worst = 1e9;
    for (std::size_t f = 0; f < psnr.size(); ++f)
      worst = std::min(worst, psnr[f] - set.ffmpeg_psnr[f]);
    state.counters["psnr_minus_ffmpeg_dB"] = worst;
  }
}

void RunCommand(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

double ChildrenCpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ProcessCpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the peer's command once for each iteration and counts its CPU time per frame.
void RunPeer(benchmark::State& state, const std::string& command, const FrameSet& set) {
  const double before_ms = ChildrenCpu_ms();
  for (auto _ : state) RunCommand(command);
  state.counters["cpu_ms_per_frame"] =
      (ChildrenCpu_ms() - before_ms) / static_cast<double>(state.iterations() * set.files.size());
}

// Every frame shown for 10 cs, as the peers' 10 frames a second.
void Lumora(benchmark::State& state, const std::string& name, bool jpeg, bool optimise) {
  FrameSet& set = Set(name, jpeg);
  const std::string out =
      (WorkFolder() / (optimise ? "lumora-opt.gif" : "lumora-exact.gif")).string();
  const double before_ms = ProcessCpu_ms();
  for (auto _ : state) {
    GifMaker maker;
    AnimationInfo info;
    info.Optimize = optimise;
    maker.Create(info);
    // As the recorder adds JPEG frames.
    if (jpeg) maker.SetChangeTolerance(JpegStillNoise(kJpegQuality));
    FrameInfo frame;
    frame.DelayTime = 10;
    for (const std::string& file : set.files) maker.AddFrame(frame, file, std::nullopt);
    maker.SaveGif(out);
  }
  state.counters["cpu_ms_per_frame"] =
      (ProcessCpu_ms() - before_ms) / static_cast<double>(state.iterations() * set.files.size());
  if (!optimise) set.exact_bytes = fs::file_size(out);
  Report(state, out, set);
}

void Gifsicle(benchmark::State& state, const std::string& name, bool jpeg) {
  FrameSet& set = Set(name, jpeg);
  const std::string exact = (WorkFolder() / "exact-for-gifsicle.gif").string();
  {
    GifMaker maker;
    maker.Create(AnimationInfo{});
    FrameInfo frame;
    frame.DelayTime = 10;
    for (const std::string& file : set.files) maker.AddFrame(frame, file, std::nullopt);
    maker.SaveGif(exact);
  }
  const std::string out = (WorkFolder() / "gifsicle.gif").string();
  RunPeer(state, "gifsicle -O3 '" + exact + "' -o '" + out + "'", set);
  Report(state, out, set);
}

// gifsicle's optimiser on our optimised file, whose colours are those of our frames; runs
// after lumora_optimised of the same set, which writes that file.
void GifsicleOnOurs(benchmark::State& state, const std::string& name, bool jpeg) {
  FrameSet& set = Set(name, jpeg);
  const std::string ours = (WorkFolder() / "lumora-opt.gif").string();
  const std::string out = (WorkFolder() / "gifsicle-ours.gif").string();
  RunPeer(state, "gifsicle -O3 '" + ours + "' -o '" + out + "'", set);
  Report(state, out, set);
  state.counters["saved_on_ours_pct"] =
      100.0 * (1.0 - double(fs::file_size(out)) / double(fs::file_size(ours)));
}

void FfmpegPalette(benchmark::State& state, const std::string& name, bool jpeg) {
  FrameSet& set = Set(name, jpeg);
  const std::string out = (WorkFolder() / "ffmpeg-palette.gif").string();
  RunPeer(state,
          "ffmpeg -v error -y -framerate 10 -i '" + set.pattern +
              "' -filter_complex '[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];"
              "[b][p]paletteuse=diff_mode=rectangle' '" +
              out + "'",
          set);
  set.ffmpeg_psnr = FramePsnr(out, set);
  Report(state, out, set);
}

void FfmpegPlain(benchmark::State& state, const std::string& name, bool jpeg) {
  FrameSet& set = Set(name, jpeg);
  const std::string out = (WorkFolder() / "ffmpeg-plain.gif").string();
  RunPeer(state, "ffmpeg -v error -y -framerate 10 -i '" + set.pattern + "' '" + out + "'", set);
  state.counters["file_kB"] = double(fs::file_size(out)) / 1000;
}

// The peers run first on each set, so that our counters can refer to ffmpeg's PSNR.
void Register(const std::string& name, bool jpeg) {
  const std::string suffix = "/" + name + (jpeg ? "/jpeg" : "/lossless");
  auto one_run = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  one_run(
      benchmark::RegisterBenchmark(("ffmpeg_palette" + suffix).c_str(), FfmpegPalette, name, jpeg));
  one_run(benchmark::RegisterBenchmark(("ffmpeg_plain" + suffix).c_str(), FfmpegPlain, name, jpeg));
  one_run(
      benchmark::RegisterBenchmark(("lumora_exact" + suffix).c_str(), Lumora, name, jpeg, false));
  one_run(benchmark::RegisterBenchmark(("gifsicle_O3" + suffix).c_str(), Gifsicle, name, jpeg));
  one_run(benchmark::RegisterBenchmark(("lumora_optimised" + suffix).c_str(), Lumora, name, jpeg,
                                       true));
  one_run(benchmark::RegisterBenchmark(("gifsicle_O3_on_ours" + suffix).c_str(), GifsicleOnOurs,
                                       name, jpeg));
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"desktop", "terminal", "shell", "gui", "web", "scene", "pointer"}) {
    Register(name, false);
  }
  for (const char* name : {"terminal", "shell"}) Register(name, true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(WorkFolder());
  return 0;
}
