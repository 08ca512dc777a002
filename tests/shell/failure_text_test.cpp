// SPDX-License-Identifier: GPL-3.0-or-later
// Every failure reads in the user's language first: a Chinese lead of its own, and the
// technical detail only after "：".
#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include "shell/failure_text.h"

namespace {

// Every Failure::What is listed here so the checks below cover each kind; a kind left out of this
// list escapes both the per-kind checks and the count of distinct leads.
constexpr Failure::What kEveryWhat[] = {
    Failure::What::kShareScreen,         Failure::What::kCaptureScreen,
    Failure::What::kConvertFrame,        Failure::What::kWriteWorkFile,
    Failure::What::kStoreFrame,          Failure::What::kStartVideo,
    Failure::What::kRecordingFolderGone, Failure::What::kSave,
    Failure::What::kRecoverRecording,    Failure::What::kSaveSettings,
    Failure::What::kRecordSound,
};

// The range is the CJK Unified Ideographs block, U+4E00 to U+9FFF.
bool IsChinese(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }

TEST(FailureText, EachKindLeadsWithItsOwnChineseWords) {
  QSet<QString> leads;
  for (const Failure::What what : kEveryWhat) {
    // A failure built from its kind alone has no detail, so the text is the lead by itself.
    const QString lead = FailureText({what});
    SCOPED_TRACE(lead.toStdString());
    ASSERT_FALSE(lead.isEmpty());
    EXPECT_TRUE(IsChinese(lead.front()));
    // A Latin letter here is any letter below 0x80.
    for (const QChar c : lead) EXPECT_FALSE(c.isLetter() && c.unicode() < 0x80) << "no Latin";
    EXPECT_FALSE(lead.contains(QStringLiteral("："))) << "a lead alone has no detail";
    leads.insert(lead);
  }
  // The set holds as many leads as there are kinds only if no two kinds share a lead.
  EXPECT_EQ(leads.size(), static_cast<qsizetype>(std::size(kEveryWhat))) << "one lead each";
}

TEST(FailureText, TheDetailFollowsTheLead) {
  const Failure failure{Failure::What::kSave, "/videos/a.mp4: No space left on device"};
  // With a detail, the text is the lead, a full-width colon, then the detail unchanged.
  EXPECT_EQ(FailureText(failure), FailureText({Failure::What::kSave}) +
                                      QStringLiteral("：/videos/a.mp4: No space left on device"));
  // This kind's third field, here 3, is a frame count that appears inside the lead itself.
  EXPECT_EQ(FailureText({Failure::What::kRecordingFolderGone, "/work/recording-1", 3}),
            QStringLiteral("录像文件夹已被删除，3 帧随之丢失：/work/recording-1"));
  EXPECT_EQ(FailureText({Failure::What::kRecordSound, "no PipeWire daemon answers"}),
            QStringLiteral("无法录制声音：no PipeWire daemon answers"));
}

}  // namespace
