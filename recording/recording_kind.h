// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

// What a recording becomes: an animated GIF built while recording, AVI frame files written at
// the save, or a video encoded while recording. One form for the whole program: the window,
// the tray, the capture tick, the save dialog, recovery and the command line all name a kind
// through it.
enum class RecordingKind { kGif, kAvi, kMp4, kWebM };

inline constexpr RecordingKind kRecordingKinds[] = {RecordingKind::kGif, RecordingKind::kAvi,
                                                    RecordingKind::kMp4, RecordingKind::kWebM};

struct RecordingKindNames {
  const char* label;      // "GIF": the format radio's caption, the tray's and the trace's name
  const char* extension;  // "gif": the output's extension, without its dot
  const char* filter;     // the save dialog's filter for the kind
};

inline constexpr RecordingKindNames kRecordingKindNames[] = {
    {"GIF", "gif", "GIF图片(*.gif)"},
    {"AVI", "avi", "AVI视频(*.avi)"},
    {"MP4", "mp4", "MP4 视频 (*.mp4)"},
    {"WebM", "webm", "WebM 视频 (*.webm)"},
};

inline constexpr const RecordingKindNames& NamesOf(RecordingKind kind) {
  return kRecordingKindNames[static_cast<int>(kind)];
}

// MP4 and WebM are encoded while recording, tick by tick.
inline constexpr bool IsVideo(RecordingKind kind) {
  return kind == RecordingKind::kMp4 || kind == RecordingKind::kWebM;
}

// The kind an output path asks for by its extension, in any case; nothing for another.
inline std::optional<RecordingKind> KindOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // no name before it
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const RecordingKind kind : kRecordingKinds) {
    if (extension == NamesOf(kind).extension) return kind;
  }
  return std::nullopt;
}
