// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/video/video_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/atomic_file.h"
#include "imaging/bytes.h"
#include "output/video/libav_handles.h"
#include "output/video/mp4_fragments.h"
#include "output/video/video_sound_track.h"
#include "recording/bounded_worker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr AVRational kMillisecond{1, 1000};
constexpr std::size_t kMaxWaitingFrames = 2;
constexpr std::int64_t kMaxInterleaveDelta_us = 500'000;
constexpr std::int64_t kAacPrimingSamples = 1024;

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const {
    if (context == nullptr) return;
    if ((context->flags & AVFMT_FLAG_CUSTOM_IO) != 0) {
      // Writes through a descriptor of the caller's, which stays open.
      avio_flush(context->pb);
      av_freep(&context->pb->buffer);
      avio_context_free(&context->pb);
    } else if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0) {
      avio_closep(&context->pb);
    }
    avformat_free_context(context);
  }
};
using OutputContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;

struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// Constant-quality factors: x264's CRF (0..51) and libvpx's CQ level (0..63) for VP9, where
// about the same number gives a visibly worse picture than in H.264.
int QualityFactor(VideoFormat format, VideoQuality quality) {
  static constexpr std::array<int, 3> kH264{18, 23, 28};
  static constexpr std::array<int, 3> kVp9{24, 32, 40};
  const auto index = static_cast<std::size_t>(quality);
  return format == VideoFormat::kMp4 ? kH264.at(index) : kVp9.at(index);
}

// A queued picture: top-down BGR or RGB rows of the even size, the last column and row repeated
// where the picture's size was odd.
struct QueuedFrame {
  Bytes pixels;
  bool bgr = true;
  std::int64_t time_ms = 0;
};

// A work file of a fixed name, made new (an old one of that name removed first) without
// following a link planted in its place; its descriptor, or -1.
int CreateWorkFile(const std::string& path) {
  ::unlink(path.c_str());
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Writes all of `size` bytes at the descriptor's place; false with errno set when it cannot.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    size -= std::size_t(put);
  }
  return true;
}

bool CopyFileThroughAtomicSave(const std::string& from, const std::string& to, std::string& error) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = "cannot read " + from + ": " + std::strerror(errno);
    return false;
  }
  AtomicFile target;
  bool written = target.Create(to);
  std::vector<char> block(std::size_t(1) << 20);
  while (written) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got <= 0) {
      written = got == 0;
      break;
    }
    for (ssize_t done = 0; written && done < got;) {
      const ssize_t put = ::write(target.fd(), block.data() + done, std::size_t(got - done));
      written = put > 0;
      done += std::max<ssize_t>(put, 0);
    }
  }
  written = written && target.Commit();
  if (!written) error = "cannot write " + to + ": " + std::strerror(errno);
  ::close(source);
  return written;
}

