// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/work_folders.h"

#include "platform/trace.h"
#include "platform/work_folder.h"

bool WorkFolders::MoveToCache() {
  if (cache.empty() || cache == work || !MakeWritableFolder(cache)) return false;
  // The settings file stays where it was read from; only the work files and recordings move.
  work = cache;
  Trace("work folder\t" + work);
  return true;
}
