// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/annotation_editor.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "platform/fit_text.h"

namespace {

// Builds the non-modal annotation window: tool radios, a colour picker, clear and done buttons and
// a seconds field on the left, and the canvas inside a group box on the right. The editor is the
// canvas's AnnotationTools, so on each pointer event the canvas reads the radios and the text
// edit, and it calls FinishBox or FinishText to uncheck a tool once a mark is placed. Redraw
// pushes the stored frame and the current colour to the canvas. HandOver, Dismiss and closeEvent
// share finished_, so at most one of the done and closed callbacks runs.
constexpr int kWindowWidth = 512;
constexpr int kWindowHeight = 328;
// The canvas sits at this point of its group; panning never moves it right of or below it.
constexpr QPoint kCanvasHome{0, 8};
constexpr int kCanvasGroupLeft = 96;

// Red goes in the low byte, green next, blue in the third: Qt::red (255, 0, 0) gives 0x0000FF, the
// canvas's own default mark colour.
WinColor ToWinColor(const QColor& colour) {
  return static_cast<WinColor>(colour.red()) | static_cast<WinColor>(colour.green()) << 8 |
         static_cast<WinColor>(colour.blue()) << 16;
}

// Names and positions a control and returns it, so creating, placing and keeping a control fit in
// one expression.
template <typename Control>
Control* Place(Control* control, const char* name, int x, int y, int width, int height) {
  control->setObjectName(name);
  control->setGeometry(x, y, width, height);
  return control;
}

}  // namespace

