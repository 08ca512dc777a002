// SPDX-License-Identifier: GPL-3.0-or-later
// The save step with its real dialog on a private X display: both paths, cancel, the
// overwrite question, a missing folder, the progress titles and what happens to frame files.
// Written files are checked with giflib's giftext and ffprobe.
#include "output/save_recording.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <fstream>

#include "capture/recording_outputs.h"
#include "imaging/picture.h"
#include "tests/shell/temp_folder.h"
#include "tests/shell/x_input.h"

namespace {

namespace fs = std::filesystem;

// Returns the active modal widget only when it is a QFileDialog that is already shown. The script
// conditions poll this, so nullptr means "not open yet" and also covers a message box sitting on
// top.
QFileDialog* OpenDialog() {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The same check for a QMessageBox, used to catch the overwrite question and the missing-folder
// refusal.
QMessageBox* OpenQuestion() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box && box->isVisible() ? box : nullptr;
}

// Builds the picture bytes of one frame from a surface cleared to `colour`. Tests use it both as
// GIF frame input and as the content of a Temp*.bmp frame file.
Bytes FramePicture(int width, int height, WinColor colour) {
  DrawingSurface surface(width, height, colour);
  surface.Clear();
  return TakeSurfacePicture(surface);
}

// Runs an external tool and returns only its standard output, waiting up to 30 s for it to finish.
// Standard error is not read.
std::string Output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  return process.readAllStandardOutput().toStdString();
}

class SaveRecordingTest : public testing::Test {
 protected:
  // The save step writes its progress titles to the file named by LUMORA_TRACE. Each test points
  // it at a trace in its own temp folder, which Titles() reads back.
  void SetUp() override {
    trace_ = folder_.path() / "trace.txt";
    setenv("LUMORA_TRACE", trace_.c_str(), 1);
  }
  // Unsetting it keeps tests that run later in this process from writing into this test's trace.
  void TearDown() override { unsetenv("LUMORA_TRACE"); }

  // Runs the save step while `steps` drive its dialog.
  void Save(std::vector<ModalScript::Step> steps) {
    // The script starts polling when it is constructed, before SaveRecording enters its modal
    // dialog. Its steps then run from that dialog's event loop.
    ModalScript script(std::move(steps));
    // kind_ picks the output. The GIF maker and the AVI frame list are fixture members, so a test
    // can fill them before the call and inspect them afterwards.
    const std::unique_ptr<RecordingOutput> recording =
        kind_ == RecordingKind::kGif ? GifRecording(gifMaker_)
                                     : AviRecording(aviFrameFiles_, aviRate_, 0);
    // Failures are collected rather than thrown, so tests count them in failures_. std::nullopt
    // means there is no recording left by an earlier run.
    SaveRecording(&window_, memory_, *recording, std::nullopt,
                  [this](const Failure& failure) { failures_.push_back(failure); });
    // This fails when a step timed out or never ran, for example when the dialog closed before a
    // later step's condition held.
    EXPECT_TRUE(script.Finished());
  }
  // This step waits until the file dialog is open and holds the keyboard focus, then types `path`
  // with real keys and presses Return. Focus comes first because keys sent earlier would reach
  // another window.
  static ModalScript::Step Confirm(const fs::path& path) {
    return {"the dialog", [] { return TakeFocus(OpenDialog()); },
            [path] { x_input::TypePathAndConfirm(OpenDialog(), path.string()); }};
  }
  // Escape dismisses the dialog the way Cancel does.
  static ModalScript::Step Cancel() {
    return {"the dialog to cancel", [] { return TakeFocus(OpenDialog()); },
            [] { x_input::Key("Escape"); }};
  }

