# SPDX-License-Identifier: GPL-3.0-or-later
# AviWriter beside a plain buffered copy of the same frame files.
lumora_bench(avi_writer_bench lumora_avi)
