// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/video/video_sound_track.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "output/video/libav_handles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr AVRational kSampleTime{1, kRate};

// av_rescale rounds to the nearest sample: the 4,000 µs slack becomes 192 samples, and 10,000 µs
// becomes 480.
std::int64_t SamplesAt(std::int64_t time_us) { return av_rescale(time_us, kRate, 1'000'000); }

}  // namespace

// The libav state of one open track. `output` points at the caller's format context, which must
// outlive the track. After every step, placed minus encoded equals waiting.size() / kChannels.
struct VideoSoundTrack::Codec {
  AVFormatContext* output = nullptr;
  AVStream* stream = nullptr;
  std::unique_ptr<AVCodecContext, CodecContextFree> context;
  std::unique_ptr<AVFrame, FrameFree> frame;
  std::unique_ptr<AVPacket, PacketFree> packet;
  std::vector<float> waiting;  // interleaved samples on the track, not yet in a codec frame
  std::int64_t placed = 0;     // samples on the track so far: where the next one goes
  std::int64_t encoded = 0;    // samples handed to the codec so far
  // MP4: the codec's priming goes on the work file's timeline before the first sample (a
  // fragment's start cannot be negative, and the muxer mistimes packets before it); the save
  // takes it off again. WebM keeps it as the codec delay its players skip.
  std::int64_t primingShift = 0;

  std::optional<std::string> Encode(std::size_t count);
  std::optional<std::string> Drain(bool flush);
  std::optional<std::string> EncodeWholeFrames();
};

VideoSoundTrack::VideoSoundTrack() = default;
VideoSoundTrack::~VideoSoundTrack() = default;

// On success, the stream has been added and one reusable frame buffer of the codec's frame size is
// allocated. Every later call relies on both.
std::optional<std::string> VideoSoundTrack::Open(AVFormatContext& output, bool mp4) {
  const char* name = mp4 ? "aac" : "libopus";
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (encoder == nullptr) return std::string(name) + " is missing";
  codec_ = std::make_unique<Codec>();
  Codec& codec = *codec_;
  codec.output = &output;
  codec.context.reset(avcodec_alloc_context3(encoder));
  AVCodecContext& context = *codec.context;
  context.sample_rate = kRate;
  av_channel_layout_default(&context.ch_layout, kChannels);
  // FFmpeg's AAC encoder takes planar samples, libopus interleaved ones.
  context.sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
  context.bit_rate = mp4 ? 160'000 : 128'000;
  context.time_base = kSampleTime;
  // Containers that want codec extradata in their header get it from the context, not in-band.
  if ((output.oformat->flags & AVFMT_GLOBALHEADER) != 0)
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int status = avcodec_open2(&context, encoder, nullptr);
  if (status < 0) return "cannot open the sound codec: " + AvError(status);
  codec.stream = avformat_new_stream(&output, nullptr);
  if (codec.stream == nullptr) return std::string("out of memory");
  // This is copied after avcodec_open2, so the stream carries the opened codec's extradata and
  // initial_padding.
  avcodec_parameters_from_context(codec.stream->codecpar, &context);
  if (mp4) codec.primingShift = context.initial_padding;
  codec.stream->time_base = kSampleTime;
  codec.frame.reset(av_frame_alloc());
  codec.packet.reset(av_packet_alloc());
  codec.frame->format = context.sample_fmt;
  codec.frame->sample_rate = kRate;
  // frame_size is known only once the codec is open. The buffer is sized for a whole frame, and
  // Encode only ever lowers nb_samples.
  codec.frame->nb_samples = context.frame_size;
  if (av_channel_layout_copy(&codec.frame->ch_layout, &context.ch_layout) < 0 ||
      av_frame_get_buffer(codec.frame.get(), 0) < 0)
    return std::string("out of memory");
  return std::nullopt;
}

