// SPDX-License-Identifier: GPL-3.0-or-later
// The real RecorderWindow on a private X display with a tray host: its controls, its creation
// step, the commands and their control states, the settings handlers and the tray behaviour.
#include "shell/recorder_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

#include "annotation/annotation_editor.h"
#include "capture/region_frame.h"
#include "imaging/picture.h"
#include "platform/hotkeys_x11.h"
#include "platform/screen_x11.h"
#include "shell/recorder_commands.h"
#include "shell/settings_panel.h"
#include "shell/tray.h"
#include "tests/shell/temp_folder.h"
#include "tests/shell/x_input.h"

namespace {

// The captions StartPauseButton shows: kStart while idle or paused, kPause while recording.
const QString kStart = QStringLiteral("开始");
const QString kPause = QStringLiteral("暂停");
// The balloons after F8 switches to dynamic or to fixed mode. The doubled backslashes keep a
// literal backslash-r-backslash-n in the text, which is compared as it stands on one line of the
// trace.
const std::string kToDynamic = "当前状态：动态窗口录制（F8）\\r\\n若固定窗口录制请按（F8）";
const std::string kToFixed = "当前状态：固定窗口录制（F8）\\r\\n若动态窗口录制请按（F8）";

// The footer and the tooltip's second line name the four keys. The creation test expects their
// identifiers to be 33001 to 33004, for start/pause, stop, annotate and region mode.
const std::string kHotkeysTip = "F5暂停/开始 F6停止 F7注释 F8固定/动态";

// The tooltip for a phase of the session recording 160 x 120 (or idle).
std::string TrayTip(const char* phase, const char* kind = nullptr) {
  // When a kind is given, it is followed by the size ChooseRegion sets: {100, 80, 260, 200} is 260
  // − 100 = 160 wide and 200 − 80 = 120 high. So TrayTip("暂停", "GIF") is the prefix with "暂停（GIF
  // 160×120）", then a newline and the hotkey line.
  std::string tip = std::string("Lumora录像工具：") + phase;
  if (kind) tip += std::string("（") + kind + " 160×120）";
  return tip + "\n" + kHotkeysTip;
}

template <typename T>
std::vector<T*> TopLevels() {
  // Every top-level widget of type T is collected, shown or hidden; the editors and file dialogs
  // are looked up this way rather than among the window's children.
  std::vector<T*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
  }
  return found;
}

// Each test gets a fresh folder for the settings and trace files, the real X screen and hotkey
// service, and a window whose creation step has already run. The window therefore starts hidden,
// with its tray icon shown.
class RecorderWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // The trace variable points into the test's folder and is set before the window is made; Trace
    // and Balloons read what is written there.
    trace_ = folder_.path() / "trace.txt";
    setenv("LUMORA_TRACE", trace_.c_str(), 1);
    const std::string folder = folder_.path().string();
    // The exit codes the window reports are only collected, for the close test to compare.
    window_ =
        std::make_unique<RecorderWindow>(screen_, hotkeys_, WorkFolder{folder, folder, {}, {}},
                                         [this](int code) { exitCodes_.push_back(code); });
    window_->RunCreationStep();
  }

  void TearDown() override {
    // The frame and the editor refer to the session: they go before the window.
    for (RegionFrame* frame : RegionFrames()) delete frame;
    // Editors are top-level widgets, so they are sought there and not among the window's children.
    for (AnnotationEditor* editor : TopLevels<AnnotationEditor>()) delete editor;
    window_.reset();
    unsetenv("LUMORA_TRACE");
  }

  // The region frames open on the window (each is a child of it).
  std::vector<RegionFrame*> RegionFrames() const {
    // Only direct children of the window are searched, since each frame has the window as its
    // parent.
    std::vector<RegionFrame*> frames;
    for (QObject* child : window_->children()) {
      if (auto* frame = dynamic_cast<RegionFrame*>(child)) frames.push_back(frame);
    }
    return frames;
  }

  std::vector<std::string> Trace() const {
    // The file is read again on every call, so each result holds every line written so far, from
    // the welcome balloon on.
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Balloons() const {
    std::vector<std::string> texts;
    for (const std::string& line : Trace()) {
      // rfind with position 0 is a prefix test. The text is whatever follows the last tab, so
      // "balloon\t提示\t隐藏" yields "隐藏".
      if (line.rfind("balloon\t提示\t", 0) == 0) texts.push_back(line.substr(line.rfind('\t') + 1));
    }
    return texts;
  }
  std::string LastBalloon() const {
    const auto balloons = Balloons();
    // An empty string when no balloon has been shown.
    return balloons.empty() ? "" : balloons.back();
  }

  const RecorderControls& C() const { return window_->Controls(); }
  RecorderCommands& Commands() { return window_->Commands(); }
  RecordingSession& Session() { return window_->Session(); }
  // A 160 × 120 rectangle: the size the GIF test expects of the animation and the size TrayTip
  // names.
  void ChooseRegion() { Session().region = {100, 80, 260, 200}; }
  // A GIF frame of the blank FrameCanvas, as a capture tick would add it.
  void AddOneFrame() {
    // Stop's save dialog follows this kind; the AVI branches set kAvi instead.
    Session().frameKind = RecordingKind::kGif;
    const Bytes frame = TakeSurfacePicture(window_->FrameCanvas());
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on with
    // the failure recorded.
    ASSERT_TRUE(Session().gifMaker.AddFrame(Session().frameInfo, std::nullopt, frame));
  }

  // Runs Stop; `whileOpen` acts while the save dialog is open and then cancels it.
  void StopAndCancel(std::vector<ModalScript::Step> whileOpen = {}) {
    // The first step waits for the dialog to take the focus, so that the caller's steps and any
    // keys they type go to it. `whileOpen` is a copy, so the added steps never reach the caller's
    // vector.
    whileOpen.insert(whileOpen.begin(),
                     {"the save dialog", [] { return TakeFocus(SaveDialog()); }, [] {}});
    // Escape closes the dialog, which ends Stop's save step.
    whileOpen.push_back({"the dialog to cancel", [] { return TakeFocus(SaveDialog()); },
                         [] { x_input::Key("Escape"); }});
    // The script is armed before Stop because the dialog opens inside Stop. Once Stop returns,
    // Finished tells whether every step has run, the Escape included.
    ModalScript script(whileOpen);
    Commands().Stop();
    EXPECT_TRUE(script.Finished());
  }
  static QFileDialog* SaveDialog() {
    // Null unless the active modal widget is a visible file dialog, so a wait on it stays false
    // until the dialog shows.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
  }

  TempFolder folder_;
  std::filesystem::path trace_;
  // The screen and the hotkey service are declared before window_, so they are destroyed after it.
  X11ScreenSource screen_;
  X11HotkeyService hotkeys_;
  std::vector<int> exitCodes_;
  // Held by pointer so that TearDown can destroy the window after the frames and editors.
  std::unique_ptr<RecorderWindow> window_;
};

// ---- controls and creation step --------------------------------------------------------------

struct ControlRow {
  const char* name;
  const char* parent;
  QRect geometry;
  const char* caption;
  bool enabled;
  int checked;  // -1: no check mark
};

