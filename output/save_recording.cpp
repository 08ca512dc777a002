// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/save_recording.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/delay_with_events.h"
#include "platform/trace.h"

namespace {

constexpr std::int64_t kSettleDelay_us = 500;

// The extension and dialog filters of a kind of recording: GIF and AVI offer each other's
// filter; a video was encoded as it was recorded and has its own filter alone.
struct SaveKind {
  QString extension;
  QStringList filters;
  QString selected;
};

SaveKind SaveKindOf(RecordingKind kind) {
  const auto filter = [](RecordingKind of) { return QString::fromUtf8(NamesOf(of).filter); };
  const QStringList filters =
      IsVideo(kind) ? QStringList{filter(kind)}
                    : QStringList{filter(RecordingKind::kGif), filter(RecordingKind::kAvi)};
  return {QString::fromUtf8(NamesOf(kind).extension), filters, filter(kind)};
}

// `path` with the extension of the kind: a name without it gets it added.
QString WithExtension(const QString& path, const QString& extension) {
  if (path.isEmpty() || QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
    return path;
  return path + '.' + extension;
}

// Where a recording of the kind goes by default: the user's videos or pictures folder where it
// exists, the home folder otherwise.
QString DefaultSaveFolder(const QString& extension) {
  const QString folder = QStandardPaths::writableLocation(extension != QLatin1String("gif")
                                                              ? QStandardPaths::MoviesLocation
                                                              : QStandardPaths::PicturesLocation);
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// The middle of the screen the window is on (the primary screen without a window).
void CentreOnWindowScreen(QWidget& dialog, const QWidget* window) {
  const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  dialog.resize(dialog.sizeHint().expandedTo(dialog.size()));
  QRect placed(QPoint(), dialog.frameSize());
  placed.moveCenter(screen->availableGeometry().center());
  dialog.move(placed.topLeft());
}

// The toolkit's save dialog asks before replacing a file but accepts a folder that does not
// exist, and keeps a typed extension of the other kind; this one refuses such a folder and stays
// open, as a Windows save dialog does, and gives the name the kind's extension before the
// toolkit checks for a file to replace.
class SaveFileDialog : public QFileDialog {
 public:
  SaveFileDialog(QWidget* parent, const QString& caption, QString extension)
      : QFileDialog(parent, caption), extension_(std::move(extension)) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return QFileDialog::accept();
    const QString folder = QFileInfo(files.first()).absolutePath();
    if (!QDir(folder).exists()) {
      const QString text = QStringLiteral("路径不存在：\n%1\n请检查路径是否正确。").arg(folder);
      Trace(("messagebox\t" + windowTitle() + "\t").toStdString() +
            EscapeLineBreaks(text.toStdString()));
      QMessageBox::warning(this, windowTitle(), text);
      return;
    }
    const QString named = WithExtension(files.first(), extension_);
    if (named != files.first()) selectFile(named);
    QFileDialog::accept();
  }

 private:
  QString extension_;
};

// Opens the dialog for the given kind; the chosen path, or an empty text when cancelled.
QString AskForPath(QWidget* window, SaveDialogMemory& memory, const SaveKind& kind,
                   const std::optional<LeftRecording>& left) {
  const QString& extension = kind.extension;
  SaveFileDialog dialog(window, SaveDialogTitle(left), extension);
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(kind.filters);
  dialog.selectNameFilter(kind.selected);
  dialog.setDefaultSuffix(extension);
  const QFileInfo proposed(ProposedSavePath(memory, extension, QDateTime::currentDateTime(),
                                            left ? left->started : QDateTime()));
  dialog.setDirectory(proposed.absolutePath());
  dialog.selectFile(proposed.absoluteFilePath());
  Trace(("save dialog\t" + dialog.windowTitle() + "\t" + proposed.fileName()).toStdString());
  CentreOnWindowScreen(dialog, window);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  memory.lastPath = WithExtension(dialog.selectedFiles().first(), extension);
  return memory.lastPath;
}

// Writes the recording to the chosen path; an AVI shows its progress in the window's title,
// which is the window's own again once the writer ends.
bool Write(QWidget* window, const QString& path, RecordingOutput& recording,
           const SaveFailureHandler& onFailure) {
  std::optional<Failure> failure;
  if (recording.Kind() != RecordingKind::kAvi) {
    failure = recording.Save(path.toStdString(), {});
  } else {
    QCoreApplication::processEvents();
    const QString title = window->windowTitle();
    failure =
        recording.Save(path.toStdString(), [window](std::int32_t total, std::int32_t current) {
          ShowSaveProgress(window, total, current);
        });
    DelayWithEvents(kSettleDelay_us);
    window->setWindowTitle(title);
    Trace(("title\t" + title).toStdString());
  }
  if (failure) onFailure(*failure);
  return !failure;
}

}  // namespace

QString ProposedSavePath(const SaveDialogMemory& memory, const QString& extension,
                         const QDateTime& now, const QDateTime& leftStarted) {
  const QFileInfo last(memory.lastPath);
  if (memory.lastPath.isEmpty() || leftStarted.isValid()) {
    const QDateTime named = leftStarted.isValid() ? leftStarted : now;
    const QString stem =
        QStringLiteral("录像-") + named.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QDir folder(memory.lastPath.isEmpty() ? DefaultSaveFolder(extension) : last.path());
    return folder.filePath(stem + '.' + extension);
  }
  // Later saves keep the remembered folder and stem, with the kind's extension.
  return last.dir().filePath(last.completeBaseName() + '.' + extension);
}

QString SaveDialogTitle(const std::optional<LeftRecording>& left) {
  QString title = QStringLiteral("保存录象图片");
  if (left) {
    title += QStringLiteral("（%1 秒）").arg(static_cast<double>(left->length_us) / 1e6, 0, 'f', 1);
  }
  return title;
}

SaveOutcome SaveRecording(QWidget* window, SaveDialogMemory& dialogMemory,
                          RecordingOutput& recording, const std::optional<LeftRecording>& left,
                          const SaveFailureHandler& onFailure) {
  const QString path = AskForPath(window, dialogMemory, SaveKindOf(recording.Kind()), left);
  if (path.isEmpty()) return SaveOutcome::kCancelled;
  return Write(window, path, recording, onFailure) ? SaveOutcome::kSaved : SaveOutcome::kFailed;
}

void ShowSaveProgress(QWidget* window, std::int32_t total, std::int32_t current) {
  if (total <= 0) return;
  const auto percent = static_cast<std::int32_t>(static_cast<double>(current) * 100.0 / total);
  const QString title = QStringLiteral("完成进度: %1%").arg(percent);
  window->setWindowTitle(title);
  Trace(("title\t" + title).toStdString());
  QCoreApplication::processEvents();
}
