// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recording_session.h"

#include "capture/recording_store.h"
#include "imaging/drawing_surface.h"
#include "output/gif/gbk_text.h"
#include "platform/trace.h"

void BeginRecordingFolder(RecordingSession& session, const std::string& workFolder) {
  const std::string folder = CreateRecordingFolder(workFolder);
  // An empty name means the folder could not be made or locked; nothing is pushed then, so the
  // steps that write into recordingFolders.back() find the list empty and skip the folder.
  if (!folder.empty()) session.recordingFolders.push_back(folder);
  Trace("recording folder\t" + folder);
}

void BeginGifRecording(RecordingSession& session, DrawingSurface& frameCanvas) {
  // Whatever the last recording left queued was finished at its Stop.
  session.gifEncoder.Discard();
  session.gifMaker.Reset();
  session.gifMaker.Clear();
  AnimationInfo& info = session.animationInfo;
  // The animation's width and height are 16-bit fields, so the region's sizes are narrowed to
  // int16_t.
  info.Width = static_cast<std::int16_t>(session.region.Width());
  info.Depth = static_cast<std::int16_t>(session.region.Height());
  info.LOOP = true;
  info.exposition = Utf8ToGbk("屏幕录像");
  // The canvas takes the animation's size so that each composed frame matches it.
  frameCanvas.Resize(info.Width, info.Depth);
  session.gifMaker.Create(info);
  // The frames wait on disk, not in memory; without a recording folder they stay in memory.
  if (!session.recordingFolders.empty())
    session.gifMaker.StartJournal(session.recordingFolders.back() + "/" + kGifJournal);
  // Nothing from the last recording may count: the first tick finds no previous frame, screen or
  // grab to compare with, so it always makes a frame.
  session.frameDelays.Begin();
  session.previousFrame.reset();
  session.previousScreen.clear();
  session.lastFrameGrab.reset();
}

void SettleLastFrameDelay(RecordingSession& session) {
  // The queued frames must reach gifMaker first; otherwise the delay would land on an earlier
  // frame.
  session.gifEncoder.Wait();
  if (const auto delay_cs = session.frameDelays.DelayOfFrameOnScreen(session.clock.Now_us()))
    session.gifMaker.SetLastFrameDelay(*delay_cs);
}

void NoteRecordingSaved(RecordingSession& session) {
  session.recordingSaved = true;
  if (!session.recordingFolders.empty()) MarkRecordingSaved(session.recordingFolders.back(), true);
}

void NoteFrameAdded(RecordingSession& session) {
  // The marker is removed only on the first frame after a save, not on every frame.
  if (session.recordingSaved && !session.recordingFolders.empty())
    MarkRecordingSaved(session.recordingFolders.back(), false);
  session.recordingSaved = false;
}