// The window's layout as the test expects it. JpegSmoothingLabel is a child of ClientArea,
// although it sits beside SettingsGroup's slider, and ExpectControls checks that it greys with
// that group.
const ControlRow kControlTable[] = {
    {"StartPauseButton", "ClientArea", {0, 0, 60, 30}, "开始", true, -1},
    {"StopButton", "ClientArea", {61, 0, 60, 30}, "停止", false, -1},
    {"SelectRegionButton", "ClientArea", {122, 0, 62, 30}, "选择区域", true, -1},
    {"SaveButton", "ClientArea", {185, 0, 39, 30}, "保存", true, -1},
    {"AnnotateButton", "ClientArea", {225, 0, 62, 30}, "添加注释", false, -1},
    {"SettingsGroup", "ClientArea", {7, 38, 257, 130}, "软件配置", true, -1},
    {"SimpleModeCheck", "SettingsGroup", {9, 16, 80, 16}, "超简略录制", true, 0},
    {"CompressFrameCheck", "SettingsGroup", {9, 36, 96, 16}, "压缩单帧图片", true, 1},
    {"CompressionFormatCombo", "SettingsGroup", {105, 32, 88, 20}, "JPG格式", true, -1},
    {"JpegQualityLabel", "SettingsGroup", {7, 57, 60, 24}, "JPG压缩 75", true, -1},
    {"JpegQualitySlider", "SettingsGroup", {69, 56, 180, 24}, nullptr, true, -1},
    {"JpegSmoothingLabel", "ClientArea", {14, 117, 60, 24}, "JPG柔化 0", true, -1},
    {"JpegSmoothingSlider", "SettingsGroup", {69, 78, 180, 24}, nullptr, true, -1},
    {"IntervalCaption", "SettingsGroup", {8, 104, 60, 24}, "录象速度", true, -1},
    {"IntervalSlider", "SettingsGroup", {70, 101, 131, 24}, nullptr, true, -1},
    {"IntervalLabel", "SettingsGroup", {201, 100, 48, 24}, "50秒/频", true, -1},
    {"Separator", "SettingsGroup", {72, 124, 177, 2}, nullptr, true, -1},
    {"HotkeySink", "SettingsGroup", {297, 24, 16, 24}, "", true, -1},
    {"FormatGroup", "ClientArea", {8, 171, 256, 56}, "GIF or AVI", true, -1},
    {"GifRadio", "FormatGroup", {8, 15, 64, 16}, "GIF", true, 1},
    {"AviRadio", "FormatGroup", {8, 35, 64, 16}, "AVI", true, 0},
    {"FormatNote",
     "FormatGroup",
     {70, 13, 168, 40},
     "AVI文件体积较大，且容易出现解码问题，一般不建议使用（除非有特殊情况）。",
     true,
     -1},
    {"RegionModeGroup", "ClientArea", {8, 238, 256, 48}, "录制区域", true, -1},
    {"DynamicRegionRadio", "RegionModeGroup", {16, 16, 96, 24}, "录制动态区域", true, 0},
    {"FixedRegionRadio", "RegionModeGroup", {120, 16, 96, 24}, "录制固定区域", true, 1},
    {"GifOutputGroup", "ClientArea", {8, 290, 256, 40}, "GIF输出", true, -1},
    {"OptimizeGifCheck", "GifOutputGroup", {16, 16, 120, 16}, "优化GIF体积", true, 1},
    {"VideoOutputGroup", "ClientArea", {8, 334, 256, 62}, "视频输出", true, -1},
    {"Mp4Radio", "VideoOutputGroup", {8, 16, 56, 16}, "MP4", true, 0},
    {"WebMRadio", "VideoOutputGroup", {72, 16, 64, 16}, "WebM", true, 0},
    {"VideoQualityCaption", "VideoOutputGroup", {150, 14, 30, 20}, "质量", true, -1},
    {"VideoQualityCombo", "VideoOutputGroup", {184, 14, 60, 20}, "中", true, -1},
    {"RecordSoundCheck", "VideoOutputGroup", {8, 38, 120, 16}, "录制系统声音", false, 0},
    // Below the client area, which grew by the video output group.
    {"HiddenSaveButton", "ClientArea", {97, 474, 39, 30}, "保存", false, -1},
};

std::string RectText(const QRect& r) {
  // For failure messages only: QRect(7, 38, 257, 130) reads "7, 38, 257 x 130".
  return std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
         " x " + std::to_string(r.height());
}

QString CaptionOf(QWidget* control) {
  // Each kind of control gives the text it shows: a button its text, a label its text, a group its
  // title, a combo box its current item. Sliders and the separator give an empty string.
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  return {};
}

TEST_F(RecorderWindowTest, EveryControlHasItsPlaceCaptionAndInitialState) {
  for (const ControlRow& row : kControlTable) {
    SCOPED_TRACE(row.name);
    // findChild searches the window's whole tree by object name.
    auto* control = window_->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget()->objectName().toStdString(), row.parent);
    // Labels, check boxes and radio buttons may be wider than their row, but they must cover it
    // and keep its exact top and height. Every other control must match its row exactly.
    if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control) ||
        qobject_cast<QRadioButton*>(control)) {
      // A caption may widen into free space beside it to show its text whole.
      EXPECT_TRUE(control->geometry().contains(row.geometry)) << RectText(control->geometry());
      EXPECT_EQ(std::make_pair(control->y(), control->height()),
                std::make_pair(row.geometry.y(), row.geometry.height()));
    } else {
      EXPECT_EQ(control->geometry(), row.geometry);
    }
    // Null captions, those of the sliders and the separator, are not compared.
    if (row.caption) {
      EXPECT_EQ(CaptionOf(control).toStdString(), row.caption);
    }
    EXPECT_EQ(control->isEnabled(), row.enabled);
    if (row.checked >= 0) {
      EXPECT_EQ(qobject_cast<QAbstractButton*>(control)->isChecked(), row.checked == 1);
    }
  }
  QComboBox* combo = C().compressionFormatCombo;
  // Not editable: the combo box offers only its two items and takes no typed text.
  EXPECT_FALSE(combo->isEditable());
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QStringLiteral("PNG格式"));
  // Each slider's range and starting position, and the arrow step of 1 and page step of 10 that
  // all three share.
  const struct {
    QSlider* slider;
    int minimum, maximum, position;
  } sliders[] = {{C().jpegQualitySlider, 1, 100, 75},
                 {C().jpegSmoothingSlider, 0, 100, 0},
                 {C().intervalSlider, 1, 500, 50}};
  for (const auto& s : sliders) {
    SCOPED_TRACE(s.slider->objectName().toStdString());
    EXPECT_EQ(std::make_tuple(s.slider->minimum(), s.slider->maximum(), s.slider->value(),
                              s.slider->singleStep(), s.slider->pageStep()),
              std::make_tuple(s.minimum, s.maximum, s.position, 1, 10));
  }
  EXPECT_EQ(C().statusText->text(), QStringLiteral("F5暂停/开始 F6停止 F7注释 F8固定/动态"));
}

// Whether `text` shows whole in `control` in the font the toolkit picked (the CJK font for the
// Chinese captions), at the desktop's scale.
bool ShowsWhole(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // A wrapping label fits if the height it needs at its current width is no more than its
    // height; any other label fits if its preferred width does.
    return label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                             : label->sizeHint().width() <= label->width();
  }
  // Callers pass only labels and buttons, so past the label case the control is a button.
  auto* button = qobject_cast<QAbstractButton*>(control);
  const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
  if (qobject_cast<QPushButton*>(button)) {
    // A push button's size hint has a minimum width of the style's; the caption is what counts.
    return textWidth <= button->contentsRect().width();
  }
  // A check box or radio button: the room the style leaves beside the indicator.
  QStyleOptionButton option;
  // The option carries the button's state and text, so the style measures the room as it would
  // draw it.
  option.initFrom(button);
  option.text = button->text();
  const auto element = qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                           : QStyle::SE_CheckBoxContents;
  return textWidth <= button->style()->subElementRect(element, &option, button).width();
}

// Sibling controls that `control` overlaps where it lies now but not at `specified`.
std::vector<std::string> NewOverlaps(QWidget* control, const QRect& specified) {
  // Overlaps already in the table's own layout are not reported: only a sibling that meets the
  // current geometry and not the specified one counts. Hidden siblings are skipped.
  std::vector<std::string> names;
  for (QWidget* sibling :
       control->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (sibling == control || sibling->isHidden()) continue;
    if (sibling->geometry().intersects(control->geometry()) &&
        !sibling->geometry().intersects(specified)) {
      names.push_back(sibling->objectName().toStdString());
    }
  }
  return names;
}

TEST_F(RecorderWindowTest, EveryCaptionShowsWholeWithoutCoveringAnotherControl) {
  window_->show();  // polished as the user sees it
  // The widest texts the labels take: the sliders at their maximum.
  C().jpegQualitySlider->setValue(100);
  C().jpegSmoothingSlider->setValue(100);
  C().intervalSlider->setValue(500);
  for (const ControlRow& row : kControlTable) {
    auto* control = window_->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr) << row.name;
    // Only labels and buttons carry captions to measure; sliders, combo boxes and the separator
    // are skipped.
    if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control)) continue;
    SCOPED_TRACE(row.name + std::string(" ") + CaptionOf(control).toStdString());
    EXPECT_TRUE(ShowsWhole(control)) << RectText(control->geometry());
    EXPECT_EQ(NewOverlaps(control, row.geometry), std::vector<std::string>{});
  }
  EXPECT_TRUE(ShowsWhole(C().statusText));

  // An editor on an empty 16 × 16 picture, enough to build its controls. Its captions are checked
  // for being shown whole, but not for overlaps.
  AnnotationEditor editor(Bytes{}, 16, 16, {});
  for (QWidget* control : editor.findChildren<QWidget*>()) {
    if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control)) continue;
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(ShowsWhole(control)) << RectText(control->geometry());
  }
}

// What a screen reader announces for a control: a combo box by the label it is labelled by
// (its name is its value), any other control by its name.
std::string AccessibleName(QWidget* control) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
  // A null interface gives an empty name, which no expected name matches.
  if (accessible == nullptr) return "";
  if (qobject_cast<QComboBox*>(control)) {
    // Each relation pairs the labelling control's interface with the relation kind, and the first
    // label's name is taken.
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? "" : labels.front().first->text(QAccessible::Name).toStdString();
  }
  return accessible->text(QAccessible::Name).toStdString();
}

