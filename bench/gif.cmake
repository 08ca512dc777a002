# GIF engine benchmarks, each beside giflib on the same data.
lumora_bench(gif_lzw lumora_gif GIF::GIF)
lumora_bench(gif_reduction lumora_gif GIF::GIF)
lumora_bench(gif_maker lumora_gif GIF::GIF)
