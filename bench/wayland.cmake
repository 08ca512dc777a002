# SPDX-License-Identifier: GPL-3.0-or-later
# Capture on a Wayland desktop (screen-cast portal, PipeWire) beside the X11 MIT-SHM path.
# Each half skips without its desktop: run once under tests/support/with_wayland and once under
# tests/support/with_display, both 1920 x 1080 (docs/benchmarks.md has the command).
lumora_bench(wayland_capture lumora_imaging lumora_platform lumora_platform_wayland Qt6::Gui)
