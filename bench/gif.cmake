# SPDX-License-Identifier: GPL-3.0-or-later
# GIF engine benchmarks, each beside giflib on the same data.
lumora_bench(gif_lzw lumora_gif GIF::GIF)
lumora_bench(gif_reduction lumora_gif GIF::GIF)
lumora_bench(gif_maker lumora_gif GIF::GIF)
# Optimised GIFs beside gifsicle and ffmpeg on the frame sets in bench/data (one run each).
lumora_bench(gif_optimise lumora_gif lumora_imaging GIF::GIF)
target_compile_definitions(gif_optimise PRIVATE LUMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