// Every control a user can reach is announced by its own words: a button by its caption, a
// control without one by the label beside it (before, the sliders and the combo boxes were all
// announced by their group's title).
TEST_F(RecorderWindowTest, EveryControlHasItsOwnAccessibleName) {
  AnnotationEditor editor(Bytes{}, 16, 16, {});
  // The controls without a caption of their own, in the window and in the editor, each with the
  // label it must be announced by.
  const std::map<std::string, std::string> unlabelled = {
      {"JpegQualitySlider", "JPG压缩"},  {"JpegSmoothingSlider", "JPG柔化"},
      {"IntervalSlider", "录象速度"},    {"CompressionFormatCombo", "压缩格式"},
      {"VideoQualityCombo", "质量"},     {"AnnotationTextEdit", "写文字"},
      {"DisplaySecondsEdit", "显示/秒"}, {"ColourPicker", "选颜色"}};
  std::size_t named = 0;
  for (QWidget* top : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(&editor)}) {
    for (QWidget* control : top->findChildren<QWidget*>()) {
      // NoFocus is zero, so controls the keyboard cannot reach are skipped. So are item views,
      // which are the combo boxes' pop-up lists, and controls without an object name.
      if (!control->focusPolicy() || qobject_cast<QAbstractItemView*>(control) ||
          control->objectName().isEmpty()) {
        continue;  // not reached from the keyboard, or a combo box's own list
      }
      const std::string name = control->objectName().toStdString();
      SCOPED_TRACE(name);
      const auto button = qobject_cast<QAbstractButton*>(control);
      const auto found = unlabelled.find(name);
      if (found != unlabelled.end()) {
        EXPECT_EQ(AccessibleName(control), found->second);
        ++named;
      } else {
        // Any other reachable control must be a button, announced by its own text.
        ASSERT_NE(button, nullptr) << "a control without a caption needs a name";
        EXPECT_EQ(AccessibleName(control), button->text().toStdString());
      }
    }
  }
  // Every listed control must have been found, so a renamed one fails here instead of being
  // skipped.
  EXPECT_EQ(named, unlabelled.size());
  // A slider's number is its value, not part of its name.
  QAccessibleInterface* quality = QAccessible::queryAccessibleInterface(C().jpegQualitySlider);
  // 75 is the quality slider's starting position; it is reported as the value, not as part of the
  // name.
  ASSERT_NE(quality->valueInterface(), nullptr);
  EXPECT_EQ(quality->valueInterface()->currentValue().toInt(), 75);
}

TEST_F(RecorderWindowTest, CreationStepHidesTheWindowShowsTheTrayAndBindsTheHotkeys) {
  EXPECT_FALSE(window_->isVisible());
  // The window is hidden, yet placed at (50, 50) at the client size, with no title of its own.
  EXPECT_EQ(window_->pos(), QPoint(50, 50));
  EXPECT_EQ(window_->size(), QSize(kClientWidth, kClientHeight));
  EXPECT_TRUE(window_->windowTitle().isEmpty());
  auto* icon = window_->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_FALSE(icon->icon().isNull());
  // Exactly one balloon, the welcome, has been shown since the window was made.
  EXPECT_EQ(Balloons(), std::vector<std::string>{"欢迎使用 Lumora录像工具"});
  // The welcome waited for the tray host to place the icon (until then it stands at the
  // screen's origin, and so would the balloon).
  EXPECT_FALSE(icon->geometry().isEmpty());
  EXPECT_NE(icon->geometry().topLeft(), QPoint(0, 0));
  const HotkeyIds& ids = Commands().Hotkeys();
  EXPECT_EQ(std::make_tuple(ids.startPause, ids.stop, ids.annotate, ids.regionMode),
            std::make_tuple(33001, 33002, 33003, 33004));
  // Creation writes the settings file with a single section and a single entry, in GBK bytes; the
  // format-combo test later rewrites that entry.
  EXPECT_EQ(ReadBytes(folder_.path() / "ScreenRecord.ini"),
            "[\xB5\xA5\xD6\xA1\xB4\xA6\xC0\xED]\r\n\xD1\xB9\xCB\xF5\xB8\xF1\xCA\xBD="
            "JPG\xB8\xF1\xCA\xBD\r\n");
}

// ---- commands ----------------------------------------------------------------------------------

// The control-state table: what each control shows in one state.
struct ControlStates {
  // One row of the control-state table. `settings` and `format` each cover more than one widget,
  // as ExpectControls shows.
  bool startPauseEnabled;
  QString caption;
  bool stop, selectRegion, settings, format, annotate, hiddenSave;
};

// The smoothing label follows the settings flag, and the video output group follows the format
// flag. SaveButton is enabled in every state.
void ExpectControls(const RecorderControls& c, const ControlStates& s) {
  EXPECT_EQ(c.startPauseButton->isEnabled(), s.startPauseEnabled);
  EXPECT_EQ(c.startPauseButton->text(), s.caption);
  EXPECT_EQ(c.stopButton->isEnabled(), s.stop);
  EXPECT_EQ(c.selectRegionButton->isEnabled(), s.selectRegion);
  EXPECT_EQ(c.settingsGroup->isEnabled(), s.settings);
  // Its label stands outside the group and greys with it.
  EXPECT_EQ(c.jpegSmoothingLabel->isEnabled(), s.settings);
  EXPECT_EQ(c.formatGroup->isEnabled(), s.format);
  EXPECT_EQ(c.videoOutputGroup->isEnabled(), s.format);
  EXPECT_EQ(c.annotateButton->isEnabled(), s.annotate);
  EXPECT_EQ(c.hiddenSaveButton->isEnabled(), s.hiddenSave);
  EXPECT_TRUE(c.saveButton->isEnabled());
}

const ControlStates kIdleAtStart{true, kStart, false, true, true, true, false, false};
// GIF recording and GIF paused differ only in the caption.
const ControlStates kGifRecording{true, kPause, true, false, false, false, true, false};
const ControlStates kGifPaused{true, kStart, true, false, false, false, true, false};
// An AVI recording keeps StartPauseButton disabled.
const ControlStates kAviRecording{false, kPause, true, false, false, false, true, false};
// Idle after a Stop differs from idle at start only in HiddenSaveButton, which is enabled once a
// save step has run.
const ControlStates kIdleAfterStop{true, kStart, false, true, true, true, false, true};

TEST_F(RecorderWindowTest, GifSessionStartsPausesAndResumesTheSameAnimation) {
  ChooseRegion();
  // 120 ms, so the timer's interval shows that it came from the slider and not from the starting
  // position of 50.
  C().intervalSlider->setValue(120);
  Commands().StartPause();
  ExpectControls(C(), kGifRecording);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(window_->CaptureTimer().isActive());
  EXPECT_EQ(window_->CaptureTimer().interval(), 120) << "the first start ticks at the slider's";
  EXPECT_TRUE(Session().clock.Running());
  EXPECT_EQ(window_->State().SessionStarted(), true);
  // The maker is created at the first start, for the rectangle's size: Width is 160 and Depth is
  // 120, the rectangle's height.
  EXPECT_TRUE(Session().gifMaker.IsCreated());
  EXPECT_TRUE(Session().animationInfo.Optimize) << "optimised GIFs are the default";
  EXPECT_EQ(Session().animationInfo.Width, 160);
  EXPECT_EQ(Session().animationInfo.Depth, 120);
  // The comment leaves the program in GBK: "屏幕录像".
  EXPECT_EQ(Session().animationInfo.exposition, "\xC6\xC1\xC4\xBB\xC2\xBC\xCF\xF1");
  EXPECT_EQ(std::make_pair(window_->FrameCanvas().Width(), window_->FrameCanvas().Height()),
            std::make_pair(160, 120));
  // One frame is drawn around the rectangle while a GIF records.
  EXPECT_EQ(RegionFrames().size(), 1u);
  EXPECT_EQ(LastBalloon(), "当前状态：录制中 F5");

  // A marker frame, which shows that pausing and resuming keep the previous frame.
  Session().previousFrame = std::make_shared<Bytes>(Bytes{1, 2, 3});
  Commands().StartPause();
  ExpectControls(C(), kGifPaused);
  EXPECT_FALSE(window_->CaptureTimer().isActive());
  EXPECT_FALSE(Session().clock.Running()) << "paused time is not recorded";
  // The clock is read at the pause, so the resume can be shown to continue from it rather than
  // from zero.
  const std::int64_t recordedAtPause_us = Session().clock.Now_us();
  EXPECT_EQ(LastBalloon(), "当前状态：暂停 F5");

  Commands().StartPause();
  ExpectControls(C(), kGifRecording);
  EXPECT_EQ(window_->CaptureTimer().interval(), 120) << "a resume ticks at the slider's period";
  EXPECT_TRUE(Session().clock.Running());
  EXPECT_GE(Session().clock.Now_us(), recordedAtPause_us) << "the recorded time goes on";
  EXPECT_EQ(*Session().previousFrame, (Bytes{1, 2, 3}));
  EXPECT_EQ(LastBalloon(), "当前状态：录制中 F5");
}

