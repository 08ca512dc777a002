// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QStringList>

class QWidget;

// Makes a label, check box or radio button show each of `texts` whole, in the font the toolkit
// gives it (a CJK fallback font is wider than the captions' fixed widths assume): it widens the
// control into the free space of its parent between x = leftmost and x = rightmost (exclusive),
// to the right first, then to the left; where even that is too narrow, it shrinks the font half
// a point at a time. A word-wrapping label must fit its height as well. The control's top and
// height never change, and its text is left as it was.
void FitText(QWidget* control, const QStringList& texts, int leftmost, int rightmost);
