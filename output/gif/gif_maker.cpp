// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/gif_maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "imaging/atomic_file.h"
#include "imaging/bmp.h"
#include "imaging/picture_decoder.h"
#include "output/gif/colour_reduction.h"
#include "output/gif/frame_journal.h"
#include "output/gif/frame_optimiser.h"
#include "output/gif/gbk_text.h"
#include "output/gif/gif_writer.h"
#include "output/gif/lzw_encoder.h"

namespace {

constexpr std::size_t kMaxTextBytes = 255;

enum class ErrorText {
  kNoPictureGiven,
  kNotPictureData,
  kNoMemoryForFile,
  kUndecodable,
  kNoMemoryForBitmap,
  kNoMemoryForRecord,
  kNoFrames,
  kNotCreated,
  kUnknown,
  kCount,
};

// The builder's texts in GBK, converted once from the UTF-8 literals.
const std::string& Text(ErrorText which) {
  static const std::string* const kTexts = [] {
    static const char* const kUtf8[] = {
        "没有指定载入文件路径和图片数据",
        "不是有效的图片数据",
        "为读取文件分配内存失败",
        "读入图片文件失败",
        "为位图分配内存失败",
        "为帧图片信息分配内存时出错",
        "还没有加入任何图片",
        "对象还未创建",
        "未知错误",
    };
    static_assert(std::size(kUtf8) == static_cast<std::size_t>(ErrorText::kCount));
    auto* texts = new std::string[std::size(kUtf8)];
    for (std::size_t i = 0; i < std::size(kUtf8); ++i) texts[i] = Utf8ToGbk(kUtf8[i]);
    return texts;
  }();
  return kTexts[static_cast<std::size_t>(which)];
}

// The platform's description of a file error, in GBK, at most 255 bytes.
std::string FileErrorText(int error_number) {
  char buffer[256];
  const char* description =
      error_number != 0 ? strerror_r(error_number, buffer, sizeof(buffer)) : "";
  if (description == nullptr || *description == '\0') return Text(ErrorText::kUnknown);
  std::string text = SystemTextToGbk(description);
  if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
  return text;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a whole file. On failure returns false and sets `error` (GBK).
bool ReadWholeFile(const std::string& path, Bytes& contents, std::string& error) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    error = FileErrorText(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = FileErrorText(EISDIR);
    return false;
  }
  try {
    contents.resize(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  } catch (const std::bad_alloc&) {
    error = Text(ErrorText::kNoMemoryForFile);
    return false;
  }
  std::size_t size = 0;
  while (true) {
    if (size == contents.size()) {
      // The file may have grown since fstat (or be a pipe): read on in chunks.
      try {
        contents.resize(size + 65536);
      } catch (const std::bad_alloc&) {
        error = Text(ErrorText::kNoMemoryForFile);
        return false;
      }
    }
    const ssize_t got = ::read(file.get(), contents.data() + size, contents.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = FileErrorText(errno);
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  contents.resize(size);
  return true;
}

std::string CutText(const std::string& text) { return text.substr(0, kMaxTextBytes); }

}  // namespace

struct GifMaker::Animation {
  StreamSettings settings;
  bool optimise = false;
  std::vector<EncodedFrame> frames;           // in memory, without a journal
  std::unique_ptr<FrameJournal> journal;      // the frames on disk instead
  std::optional<std::uint16_t> lastDelay_cs;  // the journal's last frame's, once known
  std::string last_error;
  // The last written frame's delay is its own plus that of the unchanged frames after it.
  std::uint16_t written_delay = 0;
  std::uint32_t skipped_delay = 0;
  std::optional<std::uint16_t> last_skipped_delay;  // set while the frame added last was skipped
  // What the optimised mode compares the next frame with.
  DisplayedScreen screen;
  // Working memory reused from frame to frame.
  LzwEncoder encoder;
  FrameOptimiser optimiser;
  OptimisedFrame optimised;
  IndexedFrame indexed;
  Bytes encoded;

  // Drops the frames and returns the animation settings to their defaults; the interlace
  // flag and the mode stay (so frames encoded later match them).
  void DropFramesAndSettings() {
    frames.clear();
    journal.reset();
    lastDelay_cs.reset();
    screen = DisplayedScreen{};
    optimiser.SetGlobalTable({});
    const bool interlace = settings.interlace;
    settings = StreamSettings{};
    settings.interlace = interlace;
    settings.first_frame_uses_global_table = optimise;
  }

  std::size_t FrameCount() const { return journal ? journal->frameCount() : frames.size(); }

  bool Fail(std::string text) {
    last_error = std::move(text);
    return false;
  }

  // Decodes one picture into `picture`; false with last_error set.
  bool Decode(std::span<const std::uint8_t> bytes, DecodedPicture& picture);
  // Reduces and encodes a whole picture into `frame`, as the exact layout does.
  void ConvertPicture(const RgbImage& image, bool dither, EncodedFrame& frame);
  // The changed part of the picture into `frame`; false when nothing changed.
  bool OptimisePicture(const RgbImage& image, EncodedFrame& frame);
  // Stores the entries the global table gained for the frame just optimised, before the frame
  // (in the journal too); false with errno, and then the optimiser forgets them.
  bool KeepGlobalAdditions() {
    const Bytes& added = optimised.global_additions;
    if (added.empty()) return true;
    if (journal && !journal->AppendGlobalColours(optimised.first_global_addition, added)) {
      optimiser.SetGlobalTable(settings.global_palette);
      return false;
    }
    settings.global_palette.insert(settings.global_palette.end(), added.begin(), added.end());
    return true;
  }
  // A 1 x 1 frame at 0,0 that shows nothing, in `frame` and `optimised`.
  void TransparentPixel(EncodedFrame& frame) {
    optimised.left = optimised.top = 0;
    optimised.global_additions.clear();
    optimised.transparent = true;
    frame.width = frame.height = 1;
    frame.palette_bits = 1;
    frame.transparent_index = 0;
    frame.palette_and_data.assign(6, 0);
    const std::uint8_t index = 0;
    encoder.EncodeImage({&index, 1}, 1, 1, settings.interlace, frame.palette_and_data, 2);
  }
  void SetWrittenDelay() {
    const auto delay =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(written_delay + skipped_delay, 0xFFFF));
    if (!journal) {
      frames.back().record.delay = delay;
      return;
    }
    // Kept in memory for the save; the journal's record is for a recovery after a crash, and a
    // failed append of it loses nothing while the recorder runs.
    lastDelay_cs = delay;
    journal->AppendDelay(delay);
  }
};

bool GifMaker::Animation::Decode(std::span<const std::uint8_t> bytes, DecodedPicture& picture) {
  picture = DecodeFramePicture(bytes);
  if (picture.status == DecodeStatus::kOutOfMemory)
    return Fail(Text(ErrorText::kNoMemoryForBitmap));
  if (picture.status != DecodeStatus::kOk) return Fail(Text(ErrorText::kUndecodable));
  return true;
}

bool GifMaker::Animation::OptimisePicture(const RgbImage& image, EncodedFrame& frame) {
  if (!optimiser.Optimise(image, settings.interlace, screen, optimised)) return false;
  frame.width = static_cast<std::uint16_t>(optimised.width);
  frame.height = static_cast<std::uint16_t>(optimised.height);
  frame.palette_bits = optimised.palette_bits;
  frame.transparent_index = optimised.transparent_index;
  frame.palette_and_data.reserve(optimised.palette.size() + optimised.image_data.size());
  frame.palette_and_data.assign(optimised.palette.begin(), optimised.palette.end());
  frame.palette_and_data.insert(frame.palette_and_data.end(), optimised.image_data.begin(),
                                optimised.image_data.end());
  return true;
}

void GifMaker::Animation::ConvertPicture(const RgbImage& image, bool dither, EncodedFrame& frame) {
  if (dither) {
    ReduceByDithering(image, indexed);
  } else {
    ReduceByPopularity(image, indexed);
  }
  encoded.clear();
  encoded.insert(encoded.end(), &indexed.palette[0][0], &indexed.palette[0][0] + 768);
  encoder.EncodeImage(indexed.indices, indexed.width, indexed.height, settings.interlace, encoded);
  frame.palette_and_data.assign(encoded.begin(), encoded.end());
  frame.width = static_cast<std::uint16_t>(indexed.width);
  frame.height = static_cast<std::uint16_t>(indexed.height);
}

GifMaker::GifMaker() = default;
GifMaker::~GifMaker() = default;

bool GifMaker::Create(const AnimationInfo& info) {
  if (animation_) {
    animation_->DropFramesAndSettings();
  } else {
    animation_ = std::make_unique<Animation>();
  }
  StreamSettings& settings = animation_->settings;
  settings.width = static_cast<std::uint16_t>(info.Width);
  settings.height = static_cast<std::uint16_t>(info.Depth);
  settings.loop = info.LOOP;
  settings.loop_count = static_cast<std::uint16_t>(info.LoopCount);
  settings.comment = info.exposition;
  settings.interlace = info.Interlace;
  animation_->optimise = info.Optimize;
  settings.first_frame_uses_global_table = info.Optimize;
  return true;
}

void GifMaker::Clear() { animation_.reset(); }

void GifMaker::Reset() {
  if (animation_) animation_->DropFramesAndSettings();
}

bool GifMaker::AddFrame(const FrameInfo& frame, const std::optional<std::string>& path,
                        std::optional<std::span<const std::uint8_t>> bytes) {
  if (!animation_) return false;
  Animation& animation = *animation_;
  if (!path && !bytes) return animation.Fail(Text(ErrorText::kNoPictureGiven));
  if (!path && bytes->size() < kBmpHeaderBytes) {
    return animation.Fail(Text(ErrorText::kNotPictureData));
  }
  animation.last_error.clear();

  Bytes file_contents;
  std::span<const std::uint8_t> picture_bytes;
  if (path) {
    std::string error;
    if (!ReadWholeFile(*path, file_contents, error)) return animation.Fail(std::move(error));
    picture_bytes = file_contents;
  } else {
    picture_bytes = *bytes;
  }

  DecodedPicture picture;
  if (!animation.Decode(picture_bytes, picture)) return false;
  file_contents = Bytes{};
  return AddFrame(frame, picture.image);
}

bool GifMaker::AddFrame(const FrameInfo& frame, const RgbImage& image) {
  if (!animation_) return false;
  Animation& animation = *animation_;
  animation.last_error.clear();
  // A GIF image descriptor holds 16-bit sizes: larger pictures cannot be written.
  if (image.width > 0xFFFF || image.height > 0xFFFF)
    return animation.Fail(Text(ErrorText::kUndecodable));
  const std::uint16_t delay = static_cast<std::uint16_t>(frame.DelayTime);
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // Frames that ask for their own position, disposal, transparency, dithering or comment are
  // written whole as asked, and the next frame is compared with nothing.
  const bool optimisable = animation.optimise && frame.Left == 0 && frame.Top == 0 &&
                           (frame.DisposalMethod & 7) <= 离开 && !frame.Transparency &&
                           !frame.Dither && frame.exposition.empty();
  EncodedFrame encoded;
  try {
    if (optimisable) {
      const bool changed = animation.OptimisePicture(image, encoded);
      if (!changed && animation.FrameCount() > 1) {
        // Nothing changed: the frame before stays on screen for this frame's time too.
        animation.skipped_delay += delay;
        animation.last_skipped_delay = delay;
        animation.SetWrittenDelay();
        return true;
      }
      // A file of one image keeps no delay: a second image, one transparent pixel, carries
      // the time of a still recording.
      if (!changed) animation.TransparentPixel(encoded);
      encoded.record = FrameRecord{delay,
                                   static_cast<std::uint16_t>(animation.optimised.left),
                                   static_cast<std::uint16_t>(animation.optimised.top),
                                   离开,
                                   animation.optimised.transparent,
                                   {}};
    } else {
      animation.screen = DisplayedScreen{};
      animation.ConvertPicture(image, frame.Dither, encoded);
    }
  } catch (const std::bad_alloc&) {
    animation.screen = DisplayedScreen{};
    animation.optimiser.SetGlobalTable(animation.settings.global_palette);
    return animation.Fail(Text(ErrorText::kNoMemoryForBitmap));
  }
  try {
    if (!optimisable) {
      encoded.record = FrameRecord{delay,
                                   static_cast<std::uint16_t>(frame.Left),
                                   static_cast<std::uint16_t>(frame.Top),
                                   frame.DisposalMethod,
                                   frame.Transparency,
                                   CutText(frame.exposition)};
    }
    width = encoded.width;
    height = encoded.height;
    if (optimisable && !animation.KeepGlobalAdditions()) {
      animation.screen = DisplayedScreen{};
      return animation.Fail(FileErrorText(errno));
    }
    if (animation.journal) {
      if (!animation.journal->AppendFrame(encoded)) {
        animation.screen = DisplayedScreen{};
        return animation.Fail(FileErrorText(errno));
      }
      animation.lastDelay_cs.reset();
    } else {
      animation.frames.push_back(std::move(encoded));
    }
  } catch (const std::bad_alloc&) {
    animation.screen = DisplayedScreen{};
    animation.optimiser.SetGlobalTable(animation.settings.global_palette);
    return animation.Fail(Text(ErrorText::kNoMemoryForRecord));
  }
  animation.written_delay = delay;
  animation.skipped_delay = 0;
  animation.last_skipped_delay.reset();

  if (animation.FrameCount() == 1) {
    StreamSettings& settings = animation.settings;
    if (settings.width == 0) settings.width = width;
    if (settings.height == 0) settings.height = height;
  }
  return true;
}

bool GifMaker::SetLastFrameDelay(std::uint16_t delay_cs) {
  if (!animation_ || animation_->FrameCount() == 0) return false;
  Animation& animation = *animation_;
  if (animation.last_skipped_delay) {
    animation.skipped_delay = animation.skipped_delay - *animation.last_skipped_delay + delay_cs;
    animation.last_skipped_delay = delay_cs;
  } else {
    animation.written_delay = delay_cs;
  }
  animation.SetWrittenDelay();
  return true;
}

void GifMaker::SetChangeTolerance(int tolerance) {
  if (animation_) animation_->optimiser.SetChangeTolerance(tolerance);
}

bool GifMaker::SaveGif(const std::string& path) {
  if (!animation_) return false;
  Animation& animation = *animation_;
  if (animation.FrameCount() == 0) return animation.Fail(Text(ErrorText::kNoFrames));
  animation.last_error.clear();

  // The old file stays whole until the new one is complete on disk.
  AtomicFile file;
  if (!file.Create(path)) return animation.Fail(FileErrorText(errno));
  bool written = false;
  if (animation.journal) {
    FrameJournal::Reader frames(*animation.journal, animation.lastDelay_cs);
    written = WriteGifStream(file.fd(), animation.settings, frames);
  } else {
    written = WriteGifStream(file.fd(), animation.settings, animation.frames);
  }
  if (!written || !file.Commit()) {
    const int error = errno;
    file.Discard();
    return animation.Fail(FileErrorText(error));
  }
  return true;
}

std::string GifMaker::GetError() const {
  if (!animation_) return Text(ErrorText::kNotCreated);
  return animation_->last_error;
}

bool GifMaker::IsCreated() const { return animation_ != nullptr; }

std::int32_t GifMaker::FrameCount() const {
  return animation_ ? static_cast<std::int32_t>(animation_->FrameCount()) : 0;
}

std::int64_t GifMaker::Length_cs() const {
  if (!animation_) return 0;
  const Animation& animation = *animation_;
  std::int64_t length_cs = 0;
  if (animation.journal) {
    FrameJournal::Reader frames(*animation.journal, animation.lastDelay_cs);
    for (const EncodedFrame* frame = frames.Next(); frame != nullptr; frame = frames.Next())
      length_cs += frame->record.delay;
  } else {
    for (const EncodedFrame& frame : animation.frames) length_cs += frame.record.delay;
  }
  return length_cs;
}

bool GifMaker::StartJournal(const std::string& path) {
  if (!animation_) return false;
  Animation& animation = *animation_;
  if (animation.FrameCount() != 0) return animation.Fail(Text(ErrorText::kUnknown));
  auto journal = std::make_unique<FrameJournal>();
  if (!journal->Create(path, animation.settings)) return animation.Fail(FileErrorText(errno));
  animation.journal = std::move(journal);
  return true;
}

bool GifMaker::MoveJournal(const std::string& path) {
  if (!animation_ || !animation_->journal) return false;
  Animation& animation = *animation_;
  if (!animation.journal->MoveTo(path)) return animation.Fail(FileErrorText(errno));
  // The last frame's delay may not have reached the old file.
  if (animation.lastDelay_cs) animation.journal->AppendDelay(*animation.lastDelay_cs);
  return true;
}

bool GifMaker::JournalDeleted() const {
  return animation_ && animation_->journal && animation_->journal->Deleted();
}

bool GifMaker::OpenJournal(const std::string& path) {
  constexpr std::uint16_t kUnknownDelay_cs = 100;
  auto journal = std::make_unique<FrameJournal>();
  if (!journal->Open(path, kUnknownDelay_cs)) {
    if (!animation_) animation_ = std::make_unique<Animation>();
    return animation_->Fail(FileErrorText(errno));
  }
  animation_ = std::make_unique<Animation>();
  animation_->settings = journal->settings();
  animation_->journal = std::move(journal);
  return true;
}