TEST_F(RecorderWindowTest, UncheckingTheOptimiseCheckGivesTheExactLayout) {
  window_->show();
  ASSERT_TRUE(WaitUntil([&] { return window_->isVisible(); }));
  // A real click through X input, so that the check box's own handler runs.
  x_input::Click(C().optimizeGifCheck);
  ASSERT_TRUE(WaitUntil([&] { return !C().optimizeGifCheck->isChecked(); }));
  ChooseRegion();
  Commands().StartPause();
  EXPECT_FALSE(Session().animationInfo.Optimize);
  EXPECT_FALSE(C().gifOutputGroup->isEnabled()) << "the mode stays while a GIF records";
  Commands().StartPause();
  ExpectControls(C(), kGifPaused);
}

TEST_F(RecorderWindowTest, AviSessionKeepsTheWindowAndItsFrameListAcrossPauses) {
  ChooseRegion();
  C().aviRadio->setChecked(true);
  // The window is shown before the start, so that staying visible can be checked.
  window_->show();
  // A stale entry that the first start must clear.
  Session().aviFrameFiles = {"left over"};
  Commands().StartPause();
  ExpectControls(C(), kAviRecording);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(RegionFrames().empty());
  // 50 ms, the interval slider's starting position.
  EXPECT_EQ(window_->CaptureTimer().interval(), 50);
  EXPECT_TRUE(Session().aviFrameFiles.empty()) << "a first start empties the list";

  // Pausing and resuming keep the list, unlike a first start.
  Session().aviFrameFiles = {"Temp1.bmp"};
  Commands().StartPause();
  Commands().StartPause();
  EXPECT_EQ(Session().aviFrameFiles, std::vector<std::string>{"Temp1.bmp"});
  EXPECT_TRUE(window_->CaptureTimer().isActive());
}

TEST_F(RecorderWindowTest, FirstStartWithoutRectangleAsksForOneAndStaysIdle) {
  // Both kinds run on the same window; the second pass starts where the first left the recorder,
  // idle.
  for (bool gif : {true, false}) {
    SCOPED_TRACE(gif ? "GIF" : "AVI");
    (gif ? C().gifRadio : C().aviRadio)->setChecked(true);
    bool overlaySeen = false;
    // The message box comes first for both kinds, and Return closes it.
    std::vector<ModalScript::Step> steps = {
        {"the message box",
         [] { return TakeFocus(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
         [] {
           auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
           EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
           EXPECT_EQ(box->text(), QStringLiteral("请选择录像区域！"));
           EXPECT_EQ(box->icon(), QMessageBox::Information);
           x_input::Key("Return");
         }}};
    // Only a GIF session goes on to the selection overlay.
    if (gif) {
      steps.push_back({"the selection overlay",
                       [] {
                         QWidget* modal = QApplication::activeModalWidget();
                         return modal && modal->objectName() == "RegionSelector" &&
                                modal->isVisible();
                       },
                       [&overlaySeen] {
                         overlaySeen = true;
                         x_input::ClickAt({5, 5}, 3);  // confirms without a drag
                       }});
    }
    ModalScript script(steps);
    Commands().StartPause();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(overlaySeen, gif);
    // With no rectangle chosen, the session never starts, the timer stays off and the controls are
    // those of idle at start.
    EXPECT_EQ(window_->State().SessionStarted(), false);
    EXPECT_FALSE(window_->CaptureTimer().isActive());
    ExpectControls(C(), kIdleAtStart);
  }
}

// With nothing recorded there is nothing to save: the user is told so instead of a dialog.
TEST_F(RecorderWindowTest, StopWhileIdleShowsTheWindowAndSaysThereIsNothingToSave) {
  int stopsTold = 0;
  int saveStepEndsTold = 0;
  // Counters for the two signals; each must fire exactly once, even though no dialog opens.
  QObject::connect(&window_->State(), &RecorderState::stopRequested, [&] { ++stopsTold; });
  QObject::connect(&window_->State(), &RecorderState::saveStepEnded, [&] { ++saveStepEndsTold; });
  Commands().Stop();
  EXPECT_EQ(SaveDialog(), nullptr);
  EXPECT_EQ(LastBalloon(), "还没有加入任何图片");
  // Stop shows the hidden window even when there is nothing to save.
  EXPECT_TRUE(window_->isVisible());
  ExpectControls(C(), kIdleAfterStop);
  EXPECT_EQ(saveStepEndsTold, 1);
  EXPECT_EQ(stopsTold, 1);
}

TEST_F(RecorderWindowTest, StopWithFramesEndsInTheSaveDialogOfTheirKind) {
  // The counter spans both passes, so it reads 1 after the GIF pass and 2 after the AVI one.
  int saveStepEndsTold = 0;
  QObject::connect(&window_->State(), &RecorderState::saveStepEnded, [&] { ++saveStepEndsTold; });
  for (const bool gif : {true, false}) {
    SCOPED_TRACE(gif ? "GIF" : "AVI");
    ChooseRegion();
    (gif ? C().gifRadio : C().aviRadio)->setChecked(true);
    Commands().StartPause();
    if (gif) {
      AddOneFrame();
    } else {
      Session().frameKind = RecordingKind::kAvi;
      // Only a name in the list; no file is written there.
      Session().aviFrameFiles = {(folder_.path() / "Temp1.bmp").string()};
    }
    QString filter;
    QString suffix;
    // A condition that is always true runs the step as soon as the one before it, the dialog
    // taking the focus, has run.
    StopAndCancel({{"the dialog's settings", [] { return true; },
                    [&] {
                      filter = SaveDialog()->selectedNameFilter();
                      suffix = SaveDialog()->defaultSuffix();
                      EXPECT_EQ(SaveDialog()->windowTitle(), QStringLiteral("保存录象图片"));
                      EXPECT_EQ(SaveDialog()->nameFilters(),
                                QStringList({"GIF图片(*.gif)", "AVI视频(*.avi)"}));
                      EXPECT_TRUE(window_->isVisible());
                    }}});
    // The preselected filter and the suffix follow the recording's kind, although both filters are
    // listed each time.
    EXPECT_EQ(filter, gif ? QStringLiteral("GIF图片(*.gif)") : QStringLiteral("AVI视频(*.avi)"));
    EXPECT_EQ(suffix, gif ? QStringLiteral("gif") : QStringLiteral("avi"));
    ExpectControls(C(), kIdleAfterStop);
    EXPECT_EQ(saveStepEndsTold, gif ? 1 : 2);
  }
}

TEST_F(RecorderWindowTest, StopAfterGifFramesOffersTheGifFilterAndDropsAWaitingAnnotation) {
  ChooseRegion();
  Commands().StartPause();
  AddOneFrame();
  // A one-byte overlay stands for an annotation waiting to be used, and Stop must drop it.
  Session().annotationOverlay = {1};
  QString filter;
  StopAndCancel({{"the dialog's filter", [] { return true; },
                  [&] { filter = SaveDialog()->selectedNameFilter(); }}});
  EXPECT_EQ(filter, QStringLiteral("GIF图片(*.gif)"));
  ExpectControls(C(), kIdleAfterStop);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->CaptureTimer().isActive());
  EXPECT_EQ(window_->State().SessionStarted(), false);
  EXPECT_TRUE(Session().annotationOverlay.empty());
}

// Stop means stopped: while its save dialog is open, F5, F7 and F6 touch nothing of the
// recording and open nothing; the save step then ends in an idle recorder.
TEST_F(RecorderWindowTest, KeysDuringTheSaveDialogLeaveTheRecordingStopped) {
  const std::string kSaving = "正在保存录像，请先完成保存";
  ChooseRegion();
  Commands().StartPause();
  AddOneFrame();
  // Counts the balloon that refuses a command while saving.
  const auto refusals = [this, &kSaving] {
    const auto balloons = Balloons();
    return std::count(balloons.begin(), balloons.end(), kSaving);
  };
  // Counts the file dialogs shown, to prove that none of the keys opened a second one.
  const auto visibleSaveDialogs = [] {
    const auto dialogs = TopLevels<QFileDialog>();
    return std::count_if(dialogs.begin(), dialogs.end(), [](QWidget* w) { return w->isVisible(); });
  };
  StopAndCancel({{"the keys", [] { return true; },
                  [] {
                    // F8 last: its balloon tells that the keys before it were handled.
                    for (const char* key : {"F5", "F5", "F7", "F6", "F6", "F8"}) x_input::Key(key);
                  }},
                 {"the keys handled", [&] { return LastBalloon() == kToDynamic; },
                  [&] {
                    // Of the five presses before F8, three produce the refusal balloon.
                    EXPECT_EQ(refusals(), 3);
                    // Still saving: the timer is off, both buttons are disabled and F7 opened no
                    // editor.
                    EXPECT_EQ(window_->State().phase(), RecorderState::Phase::kSaving);
                    EXPECT_FALSE(window_->CaptureTimer().isActive());
                    EXPECT_FALSE(C().startPauseButton->isEnabled());
                    EXPECT_FALSE(C().annotateButton->isEnabled());
                    EXPECT_EQ(Commands().OpenEditor(), nullptr);
                    EXPECT_EQ(visibleSaveDialogs(), 1);
                    EXPECT_EQ(window_->TrayIcon().ToolTip().toStdString(),
                              TrayTip("正在保存", "GIF"));
                  }}});
  // After Escape the save step ends in idle, with StartPauseButton enabled and captioned for a
  // start.
  EXPECT_EQ(window_->State().phase(), RecorderState::Phase::kIdle);
  EXPECT_FALSE(window_->CaptureTimer().isActive());
  EXPECT_TRUE(C().startPauseButton->isEnabled());
  EXPECT_EQ(C().startPauseButton->text(), kStart);
  // The clock ran once, from the start to Stop.
  std::vector<std::string> clock;
  for (const std::string& line : Trace()) {
    // Each clock line loses its last tab-separated field, leaving its state. Exactly one run and
    // one stop means that no key restarted the clock.
    if (line.rfind("clock\t", 0) == 0) clock.push_back(line.substr(0, line.rfind('\t')));
  }
  EXPECT_EQ(clock, (std::vector<std::string>{"clock\trunning", "clock\tstopped"}));
}

// An editor open at Stop belongs to the recording that ends: it closes without handing its
// annotation over and without starting anything.
TEST_F(RecorderWindowTest, StopClosesAnOpenEditorWithoutItsAnnotation) {
  ChooseRegion();
  Commands().StartPause();
  // The editor opens while the session records.
  Commands().OpenAnnotationEditor();
  ASSERT_NE(Commands().OpenEditor(), nullptr);
  // The frame is added after the editor opened, so that Stop has something to save and opens its
  // dialog.
  AddOneFrame();
  // This step waits inside the dialog until the editor has closed.
  StopAndCancel(
      {{"the editor closed", [this] { return Commands().OpenEditor() == nullptr; }, [] {}}});
  EXPECT_EQ(window_->State().phase(), RecorderState::Phase::kIdle);
  EXPECT_FALSE(window_->CaptureTimer().isActive());
  // The editor's annotation was not handed over, so the overlay is still empty.
  EXPECT_TRUE(Session().annotationOverlay.empty());
}

TEST_F(RecorderWindowTest, ToggleRegionModeSwitchesTheRadiosWithABalloon) {
  const struct {
    bool dynamicAfter;
    std::string balloon;
  } steps[] = {{true, kToDynamic}, {false, kToFixed}, {true, kToDynamic}};
  for (const auto& step : steps) {
    Commands().ToggleRegionMode();
    EXPECT_EQ(C().dynamicRegionRadio->isChecked(), step.dynamicAfter);
    EXPECT_EQ(C().fixedRegionRadio->isChecked(), !step.dynamicAfter);
    EXPECT_EQ(LastBalloon(), step.balloon);
  }
}

TEST_F(RecorderWindowTest, DispatchHotkeyRunsTheCommandOfTheMatchingIdentifier) {
  // 33004 is the region-mode identifier.
  Commands().DispatchHotkey(33004);
  EXPECT_TRUE(C().dynamicRegionRadio->isChecked());
  Commands().DispatchHotkey(33003);  // AnnotateButton disabled: nothing
  // An identifier that no command has is ignored.
  Commands().DispatchHotkey(12345);
  EXPECT_TRUE(TopLevels<AnnotationEditor>().empty());
  // Two balloons: the welcome and the one from the mode switch. Neither 33003 nor 12345 added one.
  EXPECT_EQ(Balloons().size(), 2u);
  ChooseRegion();
  // 33001 starts the session once a rectangle is chosen.
  Commands().DispatchHotkey(33001);
  EXPECT_EQ(window_->State().SessionStarted(), true);
}

TEST_F(RecorderWindowTest, RealF5ReachesStartPause) {
  ChooseRegion();
  // A real key press through X input, so it travels through the grabbed key and the hotkey service
  // to StartPause.
  x_input::Key("F5");
  EXPECT_TRUE(WaitUntil([&] { return window_->State().SessionStarted(); }));
  EXPECT_EQ(C().startPauseButton->text(), kPause);
}

TEST_F(RecorderWindowTest, AnnotationPausesTheRecordingAndResumesWhenTheEditorCloses) {
  // While idle, AnnotateButton is disabled and no editor opens.
  Commands().OpenAnnotationEditor();
  EXPECT_TRUE(TopLevels<AnnotationEditor>().empty()) << "AnnotateButton is disabled";

  ChooseRegion();
  Commands().StartPause();
  Commands().OpenAnnotationEditor();
  // end()[-2] is the balloon before the last one: opening the editor while recording shows two,
  // the annotation balloon and then the pause balloon.
  EXPECT_EQ(Balloons().end()[-2], "当前状态：添加注释\\r\\n当前状态：暂停");
  EXPECT_EQ(LastBalloon(), "当前状态：暂停 F5");
  EXPECT_EQ(C().startPauseButton->text(), kStart);
  AnnotationEditor* editor = Commands().OpenEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), QStringLiteral("增加注释"));
  // Closing the editor runs Start/Pause, which resumes the paused recording; the wait lets the
  // close be handled first.
  editor->close();
  EXPECT_TRUE(WaitUntil([&] { return Commands().OpenEditor() == nullptr; }));
  EXPECT_EQ(C().startPauseButton->text(), kPause);
  EXPECT_TRUE(window_->CaptureTimer().isActive());
}