  // Writes `count` 8×6 frame files named Temp1.bmp, Temp2.bmp and so on, appending each path to
  // aviFrameFiles_ as capture would. Frame i is cleared to 0x0000FF*i, so three frames get
  // 0x0000FF, 0x0001FE and 0x0002FD.
  void WriteFrameFiles(int count) {
    for (int i = 1; i <= count; ++i) {
      const fs::path file = folder_.path() / ("Temp" + std::to_string(i) + ".bmp");
      const Bytes picture = FramePicture(8, 6, 0x0000FF * i);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(picture.data()),
                 static_cast<std::streamsize>(picture.size()));
      aviFrameFiles_.push_back(file.string());
    }
  }
  // Returns, in order, the text after each "title\t" prefix in the trace. rfind(..., 0) == 0 tests
  // for the prefix, and substr(6) drops its five letters and the tab.
  std::vector<std::string> Titles() const {
    std::ifstream in(trace_);
    std::vector<std::string> titles;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("title\t", 0) == 0) titles.push_back(line.substr(6));
    }
    return titles;
  }

  // Declared first, so it is destroyed last, after everything that may refer to files inside it.
  TempFolder folder_;
  fs::path trace_;
  // The dialog's parent, whose title also carries the AVI progress.
  QWidget window_;
  // Persists across Save calls within one test, so a later dialog proposes the path of the
  // previous save.
  SaveDialogMemory memory_;
  RecordingKind kind_ = RecordingKind::kGif;
  GifMaker gifMaker_;
  std::vector<std::string> aviFrameFiles_;
  AviFrameRate aviRate_{3};
  std::vector<Failure> failures_;
};

TEST_F(SaveRecordingTest, GifPathWritesTheAnimationAndProposesThePathAgain) {
  kind_ = RecordingKind::kGif;
  AnimationInfo info;
  info.Width = 8;
  info.Depth = 6;
  ASSERT_TRUE(gifMaker_.Create(info));
  FrameInfo frame;
  for (WinColor colour : {0x0000FFu, 0x00FF00u}) {
    const Bytes picture = FramePicture(8, 6, colour);
    ASSERT_TRUE(gifMaker_.AddFrame(frame, std::nullopt, picture));
  }
  // The name is typed without an extension, so the save has to add ".gif".
  Save({Confirm(folder_.path() / "clip")});
  const fs::path gif = folder_.path() / "clip.gif";
  ASSERT_TRUE(fs::exists(gif)) << "the default extension is gif";
  EXPECT_TRUE(failures_.empty());
  const std::string described = Output("giftext", {QString::fromStdString(gif.string())});
  EXPECT_NE(described.find("Screen Size - Width = 8, Height = 6"), std::string::npos) << described;
  size_t images = 0;
  // Each "Image #" in giftext's output is one frame. ++at moves past each hit so the same one is
  // not counted twice.
  for (size_t at = 0; (at = described.find("Image #", at)) != std::string::npos; ++at) ++images;
  EXPECT_EQ(images, 2u);

  QString proposed;
  // This second save only reads the name the dialog proposes from memory_ and then cancels.
  Save({{"the second dialog", [] { return OpenDialog() != nullptr; },
         [&proposed] { proposed = OpenDialog()->selectedFiles().value(0); }},
        Cancel()});
  EXPECT_EQ(proposed.toStdString(), gif.string());
}

TEST_F(SaveRecordingTest, AFailedGifSaveIsReported) {
  kind_ = RecordingKind::kGif;  // no animation was ever created
  Save({Confirm(folder_.path() / "clip.gif")});
  // Saving from a GIF maker with no animation reports exactly one failure and leaves no file
  // behind.
  EXPECT_EQ(failures_.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_.path() / "clip.gif"));
}

TEST_F(SaveRecordingTest, AviPathShowsProgressThenDeletesTheFrameFiles) {
  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(3);
  aviRate_ = AviFrameRate::ForDuration(3, 1'500'000);  // three frames captured in 1.5 s
  // A copy is kept because a successful AVI save empties aviFrameFiles_.
  const std::vector<std::string> frames = aviFrameFiles_;
  window_.setWindowTitle(QStringLiteral("录像工具"));
  Save({Confirm(folder_.path() / "clip")});
  // Three frames give truncated percentages: 1*100/3 = 33, 2*100/3 = 66, 3*100/3 = 100. The
  // window's own title is traced last, when it is put back.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"完成进度: 33%", "完成进度: 66%", "完成进度: 100%",
                                                "录像工具"}));
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("录像工具")) << "the progress is over";
  EXPECT_TRUE(aviFrameFiles_.empty());
  for (const std::string& frame : frames) EXPECT_FALSE(fs::exists(frame)) << frame;
  const std::string probe = Output(
      "ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_name,width,height,r_frame_rate,duration,nb_read_frames", "-of",
                  "csv=p=0", QString::fromStdString((folder_.path() / "clip.avi").string())});
  // Three frames over 1.5 s give a rate of 2/1, and three frames at 2 per second last 1.500000 s.
  // Both values are what ffprobe should report.
  EXPECT_EQ(probe, "rawvideo,8,6,2/1,1.500000,3\n") << "plays as long as it was recorded";
}

