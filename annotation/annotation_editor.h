// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "annotation/annotation_canvas.h"
#include "imaging/bytes.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The window "增加注释": draws boxes and one-line texts over a frame and hands the annotated
// picture back with its display time. Not modal; shows itself on construction and deletes
// itself when closed or done.
class AnnotationEditor : public QWidget, private AnnotationTools {
 public:
  struct Callbacks {
    // "写好了": the canvas as 24-bit BMP bytes and the display time in 1/100 s (clamped
    // 0..32767). The shell stores them in the session, runs CaptureTick once and StartPause
    // once; the editor then destroys itself.
    std::function<void(Bytes overlay, std::int32_t delay_cs)> done;
    // The window was closed without "写好了": the shell runs StartPause once.
    std::function<void()> closed;
  };

  // Opens the editor on currentFrame (picture bytes) with a canvas of width x height.
  AnnotationEditor(const Bytes& currentFrame, int width, int height, Callbacks callbacks,
                   QWidget* parent = nullptr);

  // Closes the editor without handing anything over and without a callback: the recording it
  // was opened for has ended.
  void Dismiss();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildToolControls();
  void BuildColourControls();
  void BuildFinishControls();
  // The creation steps, also run by "清楚重画": the frame drawn afresh in the picker's colour.
  void Redraw();
  void ChooseColour();
  void SetColour(const QColor& colour);
  void ShowSwatch();
  void StartText();
  void HandOver();

  bool BoxToolChecked() const override;
  bool TextToolChecked() const override;
  QString ToolText() const override;
  void FinishBox() override;
  void FinishText() override;
  // Unchecks a tool although the group is exclusive: no tool selected means pan mode.
  void Uncheck(QRadioButton* tool);

  const Bytes frame_;
  Callbacks callbacks_;
  bool finished_ = false;  // a callback has run: nothing more is handed over
  QColor colour_{Qt::red};

  QButtonGroup* toolGroup_ = nullptr;
  QRadioButton* boxToolRadio_ = nullptr;
  QRadioButton* textToolRadio_ = nullptr;
  QLineEdit* annotationTextEdit_ = nullptr;
  QPushButton* colourPicker_ = nullptr;
  QLineEdit* displaySecondsEdit_ = nullptr;
  AnnotationCanvas* canvas_ = nullptr;
};

// Leading integer of the seconds text × 100, clamped to 0..32767 ("2.5" → 200, "abc" → 0).
std::int32_t ParseDisplayDelay(const QString& secondsText);