// ---- the state record and its observers --------------------------------------------------------

// Command sequences, with the phase, StartPauseButton and the tray's tooltip after each step.
TEST_F(RecorderWindowTest, CommandSequencesMoveTheStateRecordAndEveryViewFollowsIt) {
  using Phase = RecorderState::Phase;
  // A command and what must hold after it: the phase, StartPauseButton's caption and state, and
  // the tooltip. The timer runs only in the recording phase.
  struct Step {
    const char* command;
    std::function<void()> run;
    Phase phase;
    bool startPauseEnabled;
    QString caption;
    std::string tip;
  };
  // The close is handled through events, so the step waits for OpenEditor to return null.
  const auto closeEditor = [this] {
    ASSERT_NE(Commands().OpenEditor(), nullptr);
    Commands().OpenEditor()->close();
    ASSERT_TRUE(WaitUntil([&] { return Commands().OpenEditor() == nullptr; }));
  };
  const auto start = [this] { Commands().StartPause(); };
  const auto toggle = [this] { Commands().ToggleRegionMode(); };
  // Something to save, so that Stop ends in the save dialog.
  const auto stop = [this] {
    // A GIF stop needs a frame in the maker, and every other kind is given an AVI frame name, so
    // every stop opens its dialog.
    if (window_->State().kind() == RecordingKind::kGif) {
      AddOneFrame();
    } else {
      Session().frameKind = RecordingKind::kAvi;
      Session().aviFrameFiles.push_back((folder_.path() / "Temp1.bmp").string());
    }
    StopAndCancel();
  };
  const auto annotate = [this] { Commands().OpenAnnotationEditor(); };
  // A video session's tooltip names its own kind (its stop saves AVI frames: only the state
  // matters here).
  const auto videoSteps = [&](const char* kind) {
    // The video kinds keep StartPauseButton disabled while recording and while paused, as AVI
    // does.
    return std::vector<Step>{
        {"start", start, Phase::kRecording, false, kPause, TrayTip("录制中", kind)},
        {"pause", start, Phase::kPaused, false, kStart, TrayTip("暂停", kind)},
        {"stop", stop, Phase::kIdle, true, kStart, TrayTip("空闲")}};
  };
  const struct {
    RecordingKind kind;
    std::vector<Step> steps;
  } sequences[] = {
      {RecordingKind::kGif,
       {{"start", start, Phase::kRecording, true, kPause, TrayTip("录制中", "GIF")},
        {"pause", start, Phase::kPaused, true, kStart, TrayTip("暂停", "GIF")},
        {"resume", start, Phase::kRecording, true, kPause, TrayTip("录制中", "GIF")},
        {"mode switch while recording", toggle, Phase::kRecording, true, kPause,
         TrayTip("录制中", "GIF")},
        {"pause again", start, Phase::kPaused, true, kStart, TrayTip("暂停", "GIF")},
        {"annotate while paused", annotate, Phase::kPaused, true, kStart, TrayTip("暂停", "GIF")},
        // Closing the editor runs Start/Pause, which resumes the paused session.
        {"close the editor", closeEditor, Phase::kRecording, true, kPause,
         TrayTip("录制中", "GIF")},
        {"annotate while recording pauses", annotate, Phase::kPaused, true, kStart,
         TrayTip("暂停", "GIF")},
        {"close the editor again", closeEditor, Phase::kRecording, true, kPause,
         TrayTip("录制中", "GIF")},
        {"stop", stop, Phase::kIdle, true, kStart, TrayTip("空闲")}}},
      {RecordingKind::kAvi,
       {{"start", start, Phase::kRecording, false, kPause, TrayTip("录制中", "AVI")},
        {"pause", start, Phase::kPaused, false, kStart, TrayTip("暂停", "AVI")},
        {"mode switch while paused", toggle, Phase::kPaused, false, kStart, TrayTip("暂停", "AVI")},
        {"resume", start, Phase::kRecording, false, kPause, TrayTip("录制中", "AVI")},
        {"stop", stop, Phase::kIdle, true, kStart, TrayTip("空闲")}}},
      {RecordingKind::kMp4, videoSteps("MP4")},
      {RecordingKind::kWebM, videoSteps("WebM")},
  };
  // One rectangle serves every sequence, and each sequence ends idle, so the next one starts
  // afresh.
  ChooseRegion();
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(NamesOf(sequence.kind).label);
    // The kind is chosen by its radio button before the sequence's first start.
    KindRadio(C(), sequence.kind)->setChecked(true);
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.command);
      step.run();
      EXPECT_EQ(window_->State().phase(), step.phase);
      EXPECT_EQ(C().startPauseButton->text(), step.caption);
      EXPECT_EQ(C().startPauseButton->isEnabled(), step.startPauseEnabled);
      EXPECT_EQ(window_->CaptureTimer().isActive(), step.phase == Phase::kRecording);
      EXPECT_EQ(window_->TrayIcon().ToolTip().toStdString(), step.tip);
    }
  }
}