// The remembered name keeps its stem and takes the kind's extension; a typed name of the other
// kind gets the right one added, so an AVI never lands in a .gif file.
TEST_F(SaveRecordingTest, TheNameFollowsTheKindBeingSaved) {
  kind_ = RecordingKind::kGif;
  AnimationInfo info;
  ASSERT_TRUE(gifMaker_.Create(info));
  ASSERT_TRUE(gifMaker_.AddFrame(FrameInfo{}, std::nullopt, FramePicture(8, 6, 0x0000FFu)));
  Save({Confirm(folder_.path() / "clip.gif")});
  ASSERT_TRUE(fs::exists(folder_.path() / "clip.gif"));

  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(2);
  QString proposed;
  Save({{"the AVI dialog", [] { return OpenDialog() != nullptr; },
         [&proposed] { proposed = OpenDialog()->selectedFiles().value(0); }},
        Cancel()});
  // The remembered stem "clip" is kept, but the extension becomes avi for this kind.
  EXPECT_EQ(proposed.toStdString(), (folder_.path() / "clip.avi").string());

  Save({Confirm(folder_.path() / "movie.gif")});
  // ".avi" is appended to the typed "movie.gif" rather than replacing its extension, and memory_
  // keeps that final path.
  EXPECT_TRUE(fs::exists(folder_.path() / "movie.gif.avi"));
  EXPECT_FALSE(fs::exists(folder_.path() / "movie.gif")) << "no AVI under a GIF name";
  EXPECT_EQ(memory_.lastPath.toStdString(), (folder_.path() / "movie.gif.avi").string());
}

// No frame file the writer can use (each cut short): the save fails, writes nothing, and the
// frame files stay listed for a later save.
TEST_F(SaveRecordingTest, AFailedAviWriteKeepsTheFrameFilesAndTheList) {
  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(3);
  // Truncating each file to 40 bytes leaves the writer no frame it can use.
  for (const std::string& frame : aviFrameFiles_) fs::resize_file(frame, 40);
  const std::vector<std::string> frames = aviFrameFiles_;
  Save({Confirm(folder_.path() / "clip.avi")});
  EXPECT_EQ(failures_.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_.path() / "clip.avi"));
  // On failure the list is left exactly as it was, so a later save can retry with the same files.
  EXPECT_EQ(aviFrameFiles_, frames);
  for (const std::string& frame : frames) EXPECT_TRUE(fs::exists(frame));
}

// A frame file that went missing costs that frame: the others are saved, and the list let go.
TEST_F(SaveRecordingTest, AMissingFrameFileIsSkipped) {
  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(3);
  // The middle frame is removed, so the AVI should contain the other two, as ffprobe's count of 2
  // shows.
  fs::remove(aviFrameFiles_[1]);
  Save({Confirm(folder_.path() / "clip.avi")});
  EXPECT_TRUE(failures_.empty());
  const QString avi = QString::fromStdString((folder_.path() / "clip.avi").string());
  EXPECT_EQ(Output("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", avi}),
            "2\n");
  EXPECT_TRUE(aviFrameFiles_.empty());
}

