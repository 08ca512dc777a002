# SPDX-License-Identifier: GPL-3.0-or-later
# Screen capture against Qt's grab and memcpy; the converters against Qt's image writers.
# Needs a display of at least 1920 x 1080: tests/support/with_display --size 1920x1080 ...
lumora_bench(capture_grab lumora_imaging lumora_platform Qt6::Widgets X11::X11 X11::Xext)
lumora_bench(capture_convert lumora_imaging Qt6::Widgets)