AnnotationEditor::AnnotationEditor(const Bytes& currentFrame, int width, int height,
                                   Callbacks callbacks, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      frame_(currentFrame),
      callbacks_(std::move(callbacks)) {
  // The window frees itself once closed, which is why HandOver checks through a QPointer after the
  // callback.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("AnnotationEditor");
  setWindowTitle("增加注释");
  setFixedSize(kWindowWidth, kWindowHeight);
  BuildToolControls();
  BuildColourControls();
  BuildFinishControls();
  // Canvas room: the group is 408 x 320 and the canvas starts at (0, 8), so at most 408 x 312
  // logical pixels of the frame show.
  auto* canvasGroup = Place(new QGroupBox(this), "CanvasGroup", kCanvasGroupLeft, 0, 408, 320);
  // The canvas must exist before Redraw, which draws into it.
  canvas_ = new AnnotationCanvas(*this, canvasGroup, kCanvasHome, width, height);
  Redraw();
  show();
}

void AnnotationEditor::BuildToolControls() {
  boxToolRadio_ = Place(new QRadioButton("画方框", this), "BoxToolRadio", 16, 9, 72, 24);
  textToolRadio_ = Place(new QRadioButton("写文字", this), "TextToolRadio", 16, 33, 72, 24);
  toolGroup_ = new QButtonGroup(this);
  toolGroup_->addButton(boxToolRadio_);
  toolGroup_->addButton(textToolRadio_);
  // clicked comes only from the user, not from setChecked, so Uncheck never restarts the text
  // tool.
  connect(textToolRadio_, &QRadioButton::clicked, this, [this] { StartText(); });
  annotationTextEdit_ = Place(new QLineEdit(this), "AnnotationTextEdit", 16, 56, 80, 20);
  // The text the tool above writes; a screen reader names it after that tool.
  annotationTextEdit_->setAccessibleName(textToolRadio_->text());
  annotationTextEdit_->hide();
}

void AnnotationEditor::BuildColourControls() {
  auto* group = Place(new QGroupBox("选颜色", this), "ColourGroup", 16, 88, 64, 48);
  colourPicker_ = Place(new QPushButton(group), "ColourPicker", 8, 16, 48, 24);
  colourPicker_->setIconSize(QSize(36, 14));
  colourPicker_->setAccessibleName(group->title());
  connect(colourPicker_, &QPushButton::clicked, this, [this] { ChooseColour(); });
  ShowSwatch();
}

void AnnotationEditor::BuildFinishControls() {
  auto* clear = Place(new QPushButton("清楚重画", this), "ClearButton", 16, 144, 64, 24);
  connect(clear, &QPushButton::clicked, this, [this] { Redraw(); });
  auto* done = Place(new QPushButton("写好了", this), "DoneButton", 16, 176, 72, 24);
  connect(done, &QPushButton::clicked, this, [this] { HandOver(); });
  // The default "5" becomes 500 hundredths of a second through ParseDisplayDelay.
  displaySecondsEdit_ = Place(new QLineEdit("5", this), "DisplaySecondsEdit", 16, 208, 32, 16);
  auto* secondsLabel = Place(new QLabel("显示/秒", this), "DisplaySecondsLabel", 48, 208, 40, 16);
  secondsLabel->setBuddy(displaySecondsEdit_);
  // The CJK font may need more than the fixed width: the space up to the canvas is free.
  FitText(secondsLabel, {secondsLabel->text()}, secondsLabel->x(), kCanvasGroupLeft);
}

void AnnotationEditor::Redraw() {
  canvas_->SetMarkColor(ToWinColor(colour_));
  canvas_->DrawFrame(frame_);
}

void AnnotationEditor::ChooseColour() {
  // Window-modal without a nested event loop, so the editor may close while it is open.
  auto* dialog = new QColorDialog(colour_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  // With the editor as context, the connection goes away if the editor is deleted before a colour
  // is chosen.
  connect(dialog, &QColorDialog::colorSelected, this,
          [this](const QColor& colour) { SetColour(colour); });
  dialog->open();
}

// Only later marks take the new colour; "清楚重画" redraws the frame in it.
void AnnotationEditor::SetColour(const QColor& colour) {
  colour_ = colour;
  ShowSwatch();
  canvas_->SetMarkColor(ToWinColor(colour));
}

void AnnotationEditor::ShowSwatch() {
  QPixmap swatch(colourPicker_->iconSize());
  swatch.fill(colour_);
  colourPicker_->setIcon(swatch);
}

void AnnotationEditor::StartText() {
  annotationTextEdit_->show();
  annotationTextEdit_->setFocus();
  // The next pointer move over the canvas snapshots the frame with its marks, so the text
  // following the pointer never wipes them.
  canvas_->ArmTextSnapshot();
}

void AnnotationEditor::HandOver() {
  if (finished_) return;  // a second click while the shell's callback lets events run
  finished_ = true;
  Bytes overlay = canvas_->TakePicture();
  const std::int32_t delay_cs = ParseDisplayDelay(displaySecondsEdit_->text());
  // The done callback may close or delete the editor; close is skipped if it already has.
  const QPointer<AnnotationEditor> alive(this);
  // finished_ is already set, so the closeEvent from close() never also runs the closed callback.
  if (callbacks_.done) callbacks_.done(std::move(overlay), delay_cs);
  if (alive) close();
}

// Setting finished_ first keeps closeEvent from running the closed callback.
void AnnotationEditor::Dismiss() {
  finished_ = true;
  close();
}

void AnnotationEditor::closeEvent(QCloseEvent* event) {
  if (!finished_) {
    finished_ = true;
    if (callbacks_.closed) callbacks_.closed();
  }
  event->accept();
}

bool AnnotationEditor::BoxToolChecked() const { return boxToolRadio_->isChecked(); }

bool AnnotationEditor::TextToolChecked() const { return textToolRadio_->isChecked(); }

QString AnnotationEditor::ToolText() const { return annotationTextEdit_->text(); }

void AnnotationEditor::FinishBox() { Uncheck(boxToolRadio_); }

void AnnotationEditor::FinishText() {
  Uncheck(textToolRadio_);
  annotationTextEdit_->clear();
  annotationTextEdit_->hide();
}

void AnnotationEditor::Uncheck(QRadioButton* tool) {
  // An exclusive group keeps one button checked; lifting exclusivity lets the tool be unchecked,
  // leaving no tool (pan mode), and then restores it.
  toolGroup_->setExclusive(false);
  tool->setChecked(false);
  toolGroup_->setExclusive(true);
}
