// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

#include "capture/recorder_settings.h"
#include "capture/recording_session.h"
#include "failure/failure.h"
#include "imaging/drawing_surface.h"
#include "output/video/video_encoder.h"
#include "recording/sound_source.h"
#include "screen/screen_source.h"

// What a capture tick needs from around it: the window and its settings in the program,
// a scripted screen and pointer in tests.
class CaptureEnvironment {
 public:
  virtual ~CaptureEnvironment() = default;
  // Lets pending window events run; a Stop or a hotkey may run here.
  virtual void ProcessEvents() = 0;
  // The settings as they stand at this moment.
  virtual RecorderSettings ReadSettings() = 0;
  // Dynamic mode: moves the region frame (or the rectangle alone) after the pointer and
  // rewrites session.region.
  virtual void FollowPointer() = 0;
  virtual ScreenSource& Screen() = 0;
  // The off-screen composition surface of the main window. GIF frames are composed on it by
  // the encoding worker: it is the worker's until FinishQueuedGifFrames, and outlives the
  // session's queued frames.
  virtual DrawingSurface& FrameCanvas() = 0;
  // A capture failed and this tick added no frame. Told once a recording
  // (RecordingSession::captureFaults).
  virtual void CaptureFailed(const Failure& failure) = 0;
  // A finished frame could not be stored and is not part of the recording. Told once for each
  // fault: again only after a frame was stored since (RecordingSession::storeFaults).
  virtual void StoreFailed(const Failure& failure) = 0;
  // The work folder, without a trailing separator ("<program folder>/temp").
  virtual std::string WorkFolder() const = 0;
  // The work folder takes no writes (`reason`): from now on WorkFolder() is the cache work
  // folder, made now, and the user is told. False when there is no other place that does.
  virtual bool MoveToCacheWorkFolder(const Failure& /*reason*/) { return false; }
  // The desktop's sound, started, when an MP4 or WebM recording takes it; else none.
  virtual SoundSource* Sound() { return nullptr; }
};

// One tick of CaptureTimer (also run once by the annotation editor's "写好了").
void CaptureTick(RecordingSession& session, CaptureEnvironment& env);

// A first start, for the window and `lumora --record` alike, before the clock starts: the
// session lets go of its last recording (whose folders go if it was saved whole), the frames of
// the new one wait in a new recording folder, and its output of settings.kind is made ready: a
// new animation of the rectangle's size for a GIF, the encoder and its work file for a video, so
// that the first frame is taken at once. A video encoder that cannot start is told like a frame
// that could not be stored, tried again at the next tick, and returned.
std::optional<Failure> BeginRecording(RecordingSession& session, const RecorderSettings& settings,
                                      CaptureEnvironment& env);

// A GIF frame is stored by a worker after its tick (RecordingSession::gifEncoder); a frame the
// worker could not store is handled, and the user told, at the next tick or here. Waits until
// every queued frame is in the animation: before anything reads or saves it.
void FinishQueuedGifFrames(RecordingSession& session, CaptureEnvironment& env);

// The picture the annotation editor opens on: the last tick's capture, or the frame composed
// from it, once the worker has composed it.
Bytes CurrentFramePicture(RecordingSession& session, CaptureEnvironment& env);

// When someone deleted the AVI recording folder, and the frame files in it with it, they leave
// the list (a save writes the frames still there) and the user hears how many went.
void ForgetDeletedAviFrames(RecordingSession& session, CaptureEnvironment& env);

// Removes the work files the ticks leave ("Temp.bmp", "Temp.jpg", "Temp.png"), at the end.
void RemoveTickWorkFiles(const std::string& workFolder);