// Remuxes every whole packet of `from` into an MP4 at `to` with its index in front. A killed
// recording's last, partial fragment ends the copy.
// A work file opened for reading, its streams found (the picture's first, then the sound's if
// it has one); null with the status when it cannot be.
InputContext OpenWorkFile(const std::string& path, int& status) {
  AVFormatContext* opened = nullptr;
  status = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  InputContext input(opened);
  if (status >= 0) status = avformat_find_stream_info(input.get(), nullptr);
  if (status < 0 || input->nb_streams < 1 || input->nb_streams > 2 ||
      input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
    return InputContext();
  return input;
}

bool RemuxToFastStartMp4(const std::string& from, const std::string& to, std::string& error) {
  int status = 0;
  InputContext input = OpenWorkFile(from, status);
  if (!input) {
    error = "cannot read the recording " + from + ": " + AvError(status);
    return false;
  }
  AVFormatContext* created = nullptr;
  status = avformat_alloc_output_context2(&created, nullptr, "mp4", to.c_str());
  OutputContext output(created);
  if (status < 0) {
    error = AvError(status);
    return false;
  }
  // A fragmented file's packets come without their durations, and a last sample without one
  // would be dropped: each packet is held until the next of its stream (or the stream's end)
  // gives it one.
  struct Held {
    const AVStream* in = nullptr;
    AVStream* out = nullptr;
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    bool holding = false;
    std::int64_t gap = 1;
    std::int64_t priming = 0;  // leading samples the decoder drops, in the stream's time base
  };
  std::vector<Held> streams(input->nb_streams);
  for (unsigned index = 0; index < input->nb_streams; ++index) {
    Held& held = streams[index];
    held.in = input->streams[index];
    held.out = avformat_new_stream(output.get(), nullptr);
    avcodec_parameters_copy(held.out->codecpar, held.in->codecpar);
    held.out->codecpar->codec_tag = 0;
    held.out->time_base = held.in->time_base;
    // FFmpeg's AAC encoder begins with 1024 samples of priming, which the work file keeps on
    // its timeline (VideoSoundTrack): the saved track starts that much before the pictures,
    // and its edit list has the players skip them.
    if (held.in->codecpar->codec_id == AV_CODEC_ID_AAC) {
      held.priming = av_rescale_q(kAacPrimingSamples, AVRational{1, held.in->codecpar->sample_rate},
                                  held.in->time_base);
    }
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  // faststart reads the file again by name: the muxer opens it itself.
  const int made = CreateWorkFile(to);
  if (made >= 0) ::close(made);
  status = made >= 0 ? avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) : AVERROR(errno);
  if (status >= 0) status = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  if (status < 0) {
    error = "cannot write " + to + ": " + AvError(status);
    return false;
  }
  const auto writeHeld = [&](Held& held, std::int64_t until) {
    AVPacket* packet = held.packet.get();
    held.gap = std::max<std::int64_t>(until - packet->dts, 1);
    packet->duration = held.gap;
    packet->dts -= held.priming;
    packet->pts -= held.priming;
    av_packet_rescale_ts(packet, held.in->time_base, held.out->time_base);
    packet->stream_index = held.out->index;
    status = av_interleaved_write_frame(output.get(), packet);
    held.holding = false;
  };
  std::unique_ptr<AVPacket, PacketFree> next(av_packet_alloc());
  while (status >= 0 && av_read_frame(input.get(), next.get()) >= 0) {
    if ((next->flags & AV_PKT_FLAG_CORRUPT) != 0) break;
    Held& held = streams[static_cast<std::size_t>(next->stream_index)];
    if (held.holding) writeHeld(held, next->dts);
    av_packet_unref(held.packet.get());
    av_packet_move_ref(held.packet.get(), next.get());
    held.holding = true;
  }
  for (Held& held : streams) {
    if (status < 0 || !held.holding) continue;
    const AVStream* in = held.in;
    const bool ended = in->duration != AV_NOPTS_VALUE && in->duration > 0;
    const std::int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    writeHeld(held, ended ? start + in->duration : held.packet->dts + held.gap);
  }
  if (status >= 0) status = av_write_trailer(output.get());
  if (status < 0) error = "cannot write " + to + ": " + AvError(status);
  return status >= 0;
}

}  // namespace

const char* VideoExtension(VideoFormat format) {
  return format == VideoFormat::kMp4 ? ".mp4" : ".webm";
}

