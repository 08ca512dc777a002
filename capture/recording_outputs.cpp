// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recording_outputs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture/recorded_sound.h"
#include "output/avi/avi_writer.h"
#include "output/gif/gbk_text.h"
#include "output/video/video_encoder.h"

namespace {

// A GIF animation: every frame is in the builder, which writes the file. The builder is the
// session's, or its own for a journal left by an earlier run.
class GifOutput : public RecordingOutput {
 public:
  explicit GifOutput(GifMaker& maker) : maker_(&maker) {}
  explicit GifOutput(std::unique_ptr<GifMaker> own) : maker_(own.get()), own_(std::move(own)) {}
  RecordingKind Kind() const override { return RecordingKind::kGif; }
  std::int64_t FrameCount() const override { return maker_->FrameCount(); }
  std::int64_t Length_us() const override { return maker_->Length_cs() * 10'000; }
  std::optional<Failure> Save(const std::string& path, const SaveProgress&) override {
    if (maker_->SaveGif(path)) return std::nullopt;
    const std::string error = GbkToUtf8(maker_->GetError());
    return Failure{Failure::What::kSave, error.empty() ? path : error};
  }

 private:
  GifMaker* maker_;
  std::unique_ptr<GifMaker> own_;
};

// AVI frame files: written in the order listed, then deleted and taken off the list once the
// AVI was written whole; frames listed meanwhile stay.
class AviOutput : public RecordingOutput {
 public:
  AviOutput(std::vector<std::string>& frames, AviFrameRate rate, std::int64_t length_us)
      : frames_(frames), rate_(rate), length_us_(length_us) {}
  RecordingKind Kind() const override { return RecordingKind::kAvi; }
  std::int64_t FrameCount() const override { return static_cast<std::int64_t>(frames_.size()); }
  std::int64_t Length_us() const override { return length_us_; }
  std::int64_t FramesSkipped() const override { return framesSkipped_; }
  std::optional<Failure> Save(const std::string& path, const SaveProgress& progress) override {
    // The writer gets its own copy: capture ticks may append to the list while it runs.
    const std::vector<std::string> frames = frames_;
    const AviWriteResult written =
        AviWriter(path, frames, rate_, progress, static_cast<bool>(progress));
    // The frame files of a failed write stay, so that a later save can still write them.
    if (written.failure) return written.failure;
    framesSkipped_ = written.framesSkipped;
    for (const std::string& frame : frames) std::remove(frame.c_str());
    std::erase_if(frames_, [&frames](const std::string& listed) {
      return std::find(frames.begin(), frames.end(), listed) != frames.end();
    });
    return std::nullopt;
  }

 private:
  std::vector<std::string>& frames_;
  AviFrameRate rate_;
  std::int64_t length_us_;
  std::int64_t framesSkipped_ = 0;
};

// An MP4 or WebM recording, encoded while it was recorded.
class VideoOutput : public RecordingOutput {
 public:
  VideoOutput(RecordingKind kind, const VideoEncoder& encoder, std::int64_t length_us)
      : kind_(kind), encoder_(encoder), length_us_(length_us) {}
  RecordingKind Kind() const override { return kind_; }
  std::int64_t FrameCount() const override { return encoder_.framesAdded(); }
  std::int64_t Length_us() const override { return length_us_; }
  std::optional<Failure> Save(const std::string& path, const SaveProgress&) override {
    return encoder_.Save(path);
  }

 private:
  RecordingKind kind_;
  const VideoEncoder& encoder_;
  std::int64_t length_us_;
};

// The work file an MP4 or WebM recording of an earlier run left.
class VideoWorkFileOutput : public RecordingOutput {
 public:
  VideoWorkFileOutput(RecordingKind kind, std::string workFile)
      : kind_(kind), workFile_(std::move(workFile)), contents_(ReadVideoWorkFile(workFile_)) {}
  RecordingKind Kind() const override { return kind_; }
  std::int64_t FrameCount() const override { return contents_.frames; }
  std::int64_t Length_us() const override { return contents_.length_us; }
  std::optional<Failure> Save(const std::string& path, const SaveProgress&) override {
    return SaveVideoWorkFile(workFile_, VideoFormatOf(kind_), path);
  }

 private:
  RecordingKind kind_;
  std::string workFile_;
  VideoWorkFileContents contents_;
};

}  // namespace

std::unique_ptr<RecordingOutput> GifRecording(GifMaker& maker) {
  return std::make_unique<GifOutput>(maker);
}

std::unique_ptr<RecordingOutput> AviRecording(std::vector<std::string>& frames, AviFrameRate rate,
                                              std::int64_t length_us) {
  return std::make_unique<AviOutput>(frames, rate, length_us);
}

std::unique_ptr<RecordingOutput> FinishRecording(RecordingSession& session, CaptureEnvironment& env,
                                                 std::int64_t end_us, std::int32_t interval_ms) {
  if (!session.frameKind) return nullptr;
  const RecordingKind kind = *session.frameKind;
  if (kind == RecordingKind::kGif) {
    FinishQueuedGifFrames(session, env);
    if (session.gifMaker.FrameCount() > 0) SettleLastFrameDelay(session);
    return GifRecording(session.gifMaker);
  }
  if (kind == RecordingKind::kAvi) {
    ForgetDeletedAviFrames(session, env);
    // The AVI plays as long as it was recorded; with no recorded time, at the interval's rate.
    AviFrameRate rate =
        AviFrameRate::ForDuration(static_cast<std::int64_t>(session.aviFrameFiles.size()), end_us);
    if (!rate.Valid()) rate = {1000, static_cast<std::uint32_t>(interval_ms)};
    return AviRecording(session.aviFrameFiles, rate, end_us);
  }
  if (session.videoEncoder == nullptr) return nullptr;
  // The sound up to the end; a failure, like the encoder's, is met again by the save.
  if (SoundSource* sound = env.Sound())
    FeedRecordedSound(*sound, session.clock, *session.videoEncoder);
  // The last frame is shown until the end: the video lasts the recorded time. A failure here
  // is met again by the save, which says why.
  session.videoEncoder->Finish(end_us / 1000);
  return std::make_unique<VideoOutput>(kind, *session.videoEncoder, end_us);
}

Recovered RecoveredRecording(UnsavedRecording& recording) {
  if (!recording.gifJournal.empty()) {
    auto maker = std::make_unique<GifMaker>();
    if (!maker->OpenJournal(recording.gifJournal)) {
      return {nullptr, Failure{Failure::What::kRecoverRecording,
                               recording.gifJournal + ": " + GbkToUtf8(maker->GetError())}};
    }
    return {std::make_unique<GifOutput>(std::move(maker)), std::nullopt};
  }
  if (!recording.videoFile.empty()) {
    auto video = std::make_unique<VideoWorkFileOutput>(*KindOfPath(recording.videoFile),
                                                       recording.videoFile);
    if (video->FrameCount() == 0) {
      return {nullptr, Failure{Failure::What::kRecoverRecording,
                               recording.videoFile + ": the recording holds no whole frame"}};
    }
    return {std::move(video), std::nullopt};
  }
  if (!HoldsAUsableFrame(recording.aviFrames)) {
    return {nullptr,
            Failure{Failure::What::kRecoverRecording,
                    recording.folders.back() + ": none of the " +
                        std::to_string(recording.aviFrames.size()) + " frame files can be read"}};
  }
  return {
      AviRecording(recording.aviFrames,
                   AviFrameRate::ForDuration(static_cast<std::int64_t>(recording.aviFrames.size()),
                                             recording.aviRecorded_us),
                   recording.aviRecorded_us),
      std::nullopt};
}