// Every command in every phase of a GIF session, and the phase it leaves. Stop's phase is the
// one while its save dialog is open; the saving phase is entered by a Stop whose dialog stays
// open while the command runs.
TEST_F(RecorderWindowTest, EveryCommandInEveryPhaseLeavesTheStateTheTableSays) {
  using Phase = RecorderState::Phase;
  enum class Command { kStartPause, kAnnotate, kRegionMode, kStop };
  const struct {
    Phase from;
    Command command;
    Phase to;
  } cases[] = {
      {Phase::kIdle, Command::kStartPause, Phase::kRecording},
      {Phase::kIdle, Command::kAnnotate, Phase::kIdle},
      {Phase::kIdle, Command::kRegionMode, Phase::kIdle},
      {Phase::kIdle, Command::kStop, Phase::kSaving},  // the last recording, offered again
      {Phase::kRecording, Command::kStartPause, Phase::kPaused},
      {Phase::kRecording, Command::kAnnotate, Phase::kPaused},
      {Phase::kRecording, Command::kRegionMode, Phase::kRecording},
      {Phase::kRecording, Command::kStop, Phase::kSaving},
      {Phase::kPaused, Command::kStartPause, Phase::kRecording},
      {Phase::kPaused, Command::kAnnotate, Phase::kPaused},
      {Phase::kPaused, Command::kRegionMode, Phase::kPaused},
      {Phase::kPaused, Command::kStop, Phase::kSaving},
      {Phase::kSaving, Command::kStartPause, Phase::kSaving},
      {Phase::kSaving, Command::kAnnotate, Phase::kSaving},
      {Phase::kSaving, Command::kRegionMode, Phase::kSaving},
      {Phase::kSaving, Command::kStop, Phase::kSaving},
  };
  // Each case returns the void result of its command, so the lambda's return type is void.
  const auto run = [this](Command command) {
    switch (command) {
      case Command::kStartPause:
        return Commands().StartPause();
      case Command::kAnnotate:
        return Commands().OpenAnnotationEditor();
      case Command::kRegionMode:
        return Commands().ToggleRegionMode();
      case Command::kStop:
        return Commands().Stop();
    }
  };
  ChooseRegion();
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(row.from) << ", command "
                                    << static_cast<int>(row.command));
    // Recording takes one start and paused takes a second. The saving rows start from recording.
    if (row.from != Phase::kIdle) Commands().StartPause();
    if (row.from == Phase::kPaused) Commands().StartPause();
    Phase after = Phase::kIdle;
    // Records the phase while Stop's dialog is still open.
    const ModalScript::Step observe{"the command's effect", [] { return true; },
                                    [&] { after = window_->State().phase(); }};
    // The frame makes Stop open its dialog. The command under test runs inside the dialog, and the
    // phase is read after it.
    if (row.from == Phase::kSaving) {
      AddOneFrame();
      StopAndCancel({{"the command", [] { return true; }, [&] { run(row.command); }}, observe});
    } else if (row.command == Command::kStop) {
      // From idle no frame is added. The idle rows come first, and the first of them starts a
      // session that the cleanup stops with a frame. By the idle Stop row there is therefore a
      // last recording for this Stop to offer again.
      if (row.from != Phase::kIdle) AddOneFrame();
      StopAndCancel({observe});
    } else {
      run(row.command);
      after = window_->State().phase();
    }
    EXPECT_EQ(after, row.to);
    EXPECT_EQ(window_->CaptureTimer().isActive(), after == Phase::kRecording);
    // Back to idle for the next row: a session still running is stopped.
    if (window_->State().SessionStarted()) {
      AddOneFrame();
      StopAndCancel();
    }
    // An ASSERT, so a row that fails to return to idle ends the test before the next row starts
    // from the wrong phase.
    ASSERT_EQ(window_->State().phase(), Phase::kIdle);
    ASSERT_EQ(Commands().OpenEditor(), nullptr);
  }
}

TEST_F(RecorderWindowTest, TheTrayHasADistinctIconForEachPhase) {
  ChooseRegion();
  // Each phase's icon is taken as a 32-pixel image and compared pixel for pixel.
  const auto image = [this] { return window_->TrayIcon().Icon().pixmap(32).toImage(); };
  const QImage idle = image();
  Commands().StartPause();
  const QImage recording = image();
  Commands().StartPause();
  const QImage paused = image();
  AddOneFrame();
  StopAndCancel();
  EXPECT_FALSE(idle.isNull());
  EXPECT_NE(idle, recording);
  EXPECT_NE(idle, paused);
  EXPECT_NE(recording, paused);
  EXPECT_EQ(image(), idle) << "idle again after Stop";
  EXPECT_EQ(recording.size(), idle.size());
}

