// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/noted_saves.h"

#include <utility>

#include "capture/recording_store.h"

namespace {

class NotedSaves : public RecordingOutput {
 public:
  NotedSaves(RecordingOutput& recording, std::string folder)
      : recording_(recording), folder_(std::move(folder)) {}
  RecordingKind Kind() const override { return recording_.Kind(); }
  std::int64_t FrameCount() const override { return recording_.FrameCount(); }
  std::int64_t Length_us() const override { return recording_.Length_us(); }
  std::int64_t FramesSkipped() const override { return recording_.FramesSkipped(); }
  std::optional<Failure> Save(const std::string& path, const SaveProgress& progress) override {
    // Without the note the save still goes ahead: only a kill in the middle would leave a file.
    if (!folder_.empty()) NoteSaveTarget(folder_, path);
    return recording_.Save(path, progress);
  }

 private:
  RecordingOutput& recording_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<RecordingOutput> NotingSaves(RecordingOutput& recording, std::string folder) {
  return std::make_unique<NotedSaves>(recording, std::move(folder));
}
