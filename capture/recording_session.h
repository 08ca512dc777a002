// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/current_frame.h"
#include "capture/fault_notice.h"
#include "capture/frame_delays.h"
#include "capture/gif_encode_queue.h"
#include "capture/recording_clock.h"
#include "imaging/bytes.h"
#include "output/gif/gif_maker.h"
#include "output/video/video_encoder.h"
#include "recording/recording_kind.h"
#include "screen/region_rect.h"

// The state of the recording: one record, owned by RecorderWindow, reused by every session.
// It lives here, below the shell, because the capture loop, the region selector and the region
// frame read and write it; the shell owns the one instance and its commands.
struct RecordingSession {
  RegionRect region;                    // the rectangle to record
  GifMaker gifMaker;                    // the animation being recorded
  GifEncodeQueue gifEncoder{gifMaker};  // adds the frames to gifMaker on a worker thread
  AnimationInfo animationInfo;          // passed to Create at each first start
  FrameInfo frameInfo;                  // passed to every AddFrame; only DelayTime changes
  RecordingClock clock;                 // recorded time: runs with CaptureTimer
  FrameDelays frameDelays;              // the GIF frames' time on screen
  // The picture last accepted as a new frame (the capture, or its JPEG encoding), which the
  // worker composing that frame reads as well: changed only while nobody else holds it.
  std::shared_ptr<Bytes> previousFrame;
  // JPEG mode: the screen bytes behind previousFrame, before their encoding at these settings,
  // so that an unchanged screen is known by one compare; empty in the other modes.
  Bytes previousScreen;
  int previousJpegQuality = 0;
  int previousJpegSmoothing = 0;
  // The screen's number for the grab behind previousFrame, while the last capture showed that
  // frame's screen: a screen that still shows it needs no capture.
  std::optional<std::uint64_t> lastFrameGrab;
  CurrentFrame currentFrame;  // the latest capture, later the composed frame
  // Memory the tick reuses rather than fault in fresh pages at every frame: the buffer the next
  // capture goes into.
  Bytes spareCapture;
  std::int32_t lastPointerX = 0;  // pointer at the last accepted frame
  std::int32_t lastPointerY = 0;
  // Where the rectangle was at the last accepted frame: one that follows the pointer may move
  // under a still pointer, and the arrow's place in the frame with it.
  std::int32_t lastFrameLeft = 0;
  std::int32_t lastFrameTop = 0;
  Bytes annotationOverlay;                 // a finished annotation waiting for the next frame
  std::int32_t annotationDelay = 0;        // its display time, 1/100 s
  std::optional<RecordingKind> frameKind;  // the kind of the last tick; none before the first
  std::vector<std::string> aviFrameFiles;  // AVI frame files of the session, in capture order
  std::int32_t aviFrameCounter = 0;        // running number of AVI frame files; never reset
  FaultNotice captureFaults;               // captures that failed: told once a recording
  FaultNotice storeFaults;               // frames that could not be kept: told once for each fault
  std::uint64_t jobsAtStoreFailure = 0;  // gifEncoder's successes when storing last failed
  // Where the frames wait until a whole save; the last folder takes new frames (more than one
  // when a folder stopped taking them during the recording).
  std::vector<std::string> recordingFolders;
  // Saved whole, and no frame since (NoteRecordingSaved, NoteFrameAdded): its folders may go.
  bool recordingSaved = false;
  // An MP4 or WebM recording: encodes each tick's frame into its work file at once.
  std::unique_ptr<VideoEncoder> videoEncoder;
};

class DrawingSurface;

// A first start: the recording's frames wait in a new recording folder of the work folder (in
// the work folder itself when none can be made there).
void BeginRecordingFolder(RecordingSession& session, const std::string& workFolder);

// A first start of a GIF recording: a new animation of the rectangle's size with the comment
// "屏幕录像", its frames journalled in the recording folder, FrameCanvas of that size, and no
// frame on screen yet.
void BeginGifRecording(RecordingSession& session, DrawingSurface& frameCanvas);

// The frame on screen has been shown until now (at Stop: until Stop): it gets that time as its
// delay, so that a save holds the whole recording.
// Waits for the queued frames first.
void SettleLastFrameDelay(RecordingSession& session);

// The recording has just been saved whole: its folder says so at once, so that a crash from now
// on offers nothing.
void NoteRecordingSaved(RecordingSession& session);
// A frame was added: a save before it no longer holds the whole recording.
void NoteFrameAdded(RecordingSession& session);
