// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "failure/failure.h"
#include "recording/recording_output.h"

class QWidget;

// What identifies a recording left by an earlier run.
struct LeftRecording {
  QDateTime started;  // invalid when not known
  std::int64_t length_us = 0;
};

// What the save dialog keeps between openings: the path chosen last, proposed again with the
// extension of the kind being saved. Before the first save of a run the dialog proposes
// "录像-YYYY-MM-DD-HHMMSS" in the user's videos folder (AVI) or pictures folder (GIF), or in the
// home folder where that folder does not exist.
struct SaveDialogMemory {
  QString lastPath;
};

// The path the dialog proposes for a kind's extension at the local time `now`. A recording
// left by an earlier run that started at `leftStarted` is named after that time, in the folder
// of the last save.
QString ProposedSavePath(const SaveDialogMemory& memory, const QString& extension,
                         const QDateTime& now, const QDateTime& leftStarted = {});

// The dialog's title: "保存录象图片", for a left recording with its length, "保存录象图片（36.6
// 秒）".
QString SaveDialogTitle(const std::optional<LeftRecording>& left);

// Told when a file could not be written completely.
using SaveFailureHandler = std::function<void(const Failure& failure)>;

// The save step of the recorder: asks for a path in the dialog "保存录象图片" (overwriting must be
// confirmed, the folder must exist, the name gets the kind's extension; the dialog opens in the
// middle of the window's screen) and writes the recording there; an AVI shows its progress in
// the window's title. A recording `left` by an earlier run is named after its start, with its
// length, so that the user knows which one is offered. Cancelling writes and deletes nothing.
// Lets window events run inside (dialog, progress, a short delay).
enum class SaveOutcome { kSaved, kCancelled, kFailed };
SaveOutcome SaveRecording(QWidget* window, SaveDialogMemory& dialogMemory,
                          RecordingOutput& recording, const std::optional<LeftRecording>& left,
                          const SaveFailureHandler& onFailure);

// The AVI writer's progress: "完成进度: N%" (N = current * 100 / total, truncated) in the title
// of `window`, shown at once by letting pending events run. The save gives the window its own
// title back when the writer ends.
void ShowSaveProgress(QWidget* window, std::int32_t total, std::int32_t current);