// The region frame hears of Stop and of the end of the save step through the state record:
// it hides while the save dialog is open and is gone once the step has ended.
TEST_F(RecorderWindowTest, TheRegionFrameHidesAtStopAndClosesAfterTheSaveStep) {
  ChooseRegion();
  // Kept to show that the native window is still the same one after the stays-on-top hint is
  // removed.
  const WId nativeWindow = window_->winId();
  Commands().StartPause();
  // A QPointer turns null when the frame is deleted, which the later wait relies on.
  QPointer<RegionFrame> frame = RegionFrames().front();
  ASSERT_TRUE(frame->IsShown());
  // While recording, the hint is set both on the widget and on its native window.
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "while recording";
  EXPECT_TRUE(window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  AddOneFrame();
  bool hiddenDuringTheDialog = false;
  // The step's condition holds only once the frame hides, while the dialog is open.
  StopAndCancel({{"the frame to hide", [&] { return frame && !frame->IsShown(); },
                  [&] { hiddenDuringTheDialog = true; }}});
  EXPECT_TRUE(hiddenDuringTheDialog);
  // The frame is deleted after the save step ends, and the pointer turning null shows it.
  EXPECT_TRUE(WaitUntil([&] { return frame.isNull(); }));
  EXPECT_FALSE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "after the recording";
  EXPECT_FALSE(window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window_->isVisible());
  // The hint changed on the window as it stood: one re-created would have been hidden and
  // shown again, closing a menu the user had just opened from the tray.
  EXPECT_EQ(window_->winId(), nativeWindow);
}

TEST(SavedBalloonTextTest, NamesTheFileAndItsSize) {
  // Below 1024 the size is shown in bytes, and from 1024 in KB with one decimal. 35 × 1024 + 205 =
  // 36045 bytes, and 36045 / 1024 ≈ 35.20, shown as 35.2 KB. 3 × 1024 × 1024 / 2 = 1572864 bytes,
  // shown as 1.5 MB.
  const struct {
    std::int64_t size_bytes;
    const char* text;
  } cases[] = {{0, "已保存：a.gif（0 字节）"},
               {1023, "已保存：a.gif（1023 字节）"},
               {1024, "已保存：a.gif（1.0 KB）"},
               {35 * 1024 + 205, "已保存：a.gif（35.2 KB）"},
               {3 * 1024 * 1024 / 2, "已保存：a.gif（1.5 MB）"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SavedBalloonText(QStringLiteral("a.gif"), c.size_bytes).toStdString(), c.text);
  }
  // A third argument, the count of skipped frames, adds a clause after the size; here 2048 bytes
  // reads 2.0 KB, with 3 frames skipped.
  EXPECT_EQ(SavedBalloonText(QStringLiteral("a.avi"), 2048, 3).toStdString(),
            "已保存：a.avi（2.0 KB），跳过 3 帧损坏的图片");
}

// After a save the balloon names the file; a real click on it opens the file's folder.
TEST_F(RecorderWindowTest, TheSaveBalloonNamesTheFileAndAClickOpensItsFolder) {
  std::vector<QUrl> opened;
  // The opener records each folder URL that a click on the balloon asks for.
  Commands().SetFolderOpener([&opened](const QUrl& folder) { opened.push_back(folder); });
  ChooseRegion();
  Commands().StartPause();
  AddOneFrame();
  const std::filesystem::path saved = folder_.path() / "clip.gif";
  // The dialog is given a full path and confirmed, so the save really runs.
  ModalScript script({{"the save dialog", [] { return TakeFocus(SaveDialog()); },
                       [&saved] { x_input::TypePathAndConfirm(SaveDialog(), saved.string()); }}});
  Commands().Stop();
  ASSERT_TRUE(script.Finished());
  ASSERT_TRUE(std::filesystem::exists(saved));
  // The expected text is built from the saved file's real size on disk.
  EXPECT_EQ(LastBalloon(),
            SavedBalloonText(QStringLiteral("clip.gif"),
                             static_cast<std::int64_t>(std::filesystem::file_size(saved)))
                .toStdString());
  EXPECT_EQ(LastBalloon().rfind("已保存：clip.gif（", 0), 0u);

  // The toolkit draws the balloon itself where no notification service runs.
  QWidget* balloon = nullptr;
  // QBalloonTip is the toolkit's own balloon widget, found among the top-level widgets by its
  // class name.
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == "QBalloonTip")
        balloon = widget;
    }
    return balloon != nullptr;
  }));
  x_input::Click(balloon);
  ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }));
  // The folder opened is the one that holds the saved file, as a local file URL.
  EXPECT_EQ(opened, std::vector<QUrl>{
                        QUrl::fromLocalFile(QString::fromStdString(folder_.path().string()))});
}

// ---- settings handlers -------------------------------------------------------------------------

TEST_F(RecorderWindowTest, ChoosingPngDisablesTheJpegSlidersAndWritesTheEntryText) {
  window_->show();
  // The window must have the keyboard focus for the typed keys to reach the combo box's list.
  ASSERT_TRUE(WaitUntil([&] { return TakeFocus(window_.get()); }));
  const struct {
    const char* key;
    bool slidersEnabled;
    const char* fileValue;  // GBK
  } choices[] = {{"Down", false, "PNG\xB8\xF1\xCA\xBD"}, {"Up", true, "JPG\xB8\xF1\xCA\xBD"}};
  for (const auto& choice : choices) {
    x_input::Click(C().compressionFormatCombo);
    ASSERT_TRUE(WaitUntil([&] { return C().compressionFormatCombo->view()->isVisible(); }));
    x_input::Key(choice.key);
    x_input::Key("Return");
    // Both changes happen through events, so the sliders' state and the list closing are waited
    // for together.
    ASSERT_TRUE(WaitUntil([&] {
      return C().jpegQualitySlider->isEnabled() == choice.slidersEnabled &&
             !C().compressionFormatCombo->view()->isVisible();
    }));
    EXPECT_EQ(C().jpegSmoothingSlider->isEnabled(), choice.slidersEnabled);
    // The file still holds the one entry, now with the new value.
    EXPECT_EQ(
        ReadBytes(folder_.path() / "ScreenRecord.ini"),
        std::string("[\xB5\xA5\xD6\xA1\xB4\xA6\xC0\xED]\r\n\xD1\xB9\xCB\xF5\xB8\xF1\xCA\xBD=") +
            choice.fileValue + "\r\n");
  }
}

TEST_F(RecorderWindowTest, ClicksOnTheSettingsControlsEnableAndDisableTheirNeighbours) {
  window_->show();
  ASSERT_TRUE(WaitUntil([&] { return window_->isVisible(); }));
  // An AVI, MP4 or WebM keeps the interval (its capture rate); the settings of GIF frames are
  // disabled, the sound is for MP4 and WebM only. The four format buttons, in two groups, make
  // one choice.
  QRadioButton* const formats[] = {C().gifRadio, C().aviRadio, C().mp4Radio, C().webmRadio};
  // Each non-GIF kind is reached from GIF, so the wait sees that kind disabling the GIF-only
  // controls.
  for (QRadioButton* kind : {C().aviRadio, C().mp4Radio, C().webmRadio}) {
    SCOPED_TRACE(kind->objectName().toStdString());
    x_input::Click(C().gifRadio);
    ASSERT_TRUE(WaitUntil([&] { return C().compressFrameCheck->isEnabled(); }));
    x_input::Click(kind);
    ASSERT_TRUE(WaitUntil([&] { return !C().compressFrameCheck->isEnabled(); }));
    EXPECT_TRUE(C().intervalSlider->isEnabled());
    for (const QWidget* gifOnly : std::initializer_list<const QWidget*>{
             C().simpleModeCheck, C().compressionFormatCombo, C().jpegQualitySlider,
             C().jpegSmoothingSlider, C().jpegQualityLabel, C().jpegSmoothingLabel,
             C().optimizeGifCheck}) {
      EXPECT_FALSE(gifOnly->isEnabled()) << gifOnly->objectName().toStdString();
    }
    EXPECT_EQ(C().recordSoundCheck->isEnabled(), kind != C().aviRadio);
    // The four buttons of the two groups act as one exclusive set.
    for (QRadioButton* format : formats) EXPECT_EQ(format->isChecked(), format == kind);
  }
  // Sound is checked while WebM, the loop's last kind, is chosen; choosing GIF then disables it.
  x_input::Click(C().recordSoundCheck);
  ASSERT_TRUE(WaitUntil([&] { return window_->Settings().recordSound; }));
  x_input::Click(C().gifRadio);
  ASSERT_TRUE(WaitUntil([&] { return C().compressFrameCheck->isEnabled(); }));
  EXPECT_FALSE(C().recordSoundCheck->isEnabled());
  EXPECT_TRUE(C().compressionFormatCombo->isEnabled());
  EXPECT_TRUE(C().jpegQualitySlider->isEnabled());
  EXPECT_TRUE(C().optimizeGifCheck->isEnabled());

  // Turning compression off disables the format combo box alone.
  x_input::Click(C().compressFrameCheck);
  ASSERT_TRUE(WaitUntil([&] { return !C().compressionFormatCombo->isEnabled(); }));
  EXPECT_TRUE(C().jpegQualitySlider->isEnabled()) << "the sliders are left alone";

  // Simple mode is checked and then unchecked, and the setting follows each click.
  x_input::Click(C().simpleModeCheck);
  ASSERT_TRUE(WaitUntil([&] { return window_->Settings().simpleMode; }));
  x_input::Click(C().simpleModeCheck);
  ASSERT_TRUE(WaitUntil([&] { return !window_->Settings().simpleMode; }));
}

TEST_F(RecorderWindowTest, SliderLabelsFollowTheirPositions) {
  const struct {
    QSlider* slider;
    int position;
    QLabel* label;
    const char* text;
  } rows[] = {{C().jpegQualitySlider, 1, C().jpegQualityLabel, "JPG压缩 1"},
              {C().jpegSmoothingSlider, 100, C().jpegSmoothingLabel, "JPG柔化 100"},
              {C().intervalSlider, 500, C().intervalLabel, "500秒/频"}};
  for (const auto& row : rows) {
    // Setting the value updates the label at once, without running the event loop.
    row.slider->setValue(row.position);
    EXPECT_EQ(row.label->text().toStdString(), row.text);
  }
}

// ---- tray and window behaviour -----------------------------------------------------------------

