// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// The work folder, and the one in the cache to move on to when it stops taking writes (empty
// when there is none other). The window and `lumora --record` keep their recordings the same
// way.
struct WorkFolders {
  std::string work;
  std::string cache;

  // The work folder takes no writes: from now on the cache work folder, made now, is the work
  // folder. False when there is no other that does.
  bool MoveToCache();
};
