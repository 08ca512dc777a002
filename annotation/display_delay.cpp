// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>
#include <algorithm>
#include <cstdint>

#include "annotation/annotation_editor.h"

namespace {

// The frame delay is a 16-bit field; the recorder keeps it non-negative and signed-safe.
constexpr std::int64_t kMaxDelay_cs = 32767;

bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

std::int32_t ParseDisplayDelay(const QString& secondsText) {
  qsizetype i = 0;
  while (i < secondsText.size() && IsBlank(secondsText[i])) ++i;
  bool negative = false;
  if (i < secondsText.size() && (secondsText[i] == u'+' || secondsText[i] == u'-')) {
    negative = secondsText[i] == u'-';
    ++i;
  }
  std::int64_t seconds = 0;
  for (; i < secondsText.size() && secondsText[i] >= u'0' && secondsText[i] <= u'9'; ++i) {
    // Saturates long before overflow: anything past the clamp is the clamp.
    seconds = std::min(seconds * 10 + (secondsText[i].unicode() - u'0'), kMaxDelay_cs);
  }
  if (negative) return 0;
  return static_cast<std::int32_t>(std::min(seconds * 100, kMaxDelay_cs));
}
