# SPDX-License-Identifier: GPL-3.0-or-later
# The region frame's follow timer on a live display: CPU per second, dynamic against fixed.
lumora_bench(follow_timer lumora_capture lumora_platform Qt6::Widgets)
