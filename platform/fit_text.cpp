// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fit_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace {

// Small print stays readable down to this size.
constexpr qreal kSmallestPointSize = 6.0;

QString TextOf(const QWidget* control) {
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  return {};
}

void SetTextOf(QWidget* control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(text);
}

// The width a check box or radio button needs to show `text` whole: its indicator and the
// spacing after it, as the style lays them out, and the text. The size hint adds a margin for
// the focus frame, which may be clipped.
int ButtonWidthFor(const QAbstractButton* button, const QString& text) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = text;
  const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
  const QRect contents = button->style()->subElementRect(
      radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
  return button->width() - contents.width() +
         button->fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

bool FitsAtWidth(QWidget* control, const QStringList& texts, int width) {
  auto* label = qobject_cast<QLabel*>(control);
  const bool wraps = label && label->wordWrap();
  auto* button = qobject_cast<QAbstractButton*>(control);
  const QString shown = TextOf(control);
  bool fits = true;
  for (const QString& text : texts) {
    SetTextOf(control, text);
    if (wraps) {
      fits = label->heightForWidth(width) <= label->height();
    } else if (button) {
      fits = ButtonWidthFor(button, text) <= width;
    } else {
      fits = control->sizeHint().width() <= width;
    }
    if (!fits) break;
  }
  SetTextOf(control, shown);
  return fits;
}

// The narrowest width from the control's own up to `widest` at which every text fits; 0 if
// none.
int FittingWidth(QWidget* control, const QStringList& texts, int widest) {
  for (int width = control->width(); width <= widest; ++width) {
    if (FitsAtWidth(control, texts, width)) return width;
  }
  return 0;
}

}  // namespace

void FitText(QWidget* control, const QStringList& texts, int leftmost, int rightmost) {
  const int widest = std::max(rightmost - leftmost, control->width());
  int width = FittingWidth(control, texts, widest);
  QFont font = control->font();
  while (width == 0 && font.pointSizeF() - 0.5 >= kSmallestPointSize) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    control->setFont(font);
    width = FittingWidth(control, texts, widest);
  }
  if (width == 0) width = widest;
  if (width == control->width()) return;
  const int right =
      std::min(control->x() + width, std::max(rightmost, control->x() + control->width()));
  control->setGeometry(right - width, control->y(), width, control->height());
}
