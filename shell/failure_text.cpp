// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/failure_text.h"

namespace {

// Gives the Chinese words that open the message for each kind of failure. Only
// kRecordingFolderGone carries a number, which is the count of frames lost with the deleted
// folder.
QString Lead(const Failure& failure) {
  switch (failure.what) {
    case Failure::What::kShareScreen:
      return QStringLiteral("无法开始屏幕录制");
    case Failure::What::kCaptureScreen:
      return QStringLiteral("无法截取屏幕区域");
    case Failure::What::kConvertFrame:
      return QStringLiteral("单帧图片转换失败");
    case Failure::What::kWriteWorkFile:
      return QStringLiteral("无法写入工作文件");
    case Failure::What::kStoreFrame:
      return QStringLiteral("保存帧失败");
    case Failure::What::kStartVideo:
      return QStringLiteral("无法开始视频编码");
    case Failure::What::kRecordingFolderGone:
      return QStringLiteral("录像文件夹已被删除，%1 帧随之丢失").arg(failure.frames);
    case Failure::What::kSave:
      return QStringLiteral("保存失败");
    case Failure::What::kRecoverRecording:
      return QStringLiteral("无法恢复录像");
    case Failure::What::kSaveSettings:
      return QStringLiteral("无法保存设置");
    case Failure::What::kRecordSound:
      return QStringLiteral("无法录制声音");
  }
  // Reached when no case above matches `failure.what`, so the user still reads a word that names a
  // failure.
  return QStringLiteral("失败");
}

}  // namespace

QString FailureText(const Failure& failure) {
  QString text = Lead(failure);
  // The detail is joined with a full-width colon, and only when it is non-empty: kSave with detail
  // "No space left on device" reads "保存失败：No space left on device", and kSave with no detail reads
  // "保存失败".
  if (!failure.detail.empty())
    text += QStringLiteral("：") + QString::fromStdString(failure.detail);
  return text;
}
