// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

#include "failure/failure.h"

// What the user reads of a failure: the Chinese lead of its kind, then "：" and the detail
// where there is one ("保存失败：No space left on device"). Every failure the recorder reports,
// in balloons, message boxes and on the command line, is worded here.
QString FailureText(const Failure& failure);