TEST_F(SaveRecordingTest, FramesAppendedDuringTheWriteStayListed) {
  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(2);
  // One capture tick that runs while the progress lets events through.
  QTimer tick;
  tick.setSingleShot(true);
  // Appends a frame the way a capture tick would, during the write.
  QObject::connect(&tick, &QTimer::timeout, [this] { aviFrameFiles_.push_back("Temp9.bmp"); });
  // Only the first title change, the first progress title, starts the zero-delay timer. The tick
  // therefore fires while the write lets events through. The mutable `armed` stops later titles
  // from restarting it.
  QObject::connect(&window_, &QWidget::windowTitleChanged, [&tick, armed = true]() mutable {
    if (armed) tick.start(0);
    armed = false;
  });
  Save({Confirm(folder_.path() / "clip.avi")});
  // The two frames that were written are released, and only the frame appended during the write
  // stays listed.
  EXPECT_EQ(aviFrameFiles_, std::vector<std::string>{"Temp9.bmp"});
}

TEST_F(SaveRecordingTest, CancelWritesAndDeletesNothingOnBothPaths) {
  for (const RecordingKind kind : {RecordingKind::kGif, RecordingKind::kAvi}) {
    SCOPED_TRACE(NamesOf(kind).label);
    kind_ = kind;
    // Cleared because a cancelled save leaves the previous kind's frames listed. WriteFrameFiles
    // then rewrites Temp1 and Temp2 under the same names.
    aviFrameFiles_.clear();
    WriteFrameFiles(2);
    Save({Cancel()});
    EXPECT_EQ(aviFrameFiles_.size(), 2u);
    for (const std::string& frame : aviFrameFiles_) EXPECT_TRUE(fs::exists(frame));
    // No progress title in the trace shows that nothing was written.
    EXPECT_TRUE(Titles().empty());
    EXPECT_TRUE(failures_.empty());
  }
}

TEST_F(SaveRecordingTest, ReplacingAFileNeedsConfirmation) {
  kind_ = RecordingKind::kAvi;
  const fs::path existing = folder_.path() / "old.avi";
  std::ofstream(existing) << "keep me";
  bool asked = false;
  // The steps confirm onto the existing file, answer the question with Escape, and cancel the file
  // dialog that comes back.
  Save({Confirm(existing),
        {"the overwrite question", [] { return TakeFocus(OpenQuestion()); },
         [&asked] {
           asked = true;
           x_input::Key("Escape");  // "No": back to the dialog
         }},
        Cancel()});
  EXPECT_TRUE(asked);
  EXPECT_EQ(ReadBytes(existing), "keep me");
}

TEST_F(SaveRecordingTest, APathInAMissingFolderIsRefused) {
  kind_ = RecordingKind::kAvi;
  WriteFrameFiles(1);
  QString warning;
  // Confirming a path in a folder that does not exist brings up a warning box. Return dismisses it
  // and the reopened dialog is cancelled, so no save happens.
  Save({Confirm(folder_.path() / "missing" / "clip.avi"),
        {"the refusal", [] { return TakeFocus(OpenQuestion()); },
         [&warning] {
           warning = OpenQuestion()->text();
           x_input::Key("Return");
         }},
        Cancel()});
  EXPECT_TRUE(warning.contains(QString::fromStdString((folder_.path() / "missing").string())));
  EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
  EXPECT_EQ(aviFrameFiles_.size(), 1u);
}

}  // namespace

namespace {

// ---- the dialog as it opens ---------------------------------------------------------------------

const QRegularExpression kFirstName(
    QStringLiteral("^录像-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.(gif|avi)$"));

// The toolkit's own texts of the dialog, in Chinese as the rest of the program.
TEST_F(SaveRecordingTest, TheDialogSpeaksChineseAndOpensInTheMiddleOfTheScreen) {
  kind_ = RecordingKind::kAvi;
  QStringList texts;
  QRect dialogFrame;
  QPoint screenMiddle;
  Save({{"the dialog", [] { return TakeFocus(OpenDialog()); },
         [&] {
           QFileDialog* dialog = OpenDialog();
           // The child widgets are looked up by their object names inside Qt's own (non-native)
           // file dialog.
           for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
             texts << dialog->findChild<QLabel*>(QLatin1String(name))->text();
           }
           auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
           texts << buttons->button(QDialogButtonBox::Save)->text()
                 << buttons->button(QDialogButtonBox::Cancel)->text();
           dialogFrame = dialog->frameGeometry();
           screenMiddle = window_.screen()->availableGeometry().center();
         }},
        Cancel()});
  EXPECT_EQ(texts, QStringList({"查找范围：", "文件名称(&N)：", "文件类型：", "保存(&S)", "取消"}));
  // A Manhattan distance of up to 2 pixels allows for rounding when the dialog is centred.
  EXPECT_LE((dialogFrame.center() - screenMiddle).manhattanLength(), 2);
}

