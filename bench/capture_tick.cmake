# SPDX-License-Identifier: GPL-3.0-or-later
# The GIF capture tick on a live display, beside ffmpeg's x11grab; needs the scene program.
add_executable(capture_tick_scene capture_tick_scene.cpp)
target_link_libraries(capture_tick_scene PRIVATE Qt6::Widgets)
lumora_bench(capture_tick lumora_capture lumora_platform X11::X11)
target_compile_definitions(capture_tick PRIVATE
  LUMORA_SCENE_PROGRAM="$<TARGET_FILE:capture_tick_scene>")
add_dependencies(capture_tick capture_tick_scene)