// Example: with placed at 48,000 (1 s) and time_us 1,010,000, the gap is +480. That is beyond
// ±192, so 480 silent stereo samples come first. At time_us 990,000 the gap is -480, so the
// buffer's first 480 samples are dropped; a shorter buffer is dropped whole and `placed` stays
// put. Within ±192 the buffer is appended as it stands.
std::optional<std::string> VideoSoundTrack::Place(std::span<const float> samples,
                                                  std::int64_t time_us) {
  Codec& codec = *codec_;
  const std::int64_t gap = SamplesAt(time_us) - codec.placed;
  const std::int64_t slack = SamplesAt(kSlack_us);
  // A trailing odd float (half a stereo sample) is ignored.
  const auto frames = static_cast<std::int64_t>(samples.size() / kChannels);
  std::int64_t skipped = 0;
  if (gap > slack) {
    codec.waiting.resize(codec.waiting.size() + static_cast<std::size_t>(gap) * kChannels, 0.0F);
    codec.placed += gap;
  } else if (gap < -slack) {
    skipped = std::min(-gap, frames);
  }
  codec.waiting.insert(codec.waiting.end(), samples.begin() + skipped * kChannels,
                       samples.begin() + frames * kChannels);
  codec.placed += frames - skipped;
  return codec.EncodeWholeFrames();
}

// Nothing is trimmed when the track already runs past end_us.
std::optional<std::string> VideoSoundTrack::Close(std::int64_t end_us) {
  Codec& codec = *codec_;
  const std::int64_t missing = SamplesAt(end_us) - codec.placed;
  if (missing > 0) {
    codec.waiting.resize(codec.waiting.size() + static_cast<std::size_t>(missing) * kChannels,
                         0.0F);
    codec.placed += missing;
  }
  if (auto error = codec.EncodeWholeFrames()) return error;
  // Both codecs take a shorter last frame.
  if (!codec.waiting.empty()) {
    if (auto error = codec.Encode(codec.waiting.size() / kChannels)) return error;
  }
  // A null frame puts the codec into draining, so Drain(true) can end on AVERROR_EOF.
  const int status = avcodec_send_frame(codec.context.get(), nullptr);
  if (status < 0) return "the sound codec failed: " + AvError(status);
  return codec.Drain(true);
}

std::optional<std::string> VideoSoundTrack::Codec::EncodeWholeFrames() {
  const auto frameSize = static_cast<std::size_t>(context->frame_size);
  // Each Encode removes frameSize samples, so this loop stops with less than one frame waiting.
  while (waiting.size() >= frameSize * kChannels) {
    if (auto error = Encode(frameSize)) return error;
  }
  return std::nullopt;
}

// The first `count` waiting samples go to the codec as one frame.
std::optional<std::string> VideoSoundTrack::Codec::Encode(std::size_t count) {
  // The codec may still reference the buffer from the previous send, so it is made writable before
  // being overwritten.
  if (av_frame_make_writable(frame.get()) < 0) return std::string("out of memory");
  frame->nb_samples = static_cast<int>(count);
  // The AAC encoder's planar layout gets the interleaved pairs split into one plane per channel.
  if (context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
    auto* left = reinterpret_cast<float*>(frame->data[0]);
    auto* right = reinterpret_cast<float*>(frame->data[1]);
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = waiting[i * kChannels];
      right[i] = waiting[i * kChannels + 1];
    }
  } else {
    std::memcpy(frame->data[0], waiting.data(), count * kChannels * sizeof(float));
  }
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count * kChannels));
  // pts counts samples handed to the codec, in the 1/48,000 time base.
  frame->pts = encoded;
  encoded += static_cast<std::int64_t>(count);
  const int status = avcodec_send_frame(context.get(), frame.get());
  if (status < 0) return "the sound codec failed: " + AvError(status);
  return Drain(false);
}

std::optional<std::string> VideoSoundTrack::Codec::Drain(bool flush) {
  for (;;) {
    const int status = avcodec_receive_packet(context.get(), packet.get());
    // EAGAIN means the codec wants more input. EOF counts as success only after the flush; at any
    // other time it is reported as a failure.
    if (status == AVERROR(EAGAIN) || (flush && status == AVERROR_EOF)) return std::nullopt;
    if (status < 0) return "the sound codec failed: " + AvError(status);
    // Both time bases are 1/48,000, so the shift is applied in samples and the rescale leaves the
    // values unchanged.
    packet->pts += primingShift;
    packet->dts += primingShift;
    av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int written = av_interleaved_write_frame(output, packet.get());
    if (written < 0) return "cannot write the sound: " + AvError(written);
    // The I/O buffer is flushed after every packet, so the work file holds each written packet.
    avio_flush(output->pb);
  }
}
