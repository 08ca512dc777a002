# SPDX-License-Identifier: GPL-3.0-or-later
# Hostile inputs: our decoders against the plain libraries and ImageMagick on the same files.
lumora_bench(hostile_inputs lumora_imaging JPEG::JPEG PNG::PNG GIF::GIF)
target_compile_definitions(hostile_inputs PRIVATE LUMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