// A work file as a demuxer can read it whole: for an MP4 with damaged fragments, a copy beside
// it without them, removed when this goes; else the work file itself.
class ReadableWorkFile {
 public:
  explicit ReadableWorkFile(const std::string& workPath)
      : repaired_(workPath + ".whole.mp4"),
        isCopy_(KindOfWorkFile(workPath) == VideoFormat::kMp4 &&
                CopyWholeFragments(workPath, repaired_)),
        path_(isCopy_ ? repaired_ : workPath) {}
  ReadableWorkFile(const ReadableWorkFile&) = delete;
  ReadableWorkFile& operator=(const ReadableWorkFile&) = delete;
  ~ReadableWorkFile() {
    if (isCopy_) ::unlink(repaired_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  static VideoFormat KindOfWorkFile(const std::string& path) {
    return path.ends_with(VideoExtension(VideoFormat::kWebM)) ? VideoFormat::kWebM
                                                              : VideoFormat::kMp4;
  }
  std::string repaired_;
  bool isCopy_;
  std::string path_;
};

VideoWorkFileContents ReadVideoWorkFile(const std::string& workPath) {
  const ReadableWorkFile readable(workPath);
  int status = 0;
  const InputContext input = OpenWorkFile(readable.path(), status);
  if (!input) return {};
  const AVStream* stream = input->streams[0];
  // A fragmented file's packets may come without durations: the last one then shows as long as
  // the step before it.
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  VideoWorkFileContents contents;
  std::int64_t first = AV_NOPTS_VALUE;
  std::int64_t last = AV_NOPTS_VALUE;
  std::int64_t lastDuration = 0;
  std::int64_t step = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const std::int64_t pts = packet->pts;
    const std::int64_t duration = packet->duration;
    const bool picture = packet->stream_index == stream->index;
    const bool whole = (packet->flags & AV_PKT_FLAG_CORRUPT) == 0 && pts != AV_NOPTS_VALUE;
    av_packet_unref(packet.get());
    if (!whole) break;
    if (!picture) continue;
    ++contents.frames;
    if (first == AV_NOPTS_VALUE) first = pts;
    if (last != AV_NOPTS_VALUE && pts > last) step = pts - last;
    if (last == AV_NOPTS_VALUE || pts >= last) {
      last = pts;
      lastDuration = duration;
    }
  }
  if (first == AV_NOPTS_VALUE) return contents;
  const std::int64_t end = last + (lastDuration > 0 ? lastDuration : step);
  contents.length_us = av_rescale_q(end - first, stream->time_base, AVRational{1, 1000000});
  return contents;
}

std::optional<Failure> SaveVideoWorkFile(const std::string& workPath, VideoFormat format,
                                         const std::string& outputPath) {
  // A recording killed before its first fragment holds no frame: its file would show nothing.
  if (ReadVideoWorkFile(workPath).frames == 0)
    return Failure{Failure::What::kSave, workPath + ": the recording holds no whole frame"};
  std::string error;
  bool saved = false;
  if (format == VideoFormat::kWebM) {
    saved = CopyFileThroughAtomicSave(workPath, outputPath, error);
  } else {
    // faststart moves the index by reading the file again by name, so the remux goes to a file
    // beside the work file and reaches the target through the atomic save.
    const ReadableWorkFile readable(workPath);
    const std::string remuxed = workPath + ".faststart.mp4";
    saved = RemuxToFastStartMp4(readable.path(), remuxed, error) &&
            CopyFileThroughAtomicSave(remuxed, outputPath, error);
    ::unlink(remuxed.c_str());
  }
  if (saved) return std::nullopt;
  return Failure{Failure::What::kSave, error};
}

struct VideoEncoder::Worker {
  // The work file, which the muxer writes through, open for as long as the encoder lives: a
  // work file deleted with its folder lives on through it, and is written back to its place.
  // First: it closes after the muxer has written its last bytes.
  struct WorkFile {
    int fd = -1;
    ~WorkFile() {
      if (fd >= 0) ::close(fd);
    }
  } workFile;
  // Set up by Start, then used by the jobs on the worker alone until Finish has waited for them.
  VideoFormat format = VideoFormat::kMp4;
  std::string workPath;
  std::int32_t width = 0;  // of the pictures fed
  std::int32_t height = 0;
  std::int32_t paddedWidth = 0;
  std::int32_t paddedHeight = 0;
  OutputContext output;
  std::unique_ptr<AVCodecContext, CodecContextFree> codec;
  AVStream* stream = nullptr;
  std::unique_ptr<SwsContext, ScalerFree> scaler;  // made for the byte order of the frames
  std::unique_ptr<AVFrame, FrameFree> picture;
  std::unique_ptr<AVPacket, PacketFree> packet;
  VideoSound soundKind = VideoSound::kNone;
  std::unique_ptr<VideoSoundTrack> sound;  // when the recording has a sound track
  // A frame goes to the codec once the next one (or the end) says how long it is shown.
  std::optional<QueuedFrame> held;
  std::map<std::int64_t, std::int64_t> duration_ms;  // by pts, until its packet is written
  std::string jobError;                              // why the last job failed

  // The caller's.
  std::int64_t lastTime_ms = -1;
  std::int64_t frames = 0;
  bool failed = false;
  bool ended = false;     // Finish was called
  bool finished = false;  // and closed the work file whole
  std::string error;
  // Last: it ends first, while what its jobs use still stands.
  BoundedWorker jobs{kMaxWaitingFrames};

