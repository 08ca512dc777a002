// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/window_capture_environment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "capture/follow_pointer.h"
#include "platform/trace.h"
#include "platform/work_folder.h"

WindowCaptureEnvironment::WindowCaptureEnvironment(RecordingSession& session,
                                                   const RecorderSettings& settings,
                                                   const RecorderControls& controls,
                                                   ScreenSource& screen,
                                                   DrawingSurface& frameCanvas, WorkFolders folders,
                                                   std::function<void(const QString&)> notify)
    : session_(session),
      settings_(settings),
      controls_(controls),
      screen_(screen),
      frameCanvas_(frameCanvas),
      folders_(std::move(folders)),
      notify_(std::move(notify)) {}

void WindowCaptureEnvironment::ProcessEvents() { QCoreApplication::processEvents(); }

RecorderSettings WindowCaptureEnvironment::ReadSettings() { return settings_; }

void WindowCaptureEnvironment::FollowPointer() {
  if (regionFrame_) {
    regionFrame_->FollowPointer();
    return;
  }
  FollowRegionWithoutWindow(session_.region, screen_.PointerPosition(), screen_.Width(),
                            screen_.Height());
}

void WindowCaptureEnvironment::DisableAnnotateButton() {
  controls_.annotateButton->setEnabled(false);
}

void WindowCaptureEnvironment::CaptureFailed(const std::string& reason) {
  notify_(QStringLiteral("截图失败：") + QString::fromStdString(reason));
}

void WindowCaptureEnvironment::StoreFailed(const std::string& reason) {
  notify_(QStringLiteral("保存帧失败：") + QString::fromStdString(reason));
}

bool WindowCaptureEnvironment::MoveToCacheWorkFolder(const std::string& reason) {
  if (folders_.cache.empty() || folders_.cache == folders_.work ||
      !MakeWritableFolder(folders_.cache))
    return false;
  // The settings file stays where it was read from; only the work files and recordings move.
  folders_.work = folders_.cache;
  Trace("work folder\t" + folders_.work);
  notify_(QStringLiteral("工作文件夹无法写入，改用：") + QString::fromStdString(folders_.work) +
          QStringLiteral("\r\n") + QString::fromStdString(reason));
  return true;
}
