// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "failure/failure.h"

enum class VideoFormat { kMp4, kWebM };

// One quality choice for both codecs, mapped to a constant-quality factor each.
enum class VideoQuality { kHigh, kMedium, kLow };

// Whether the video carries a sound track: 48 kHz stereo, AAC in MP4, Opus in WebM.
enum class VideoSound { kNone, kStereo };

// One captured picture: 24-bit rows, blue-green-red (as in a BMP) or red-green-blue, top-down or
// bottom-up (as in a BMP), `stride` bytes apart. The pointer is already drawn in. The buffer
// belongs to the caller; the encoder copies it.
struct VideoPicture {
  std::span<const std::uint8_t> pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  bool bgr = true;
  bool bottomUp = true;
};

// Encodes a recording while it runs, on a bounded worker of its own. Frames carry their capture
// time in recorded milliseconds (the caller's clock already leaves paused time out), so the
// video is variable-rate and plays exactly as long as the recording. At most two frames wait for
// the worker: AddFrame waits while they do, and never drops one. The work file is playable up to
// its last fragment (MP4) or cluster (WebM) at any time, so a killed recording is not lost.
class VideoEncoder {
 public:
  VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  ~VideoEncoder();  // a recording not finished is closed as it stands, in its work file

  // Starts the work file (created anew) for pictures of this size; an odd width or height is
  // padded by one pixel for yuv420p. Fails (kStartVideo) when a codec or the file does.
  std::optional<Failure> Start(const std::string& workPath, VideoFormat format,
                               VideoQuality quality, std::int32_t width, std::int32_t height,
                               VideoSound sound = VideoSound::kNone);
  // Queues one picture captured at time_ms (after the previous one's; the first is shown from 0,
  // the start of the recording). Fails (kStoreFrame) once the encoder has failed, or for a
  // picture of another size or an earlier time: it is not queued.
  std::optional<Failure> AddFrame(const VideoPicture& picture, std::int64_t time_ms);
  // Queues sound for the sound track (a recording started with one): interleaved stereo
  // float samples at 48 kHz, the first of them heard at time_us of recorded time. The track
  // follows those times: where a buffer starts more than a few milliseconds away from where the
  // track stands (the sound card's clock drifts from the recording clock, a buffer was lost),
  // silence fills the gap or the samples already heard are dropped. Fails (kStoreFrame) once
  // the encoder has failed, or without a sound track.
  std::optional<Failure> AddSound(std::span<const float> samples, std::int64_t time_us);
  // The last frame is shown until end_ms, the sound track is filled with silence up to it;
  // encodes what waits and closes the work file. Again
  // after that: the first time's outcome.
  std::optional<Failure> Finish(std::int64_t end_ms);
  // Writes the finished recording to `outputPath` through an atomic save: an MP4 remuxed with
  // its index at the front (+faststart), a WebM copied. Fails (kSave) with the target
  // untouched.
  std::optional<Failure> Save(const std::string& outputPath) const;

  // Whether the work file was deleted (with its folder, say) while recording: it lives on in
  // the encoder alone, and a crash would lose it.
  bool WorkFileDeleted() const;
  // Writes the work file back to its path (its folder made again if need be) once the frames
  // that wait are in, and goes on writing there, so that a crash from now on loses nothing. Fails
  // (kSave) when it cannot; the recording then goes on as before.
  std::optional<Failure> WriteBackWorkFile();

  std::int32_t encodedWidth() const;   // the picture width, even
  std::int32_t encodedHeight() const;  // the picture height, even
  std::int64_t framesAdded() const;    // frames queued by AddFrame

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// The file name extension of the format, with its dot: ".mp4" or ".webm".
const char* VideoExtension(VideoFormat format);

// What the whole fragments of a work file hold: their frames (of the picture, not the sound),
// and how long they play in microseconds; both 0 when none can be read.
struct VideoWorkFileContents {
  std::int64_t frames = 0;
  std::int64_t length_us = 0;
};
VideoWorkFileContents ReadVideoWorkFile(const std::string& workPath);

// Saves a work file (finished or left by a killed recording) as `outputPath` like
// VideoEncoder::Save; a damaged tail is cut at the last whole fragment.
std::optional<Failure> SaveVideoWorkFile(const std::string& workPath, VideoFormat format,
                                         const std::string& outputPath);