  bool Open(VideoQuality quality);
  // Whether the work file's name no longer leads to the file the muxer writes.
  bool WorkFileMoved() const;
  // Writes the work file back to its name from the open file, and points the muxer at the copy
  // at the same place, so that it goes on there. Only while no job runs.
  std::optional<Failure> WriteBackWorkFile();
  // The muxer's writes and seeks, through workFile.
  static int WriteToWorkFile(void* worker, std::uint8_t* data, int size);
  static std::int64_t SeekInWorkFile(void* worker, std::int64_t offset, int whence);
  // A job's work: the frame before `next` goes to the codec, and `next` waits for its length.
  std::optional<Failure> Take(QueuedFrame next);
  // A job's work: the last frame is shown until end_ms, the codec drained, the file closed.
  std::optional<Failure> Close(std::int64_t end_ms);
  bool Encode(const QueuedFrame& frame, std::int64_t shown_ms);
  bool Drain(bool flush);
  void Fail(std::string why) { jobError = std::move(why); }
  std::optional<Failure> Failed() const { return Failure{Failure::What::kStoreFrame, jobError}; }
  // The worker's failure, if one is held: the encoder has failed for good.
  void NoteFailure();
};

bool VideoEncoder::Worker::WorkFileMoved() const {
  struct stat open = {};
  struct stat named = {};
  return workFile.fd >= 0 && ::fstat(workFile.fd, &open) == 0 &&
         (::stat(workPath.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
          named.st_ino != open.st_ino);
}

std::optional<Failure> VideoEncoder::Worker::WriteBackWorkFile() {
  if (!WorkFileMoved()) return std::nullopt;
  if (output != nullptr) avio_flush(output->pb);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(workPath).parent_path(), ignored);
  const int copy = CreateWorkFile(workPath);
  bool copied = copy >= 0;
  std::vector<std::uint8_t> block(std::size_t(1) << 20);
  for (off_t at = 0; copied;) {
    const ssize_t got = ::pread(workFile.fd, block.data(), block.size(), at);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = WriteAll(copy, block.data(), std::size_t(got));
    at += got;
  }
  // The muxer may have moved back in the file (WebM does, to finish a cluster): the copy goes
  // on from the same place.
  const off_t place = ::lseek(workFile.fd, 0, SEEK_CUR);
  copied = copied && place >= 0 && ::lseek(copy, place, SEEK_SET) == place &&
           ::dup2(copy, workFile.fd) >= 0;
  const std::string error = std::strerror(errno);
  if (copy >= 0) ::close(copy);
  if (copied) return std::nullopt;
  ::unlink(workPath.c_str());
  return Failure{Failure::What::kSave, "cannot write " + workPath + " again: " + error};
}

void VideoEncoder::Worker::NoteFailure() {
  std::optional<BoundedWorker::FailedJob> taken = jobs.TakeFailure();
  if (!taken) return;
  failed = true;
  error = std::move(taken->failure.detail);
  jobs.Discard();
}

int VideoEncoder::Worker::WriteToWorkFile(void* worker, std::uint8_t* data, int size) {
  const int fd = static_cast<Worker*>(worker)->workFile.fd;
  return WriteAll(fd, data, std::size_t(size)) ? size : AVERROR(errno);
}

std::int64_t VideoEncoder::Worker::SeekInWorkFile(void* worker, std::int64_t offset, int whence) {
  const int fd = static_cast<Worker*>(worker)->workFile.fd;
  if (whence == AVSEEK_SIZE) {
    struct stat file = {};
    return ::fstat(fd, &file) == 0 ? file.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at >= 0 ? at : AVERROR(errno);
}

bool VideoEncoder::Worker::Open(VideoQuality quality) {
  const bool mp4 = format == VideoFormat::kMp4;
  const AVCodec* encoder = avcodec_find_encoder_by_name(mp4 ? "libx264" : "libvpx-vp9");
  if (encoder == nullptr) {
    error = mp4 ? "libx264 is missing" : "libvpx-vp9 is missing";
    return false;
  }
  AVFormatContext* created = nullptr;
  int status =
      avformat_alloc_output_context2(&created, nullptr, mp4 ? "mp4" : "webm", workPath.c_str());
  output.reset(created);
  if (status < 0) {
    error = AvError(status);
    return false;
  }
  codec.reset(avcodec_alloc_context3(encoder));
  codec->width = paddedWidth;
  codec->height = paddedHeight;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = kMillisecond;
  codec->thread_count = 2;
  // Screen content: a key frame every ten seconds of frames at the default interval; no
  // B-frames, so that every packet leaves the codec in capture order and the timeline of the
  // file is the capture times as they are.
  codec->gop_size = 100;
  codec->max_b_frames = 0;
  if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVDictionary* options = nullptr;
  const std::string factor = std::to_string(QualityFactor(format, quality));
  if (mp4) {
    av_dict_set(&options, "preset", "veryfast", 0);
    // On a scrolling terminal about 13 % smaller than "animation", as sharp, for about the
    // same CPU.
    av_dict_set(&options, "tune", "stillimage", 0);
    // Without lookahead x264 holds back one frame instead of twelve, so a killed recording loses
    // about a quarter of a second at 50 ms instead of 0.8 s; it costs 5-11 % of the size and
    // saves 8-15 % of the CPU (docs/benchmarks.md).
    av_dict_set(&options, "x264-params", "rc-lookahead=0:sync-lookahead=0", 0);
    av_dict_set(&options, "crf", factor.c_str(), 0);
  } else {
    codec->bit_rate = 0;  // constant quality
    // The fastest realtime speed libavcodec takes, tuned for screen content: on a scrolling
    // terminal a seventh of the default tuning's size, and a sharper picture, for about the
    // same CPU. Two tile columns, a thread each, with rows in parallel within them: a fifth
    // smaller than the four columns libvpx picks for full HD.
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set(&options, "cpu-used", "8", 0);
    av_dict_set(&options, "tune-content", "screen", 0);
    av_dict_set(&options, "tile-columns", "1", 0);
    av_dict_set(&options, "row-mt", "1", 0);
    av_dict_set(&options, "lag-in-frames", "0", 0);
    av_dict_set(&options, "crf", factor.c_str(), 0);
  }
  status = avcodec_open2(codec.get(), encoder, &options);
  av_dict_free(&options);
  if (status < 0) {
    error = "cannot open the video codec: " + AvError(status);
    return false;
  }
  stream = avformat_new_stream(output.get(), nullptr);
  avcodec_parameters_from_context(stream->codecpar, codec.get());
  stream->time_base = kMillisecond;
  if (soundKind == VideoSound::kStereo) {
    sound = std::make_unique<VideoSoundTrack>();
    if (std::optional<std::string> soundError = sound->Open(*output, mp4)) {
      error = *soundError;
      return false;
    }
    // The muxer holds a packet back until every track has one as late: a sound source that
    // delivers nothing (no output device linked) would keep the pictures out of the work file
    // for the default ten seconds, and a kill would cost them.
    output->max_interleave_delta = kMaxInterleaveDelta_us;
  }
  workFile.fd = CreateWorkFile(workPath);
  if (workFile.fd < 0) {
    error = "cannot create " + workPath + ": " + std::strerror(errno);
    return false;
  }
  constexpr int kBufferSize = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  output->pb =
      avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, WriteToWorkFile, SeekInWorkFile);
  if (output->pb == nullptr) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  output->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* muxing = nullptr;
  // A fragment (MP4) or a cluster (WebM) a frame, each handed to the file as the frame leaves
  // the codec (Drain ends the MP4's fragment, with the sound written since): a killed
  // recording keeps every frame the codec has let go. On a scrolling terminal that costs no
  // size or CPU one can measure against one a second (0.3 % of the MP4 work file, which the
  // save remuxes without them).
  if (mp4) {
    av_dict_set(&muxing, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
  } else {
    av_dict_set(&muxing, "cluster_time_limit", "0", 0);
  }
  status = avformat_write_header(output.get(), &muxing);
  av_dict_free(&muxing);
  if (status < 0) {
    error = "cannot start " + workPath + ": " + AvError(status);
    return false;
  }
  avio_flush(output->pb);
  picture.reset(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = paddedWidth;
  picture->height = paddedHeight;
  packet.reset(av_packet_alloc());
  if (av_frame_get_buffer(picture.get(), 0) < 0) {
    error = "out of memory";
    return false;
  }
  return true;
}

bool VideoEncoder::Worker::Drain(bool flush) {
  for (;;) {
    const int status = avcodec_receive_packet(codec.get(), packet.get());
    if (status == AVERROR(EAGAIN) || (flush && status == AVERROR_EOF)) return true;
    if (status < 0) {
      Fail("the video codec failed: " + AvError(status));
      return false;
    }
    const auto shown = duration_ms.find(packet->pts);
    if (shown != duration_ms.end()) {
      packet->duration = shown->second;
      duration_ms.erase(shown);
    }
    av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    int written = av_interleaved_write_frame(output.get(), packet.get());
    // The muxer's own fragment a sample gives each track's fragments wrong start times once
    // a second track joins: the fragment ends here, holding what every track has written.
    if (written >= 0 && format == VideoFormat::kMp4) {
      written = av_interleaved_write_frame(output.get(), nullptr);
      if (written >= 0) written = av_write_frame(output.get(), nullptr);
    }
    if (written < 0) {
      Fail("cannot write " + workPath + ": " + AvError(written));
      return false;
    }
    avio_flush(output->pb);
  }
}

bool VideoEncoder::Worker::Encode(const QueuedFrame& frame, std::int64_t shown_ms) {
  scaler.reset(sws_getCachedContext(
      scaler.release(), paddedWidth, paddedHeight, frame.bgr ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24,
      paddedWidth, paddedHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (scaler == nullptr || av_frame_make_writable(picture.get()) < 0) {
    Fail("out of memory");
    return false;
  }
  const std::array<const std::uint8_t*, 1> rows{frame.pixels.data()};
  const std::array<int, 1> stride{paddedWidth * 3};
  sws_scale(scaler.get(), rows.data(), stride.data(), 0, paddedHeight, picture->data,
            picture->linesize);
  picture->pts = frame.time_ms;
  duration_ms[frame.time_ms] = std::max<std::int64_t>(shown_ms, 1);
  const int status = avcodec_send_frame(codec.get(), picture.get());
  if (status < 0) {
    Fail("the video codec failed: " + AvError(status));
    return false;
  }
  return Drain(false);
}

std::optional<Failure> VideoEncoder::Worker::Take(QueuedFrame next) {
  if (held && !Encode(*held, next.time_ms - held->time_ms)) return Failed();
  held = std::move(next);
  return std::nullopt;
}

std::optional<Failure> VideoEncoder::Worker::Close(std::int64_t end_ms) {
  if (held && !Encode(*held, end_ms - held->time_ms)) return Failed();
  held.reset();
  const int flushed = avcodec_send_frame(codec.get(), nullptr);
  if (flushed < 0) Fail("the video codec failed: " + AvError(flushed));
  if (flushed < 0 || !Drain(true)) return Failed();
  if (sound) {
    if (std::optional<std::string> soundError = sound->Close(end_ms * 1000)) {
      Fail(*soundError);
      return Failed();
    }
  }
  const int status = av_write_trailer(output.get());
  output.reset();
  if (status < 0) {
    Fail("cannot finish " + workPath + ": " + AvError(status));
    return Failed();
  }
  return std::nullopt;
}

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() {
  if (worker_ == nullptr || worker_->ended || worker_->failed) return;
  // A recording not finished is closed where it stands, once the frames that wait are in.
  Worker& worker = *worker_;
  worker.jobs.Wait();
  worker.NoteFailure();
  if (!worker.failed) worker.Close(worker.lastTime_ms + 1);  // nothing runs on the worker now
}

std::optional<Failure> VideoEncoder::Start(const std::string& workPath, VideoFormat format,
                                           VideoQuality quality, std::int32_t width,
                                           std::int32_t height, VideoSound sound) {
  worker_ = std::make_unique<Worker>();
  // The codecs' statistics and notes are not for the user; failures are returned.
  av_log_set_level(AV_LOG_ERROR);
  if (width <= 0 || height <= 0) return Failure{Failure::What::kStartVideo, "empty picture"};
  worker_->format = format;
  worker_->soundKind = sound;
  worker_->workPath = workPath;
  worker_->width = width;
  worker_->height = height;
  worker_->paddedWidth = width + (width % 2);
  worker_->paddedHeight = height + (height % 2);
  if (!worker_->Open(quality)) {
    worker_->failed = true;
    worker_->output.reset();
    ::unlink(workPath.c_str());
    return Failure{Failure::What::kStartVideo, worker_->error};
  }
  return std::nullopt;
}

std::optional<Failure> VideoEncoder::AddFrame(const VideoPicture& picture, std::int64_t time_ms) {
  Worker& worker = *worker_;
  const std::size_t rowBytes = std::size_t(worker.width) * 3;
  if (picture.width != worker.width || picture.height != worker.height ||
      picture.stride < rowBytes ||
      picture.pixels.size() < picture.stride * std::size_t(picture.height - 1) + rowBytes) {
    return Failure{Failure::What::kStoreFrame, "a picture of another size"};
  }
  // Copied on the caller's thread: the caller's buffer is free again when this returns.
  QueuedFrame frame;
  frame.time_ms = time_ms;
  frame.bgr = picture.bgr;
  const std::size_t paddedRow = std::size_t(worker.paddedWidth) * 3;
  frame.pixels.resize(paddedRow * std::size_t(worker.paddedHeight));
  for (std::int32_t y = 0; y < worker.paddedHeight; ++y) {
    const std::int32_t sourceY = std::min(y, worker.height - 1);
    const std::int32_t storedY = picture.bottomUp ? worker.height - 1 - sourceY : sourceY;
    std::uint8_t* row = frame.pixels.data() + paddedRow * std::size_t(y);
    std::memcpy(row, picture.pixels.data() + picture.stride * std::size_t(storedY), rowBytes);
    if (paddedRow > rowBytes) std::memcpy(row + rowBytes, row + rowBytes - 3, 3);
  }
  worker.NoteFailure();
  if (worker.failed) return Failure{Failure::What::kStoreFrame, worker.error};
  if (worker.ended || time_ms <= worker.lastTime_ms)
    return Failure{Failure::What::kStoreFrame, "a frame after the end or out of order"};
  // The first frame shows the screen as the recording starts.
  if (worker.frames == 0) frame.time_ms = 0;
  worker.jobs.Push(
      [&worker, frame = std::move(frame)]() mutable { return worker.Take(std::move(frame)); });
  worker.lastTime_ms = time_ms;
  ++worker.frames;
  return std::nullopt;
}

std::optional<Failure> VideoEncoder::AddSound(std::span<const float> samples,
                                              std::int64_t time_us) {
  Worker& worker = *worker_;
  worker.NoteFailure();
  if (worker.failed) return Failure{Failure::What::kStoreFrame, worker.error};
  if (worker.ended || worker.sound == nullptr)
    return Failure{Failure::What::kStoreFrame, "sound after the end or without a sound track"};
  worker.jobs.Push([&worker, samples = std::vector<float>(samples.begin(), samples.end()),
                    time_us]() -> std::optional<Failure> {
    if (std::optional<std::string> error = worker.sound->Place(samples, time_us)) {
      worker.Fail(*error);
      return worker.Failed();
    }
    return std::nullopt;
  });
  return std::nullopt;
}

std::optional<Failure> VideoEncoder::Finish(std::int64_t end_ms) {
  Worker& worker = *worker_;
  if (!worker.ended) {
    worker.ended = true;
    worker.NoteFailure();
    if (!worker.failed) {
      worker.jobs.Push([&worker, end_ms = std::max(end_ms, worker.lastTime_ms + 1)] {
        return worker.Close(end_ms);
      });
      worker.jobs.Wait();
      worker.NoteFailure();
      worker.finished = !worker.failed;
    }
  }
  if (worker.finished) return std::nullopt;
  return Failure{Failure::What::kStoreFrame, worker.error};
}

std::optional<Failure> VideoEncoder::Save(const std::string& outputPath) const {
  if (worker_ == nullptr || !worker_->finished)
    return Failure{Failure::What::kSave, "the recording is not finished"};
  if (std::optional<Failure> failure = worker_->WriteBackWorkFile()) return failure;
  return SaveVideoWorkFile(worker_->workPath, worker_->format, outputPath);
}

bool VideoEncoder::WorkFileDeleted() const { return worker_ && worker_->WorkFileMoved(); }

std::optional<Failure> VideoEncoder::WriteBackWorkFile() {
  Worker& worker = *worker_;
  worker.jobs.Wait();
  return worker.WriteBackWorkFile();
}

std::int32_t VideoEncoder::encodedWidth() const { return worker_ ? worker_->paddedWidth : 0; }
std::int32_t VideoEncoder::encodedHeight() const { return worker_ ? worker_->paddedHeight : 0; }

std::int64_t VideoEncoder::framesAdded() const { return worker_ ? worker_->frames : 0; }