// Before the first save the user's own folder for the kind is proposed, with a name of the
// moment; the home folder where that folder does not exist.
TEST_F(SaveRecordingTest, TheFirstSaveProposesTheKindsFolderAndANameOfTheMoment) {
  const fs::path config = folder_.path() / "config";
  const fs::path videos = folder_.path() / "视频";
  const fs::path pictures = folder_.path() / "图片";
  fs::create_directories(config);
  fs::create_directories(pictures);
  // Writes an XDG user-dirs file naming a videos folder and a pictures folder under the temp
  // folder. The videos folder is not created until its own case runs.
  std::ofstream(config / "user-dirs.dirs")
      << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\nXDG_PICTURES_DIR=\"" << pictures.string()
      << "\"\n";
  // Points the XDG user-folder lookup at that file.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const QDateTime moment(QDate(2026, 3, 4), QTime(9, 5, 7));
  const struct {
    const char* extension;
    bool folderExists;
    fs::path folder;
  } cases[] = {
      {"gif", true, pictures},
      {"avi", false, fs::path(QDir::homePath().toStdString())},
      {"avi", true, videos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + (c.folderExists ? " in its folder" : " at home"));
    if (c.folderExists) fs::create_directories(c.folder);
    // Empty memory stands for a first save, and the name comes from `moment`: 2026-03-04 09:05:07
    // becomes 090507.
    const QString proposed = ProposedSavePath({}, QString::fromLatin1(c.extension), moment);
    EXPECT_EQ(proposed.toStdString(),
              (c.folder / (std::string("录像-2026-03-04-090507.") + c.extension)).string());

    // The dialog itself proposes the same, at the moment it opens.
    kind_ = c.extension == std::string("gif") ? RecordingKind::kGif : RecordingKind::kAvi;
    QString shown;
    Save({{"the dialog", [] { return OpenDialog() != nullptr; },
           [&shown] { shown = OpenDialog()->selectedFiles().value(0); }},
          Cancel()});
    // The dialog uses the real current moment, so only its folder and the shape of its name are
    // checked.
    EXPECT_EQ(QFileInfo(shown).absolutePath().toStdString(), c.folder.string());
    EXPECT_TRUE(kFirstName.match(QFileInfo(shown).fileName()).hasMatch()) << shown.toStdString();
  }
  unsetenv("XDG_CONFIG_HOME");
}

// A recording left by an earlier run is named after its own start, in the folder of the last
// save, and its dialog tells its length.
TEST_F(SaveRecordingTest, ALeftRecordingIsNamedAfterItsStartAndTellsItsLength) {
  const QDateTime started(QDate(2026, 12, 1), QTime(18, 4, 5));
  const QDateTime now(QDate(2026, 12, 17), QTime(9, 0, 0));
  SaveDialogMemory memory{QString::fromStdString((folder_.path() / "clip.gif").string())};
  // The start time of a left recording overrides `now` in the name, while the folder still comes
  // from the last save.
  EXPECT_EQ(ProposedSavePath(memory, QStringLiteral("avi"), now, started).toStdString(),
            (folder_.path() / "录像-2026-12-01-180405.avi").string());
  // Without a start time, the remembered stem "clip" is kept with the new extension.
  EXPECT_EQ(ProposedSavePath(memory, QStringLiteral("avi"), now).toStdString(),
            (folder_.path() / "clip.avi").string());
  EXPECT_EQ(SaveDialogTitle(std::nullopt), QStringLiteral("保存录象图片"));
  // 36'640'000 µs is 36.64 s, which the title shows as 36.6 s.
  EXPECT_EQ(SaveDialogTitle(LeftRecording{started, 36'640'000}),
            QStringLiteral("保存录象图片（36.6 秒）"));
}

}  // namespace