TEST_F(RecorderWindowTest, MinimisingHidesAndTheTrayBringsTheWindowBack) {
  window_->show();
  // Minimising hides the window into the tray, with a balloon.
  window_->showMinimized();
  EXPECT_TRUE(WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(LastBalloon(), "隐藏");

  auto* icon = window_->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  // Until the tray host has docked the icon it stands at the screen's origin; the test's tray
  // host sits in the bottom-right corner.
  ASSERT_TRUE(WaitUntil(
      [&] { return !icon->geometry().isEmpty() && icon->geometry().topLeft() != QPoint(0, 0); }));
  // The icon's centre is used for every later press on it.
  const QPoint onIcon = icon->geometry().center();
  x_input::ClickAt(onIcon, 1, 2);
  ASSERT_TRUE(WaitUntil([&] { return window_->isVisible(); }));
  EXPECT_FALSE(window_->isMinimized()) << "a double-click restores the window";

  window_->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return !window_->isVisible(); }));

  // The menu runs its own loop: the script acts inside it.
  QRect menuGeometry;
  // The steps wait for the menu to be the active pop-up, keep its geometry and choose its second
  // item by keys.
  ModalScript script({{"the tray menu",
                       [&] {
                         QMenu* menu = window_->TrayIcon().OpenMenu();
                         return menu && menu->isVisible() &&
                                QApplication::activePopupWidget() == menu;
                       },
                       [&] {
                         menuGeometry = window_->TrayIcon().OpenMenu()->geometry();
                         x_input::Key("Down");
                         x_input::Key("Return");  // "显示"
                       }}});
  // This press opens the tray menu at the icon.
  x_input::ClickAt(onIcon, 3);
  ASSERT_TRUE(WaitUntil([&] { return script.Finished() && !window_->TrayIcon().OpenMenu(); }));
  // Asked for at the pointer + (3, 3); in the screen's bottom-right corner the toolkit moves it
  // so that it fits, so only its being on the screen near the icon is certain.
  EXPECT_TRUE(QRect(0, 0, screen_.Width(), screen_.Height()).contains(menuGeometry));
  EXPECT_LT((menuGeometry.center() - onIcon).manhattanLength(), 200);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());

  // A press on the icon while a balloon shows hides the balloon, and the toolkit reports the
  // balloon clicked too: the press is the icon's (its menu opens), not the balloon's.
  int balloonActions = 0;
  // A balloon with an action, counted to show whether the toolkit's report of a click ran it.
  window_->TrayIcon().Notify(QStringLiteral("已保存：clip.gif（1.0 KB）"),
                             [&balloonActions] { ++balloonActions; });
  const auto shownBalloon = []() -> QWidget* {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == "QBalloonTip")
        return widget;
    }
    return nullptr;
  };
  ASSERT_TRUE(WaitUntil([&] { return shownBalloon() != nullptr; }));
  // The balloon's arrow points at the icon's middle and may cover it: the press goes where the
  // icon shows.
  const QRect iconArea = icon->geometry().adjusted(2, 2, -2, -2);
  const QRect balloonArea = shownBalloon()->geometry();
  const QPoint corners[] = {iconArea.bottomLeft(), iconArea.bottomRight(), iconArea.topLeft(),
                            iconArea.topRight()};
  // The first corner the balloon leaves uncovered is pressed; a balloon that covers all four fails
  // the test.
  const QPoint* uncovered = std::find_if(std::begin(corners), std::end(corners),
                                         [&](QPoint p) { return !balloonArea.contains(p); });
  ASSERT_NE(uncovered, std::end(corners)) << "the balloon covers the whole icon";
  ModalScript escape({{"the tray menu over the balloon",
                       [&] {
                         QMenu* menu = window_->TrayIcon().OpenMenu();
                         return menu && menu->isVisible() &&
                                QApplication::activePopupWidget() == menu;
                       },
                       [] { x_input::Key("Escape"); }}});
  x_input::ClickAt(*uncovered, 3);
  ASSERT_TRUE(WaitUntil([&] { return escape.Finished() && !window_->TrayIcon().OpenMenu(); }));
  QApplication::processEvents();  // a balloon action would have run by now
  // The press hid the balloon and ran no balloon action.
  EXPECT_EQ(shownBalloon(), nullptr);
  EXPECT_EQ(balloonActions, 0);
}

TEST_F(RecorderWindowTest, ClosingTheWindowWritesTheSettingsAndEndsWithZero) {
  // Index 1 and quality 33 make the written values differ from the starting ones.
  C().compressionFormatCombo->setCurrentIndex(1);
  C().jpegQualitySlider->setValue(33);
  // Closing reports exit code 0 once and writes the settings file: four entries in one section, in
  // GBK.
  window_->close();
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
  EXPECT_EQ(ReadBytes(folder_.path() / "ScreenRecord.ini"),
            "[\xB5\xA5\xD6\xA1\xB4\xA6\xC0\xED]\r\n\xD1\xB9\xCB\xF5\xB8\xF1\xCA\xBD=1\r\n"
            "\xCA\xC7\xB7\xF1\xD1\xB9\xCB\xF5=\xD5\xE6\r\nJPG\xD1\xB9\xCB\xF5=33\r\n"
            "JPG\xC8\xE1\xBB\xAF=0\r\n");
}

// Run on a display without a tray host (shell_window_test_no_tray).
// A desktop that lets no program grab keys (Wayland): the footer tells the user to bind the
// commands, in place of keys no press reaches, and wraps within the window's width.
TEST_F(RecorderWindowTest, WithoutKeysTheFooterAsksForBindings) {
  // A hotkey service for a desktop that grabs no keys: it binds nothing, returning 0, and drops
  // the pressed handler.
  class DesktopBoundKeys : public HotkeyService {
   public:
    std::int32_t BindFunctionKey(int /*number*/) override { return 0; }
    void SetPressedHandler(PressedHandler /*handler*/) override {}
    bool GrabsKeys() const override { return false; }
  } keys;
  const std::string folder = folder_.path().string();
  // A second window, besides the fixture's, built on these keys; its creation step runs as the
  // fixture's did.
  RecorderWindow window(screen_, keys, WorkFolder{folder, folder, {}, {}}, [](int) {});
  window.RunCreationStep();
  window.show();
  const QLabel* footer = window.Controls().statusText;
  EXPECT_EQ(footer->text(),
            QStringLiteral("快捷键：请在桌面设置中绑定 lumora --start-pause 等命令"));
  ASSERT_TRUE(WaitUntil([&] { return footer->isVisible(); }));
  // The footer's right edge stays within the client width, because the text wraps onto at least
  // two lines.
  EXPECT_LE(footer->geometry().right(), kClientWidth) << "the whole text in sight";
  EXPECT_GE(footer->height(), 2 * footer->fontMetrics().height()) << "on two lines";
  EXPECT_EQ(window.size(), QSize(kClientWidth, kClientHeight)) << "the window keeps its size";
  // The fixture's window, whose service grabs keys, keeps the key names in its footer.
  EXPECT_EQ(C().statusText->text(), QStringLiteral("F5暂停/开始 F6停止 F7注释 F8固定/动态"))
      << "where keys are grabbed the footer names them";
}

// The same fixture, meant for the run on a display without a tray host.
class NoTrayHost : public RecorderWindowTest {};

TEST_F(NoTrayHost, TheWindowStaysInSightAndMinimisingDoesNotHideIt) {
  ASSERT_FALSE(Tray::HostAvailable());
  EXPECT_TRUE(window_->isVisible());
  // Without a tray host the window does not hide into the tray: it stays visible, and minimising
  // shows no hiding balloon.
  window_->showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_NE(LastBalloon(), "隐藏");
}

// Neither a notification area nor a notification server: the window is the only sign of a GIF
// recording. It stays in sight, beside the rectangle it covered, and its title tells the state.
TEST_F(NoTrayHost, TheWindowTellsTheStateBesideTheRectangle) {
  ASSERT_FALSE(Tray::ReachesUser());
  // The region covers the window's position at (50, 50), so the window must move.
  const QRect region(0, 0, 400, 300);  // under the window, which stands at (50, 50)
  // RegionRect takes left, top, right and bottom, here 0, 0, 400 and 300.
  Session().region = {region.left(), region.top(), region.left() + region.width(),
                      region.top() + region.height()};
  Commands().StartPause();
  EXPECT_TRUE(window_->isVisible());
  // Waits until the window's frame, title bar included, has left the rectangle.
  ASSERT_TRUE(WaitUntil([&] { return !window_->frameGeometry().intersects(region); }))
      << window_->frameGeometry().x();
  // The title tells recording, paused and saving in turn.
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Lumora录像工具 — 录制中"));
  AddOneFrame();
  Commands().StartPause();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Lumora录像工具 — 已暂停"));
  QString whileSaving;
  StopAndCancel({{"the title while saving", [] { return true; },
                  [&] { whileSaving = window_->windowTitle(); }}});
  EXPECT_EQ(whileSaving, QStringLiteral("Lumora录像工具 — 正在保存"));
  EXPECT_TRUE(window_->windowTitle().isEmpty()) << "idle again: the toolkit's title";
}

}  // namespace
