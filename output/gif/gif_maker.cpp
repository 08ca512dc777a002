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
  std::vector<EncodedFrame> frames;           // in memory, without a journal
  std::unique_ptr<FrameJournal> journal;      // the frames on disk instead
  std::optional<std::uint16_t> lastDelay_cs;  // the journal's last frame's, once known
  std::string last_error;
  // Working memory reused from frame to frame.
  LzwEncoder encoder;
  IndexedFrame indexed;
  Bytes encoded;

  // Drops the frames and returns the animation settings to their defaults; the interlace
  // flag stays (so frames encoded later match it).
  void DropFramesAndSettings() {
    frames.clear();
    journal.reset();
    lastDelay_cs.reset();
    const bool interlace = settings.interlace;
    settings = StreamSettings{};
    settings.interlace = interlace;
  }

  std::size_t FrameCount() const { return journal ? journal->frameCount() : frames.size(); }

  bool Fail(std::string text) {
    last_error = std::move(text);
    return false;
  }

  // Decodes, reduces and encodes one picture into `frame`; false with last_error set.
  bool ConvertPicture(std::span<const std::uint8_t> bytes, bool dither, EncodedFrame& frame);
};

bool GifMaker::Animation::ConvertPicture(std::span<const std::uint8_t> bytes, bool dither,
                                         EncodedFrame& frame) {
  DecodedPicture picture = DecodeFramePicture(bytes);
  if (picture.status == DecodeStatus::kOutOfMemory)
    return Fail(Text(ErrorText::kNoMemoryForBitmap));
  // A GIF image descriptor holds 16-bit sizes: larger pictures cannot be written.
  if (picture.status != DecodeStatus::kOk || picture.image.width > 0xFFFF ||
      picture.image.height > 0xFFFF) {
    return Fail(Text(ErrorText::kUndecodable));
  }
  try {
    if (dither) {
      ReduceByDithering(picture.image, indexed);
    } else {
      ReduceByPopularity(picture.image, indexed);
    }
    picture.image = RgbImage{};
    encoded.clear();
    encoded.insert(encoded.end(), &indexed.palette[0][0], &indexed.palette[0][0] + 768);
    encoder.EncodeImage(indexed.indices, indexed.width, indexed.height, settings.interlace,
                        encoded);
    frame.palette_and_data.assign(encoded.begin(), encoded.end());
  } catch (const std::bad_alloc&) {
    return Fail(Text(ErrorText::kNoMemoryForBitmap));
  }
  frame.width = static_cast<std::uint16_t>(indexed.width);
  frame.height = static_cast<std::uint16_t>(indexed.height);
  return true;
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

  EncodedFrame encoded;
  if (!animation.ConvertPicture(picture_bytes, frame.Dither, encoded)) return false;
  file_contents = Bytes{};
  const std::uint16_t width = encoded.width;
  const std::uint16_t height = encoded.height;
  try {
    encoded.record = FrameRecord{static_cast<std::uint16_t>(frame.DelayTime),
                                 static_cast<std::uint16_t>(frame.Left),
                                 static_cast<std::uint16_t>(frame.Top),
                                 frame.DisposalMethod,
                                 frame.Transparency,
                                 CutText(frame.exposition)};
    if (animation.journal) {
      if (!animation.journal->AppendFrame(encoded)) return animation.Fail(FileErrorText(errno));
      animation.lastDelay_cs.reset();
    } else {
      animation.frames.push_back(std::move(encoded));
    }
  } catch (const std::bad_alloc&) {
    return animation.Fail(Text(ErrorText::kNoMemoryForRecord));
  }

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
  if (!animation.journal) {
    animation.frames.back().record.delay = delay_cs;
    return true;
  }
  // Kept in memory for the save; the journal's record is for a recovery after a crash, and a
  // failed append of it loses nothing while the recorder runs.
  animation.lastDelay_cs = delay_cs;
  animation.journal->AppendDelay(delay_cs);
  return true;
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

bool GifMaker::StartJournal(const std::string& path) {
  if (!animation_) return false;
  Animation& animation = *animation_;
  if (animation.FrameCount() != 0) return animation.Fail(Text(ErrorText::kUnknown));
  auto journal = std::make_unique<FrameJournal>();
  if (!journal->Create(path, animation.settings)) return animation.Fail(FileErrorText(errno));
  animation.journal = std::move(journal);
  return true;
}

bool GifMaker::OpenJournal(const std::string& path) {
  constexpr std::uint16_t kUnknownDelay_cs = 100;
  auto journal = std::make_unique<FrameJournal>();
  if (!journal->Open(path, kUnknownDelay_cs) || journal->frameCount() == 0) {
    if (!animation_) animation_ = std::make_unique<Animation>();
    return animation_->Fail(journal->frameCount() == 0 ? Text(ErrorText::kNoFrames)
                                                       : FileErrorText(errno));
  }
  animation_ = std::make_unique<Animation>();
  animation_->settings = journal->settings();
  animation_->journal = std::move(journal);
  return true;
}
