// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/pixel_rows.h"
#include "platform/ring_window_x11.h"
#include "screen/bmp_stride.h"

namespace {

// Xlib's default error handler ends the process. Our requests may fail for ordinary reasons
// (no shared memory on a remote server, a screen resized under us), so while one of our calls
// runs, errors are only counted; the handler that was there before is put back afterwards.
int g_x_errors = 0;

int CountError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

class ErrorTrap {
 public:
  ErrorTrap() : previous_(XSetErrorHandler(CountError)) { g_x_errors = 0; }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  // Waits for the server's answer to everything sent so far; true when none was an error.
  bool SyncedWithoutError(Display* display) {
    XSync(display, False);
    return g_x_errors == 0;
  }
  // For calls that wait for their own reply: any error has been counted by the time they return.
  bool WithoutError() const { return g_x_errors == 0; }

 private:
  int (*previous_)(Display*, XErrorEvent*);
};

// How one colour channel sits inside a true-colour pixel.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long max = 1;

  explicit Channel(unsigned long m = 0) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  std::uint8_t Of(unsigned long pixel) const {
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

unsigned long ReadPixel(const XImage* image, const std::uint8_t* p) {
  const int bytes = image->bits_per_pixel / 8;
  unsigned long pixel = 0;
  for (int i = 0; i < bytes; ++i) {
    const int byte = image->byte_order == LSBFirst ? i : bytes - 1 - i;
    pixel |= static_cast<unsigned long>(p[byte]) << (8 * i);
  }
  return pixel;
}

}  // namespace

struct X11ScreenSource::Connection {
  Display* display = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  int depth = 0;
  bool use_shm = false;
  XShmSegmentInfo shm{};
  std::size_t shm_bytes = 0;
  XImage* shm_image = nullptr;  // a header over the segment, remade when the size changes
  std::uint64_t server_copies = 0;

  // Damage reports on the root window (drawing in any window shows there), where the server
  // has them: a grab of the rectangle the segment already holds, with nothing drawn in it
  // since, needs no new copy. A still screen then costs a round trip instead of the server's
  // copy of every pixel.
  int damage_event = 0;
  Damage damage = 0;
  XserverRegion damaged_parts = 0;  // where the reports are fetched into
  // The rectangle the segment holds as the screen still shows it, while that is known.
  std::optional<XRectangle> current_area;
  // Drawing that reaches the screen without a report (a client rendering around the server,
  // say) would freeze the picture; a real copy every so many grabs bounds how long.
  static constexpr int kMostReusesInARow = 19;
  int reuses_in_a_row = 0;

  ~Connection() {
    if (damage) {
      XFixesDestroyRegion(display, damaged_parts);
      XDamageDestroy(display, damage);
    }
    DropSharedImage();
    if (use_shm) {
      ErrorTrap trap;
      XShmDetach(display, &shm);
      trap.SyncedWithoutError(display);
      shmdt(shm.shmaddr);
    }
    if (display) XCloseDisplay(display);
  }

  void DropSharedImage() {
    if (!shm_image) return;
    shm_image->data = nullptr;  // the segment is not the image's to free
    XDestroyImage(shm_image);
    shm_image = nullptr;
  }

  // A segment as large as a whole-screen image; any capture fits in it.
  bool AttachSharedMemory() {
    if (!XShmQueryExtension(display)) return false;
    XImage* probe = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm,
                                    DisplayWidth(display, DefaultScreen(display)),
                                    DisplayHeight(display, DefaultScreen(display)));
    if (!probe) return false;
    shm_bytes = static_cast<std::size_t>(probe->bytes_per_line) * probe->height;
    XDestroyImage(probe);
    shm.shmid = shmget(IPC_PRIVATE, shm_bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal now: the segment goes away with the last detach, even after a crash.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    // shmat reports failure as the address (void*)-1.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) return false;
    shm.readOnly = False;
    ErrorTrap trap;
    const bool attached = XShmAttach(display, &shm) && trap.SyncedWithoutError(display);
    if (!attached) {
      shmdt(shm.shmaddr);
      return false;
    }
    return true;
  }

  bool TrackDamage() {
    int error_base = 0, major = 1, minor = 1, fixes_major = 2, fixes_minor = 0;
    if (!XDamageQueryExtension(display, &damage_event, &error_base) ||
        !XDamageQueryVersion(display, &major, &minor) ||
        !XFixesQueryExtension(display, &error_base, &error_base) ||
        !XFixesQueryVersion(display, &fixes_major, &fixes_minor) || fixes_major < 2) {
      return false;
    }
    ErrorTrap trap;
    damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    damaged_parts = XFixesCreateRegion(display, nullptr, 0);
    if (trap.SyncedWithoutError(display)) return true;
    damage = 0;
    return false;
  }

  // Whether anything was drawn inside `area` since the last look: the reports of all drawing
  // the server has done so far are read, and the damage they tell of is taken (emptied), so
  // the next report comes with the next drawing anywhere on the screen.
  bool DrawnSinceLastLook(const XRectangle& area) {
    ErrorTrap trap;
    XSync(display, False);
    bool reported = false;
    while (XEventsQueued(display, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      reported |= event.type == damage_event + XDamageNotify;
    }
    if (!reported) return false;
    XDamageSubtract(display, damage, None, damaged_parts);
    int count = 0;
    XRectangle* parts = XFixesFetchRegion(display, damaged_parts, &count);
    bool inside = !trap.WithoutError() || parts == nullptr;
    for (int i = 0; i < count && !inside; ++i) inside = Overlap(parts[i], area);
    if (parts) XFree(parts);
    return inside;
  }

  // Grabs lie wholly on the screen, whose sides X keeps below 2^15.
  static XRectangle Area(int x, int y, int w, int h) {
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
            static_cast<unsigned short>(h)};
  }

  static bool SameArea(const XRectangle& a, const XRectangle& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }

  static bool Overlap(const XRectangle& a, const XRectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  }

  // Whether the segment holds `area` as the screen shows it now. Looked at on every grab, so
  // that the next look compares with this one, not an older one.
  bool SegmentShowsScreen(const XRectangle& area) {
    const bool drawn = !damage || DrawnSinceLastLook(area);
    if (drawn || !current_area || !SameArea(*current_area, area) ||
        reuses_in_a_row >= kMostReusesInARow) {
      current_area.reset();
      return false;
    }
    ++reuses_in_a_row;
    return true;
  }

  XImage* GrabShared(int x, int y, int w, int h) {
    if (SegmentShowsScreen(Area(x, y, w, h))) return shm_image;
    reuses_in_a_row = 0;
    if (!shm_image || shm_image->width != w || shm_image->height != h) {
      DropSharedImage();
      shm_image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, w, h);
      if (!shm_image) return nullptr;
      if (static_cast<std::size_t>(shm_image->bytes_per_line) * h > shm_bytes) {
        DropSharedImage();
        return nullptr;
      }
      shm_image->data = shm.shmaddr;
    }
    ErrorTrap trap;
    // XShmGetImage waits for its reply, so no extra round trip is needed to see an error.
    const bool got = XShmGetImage(display, root, shm_image, x, y, AllPlanes) && trap.WithoutError();
    if (!got) return nullptr;
    ++server_copies;
    if (damage) current_area = Area(x, y, w, h);
    return shm_image;
  }

  // Writes the image as 24-bit BMP rows: bottom row first, blue, green, red, padded.
  void ConvertToBgrBottomUp(const XImage* image, std::uint8_t* out) const {
    const int w = image->width;
    const int h = image->height;
    const std::size_t stride = BmpStride(24, w);
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    const bool plain_32 = std::endian::native == std::endian::little &&
                          image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                          image->blue_mask == 0xFF;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    const bool indexed = depth <= 8;
    if (indexed) palette = QueryPalette();
    for (int y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) +
                        std::size_t(y) * image->bytes_per_line;
      std::uint8_t* dst = out + stride * (h - 1 - y);
      std::memset(dst + std::size_t(w) * 3, 0, stride - std::size_t(w) * 3);
      if (plain_32) {
        PackBgrxRow(src, dst, w);
        continue;
      }
      for (int x = 0; x < w; ++x, dst += 3) {
        const unsigned long pixel = indexed
                                        ? XGetPixel(const_cast<XImage*>(image), x, y)
                                        : ReadPixel(image, src + x * (image->bits_per_pixel / 8));
        if (indexed) {
          const auto& rgb = palette[pixel & 0xFF];
          dst[0] = rgb[2];
          dst[1] = rgb[1];
          dst[2] = rgb[0];
        } else {
          dst[0] = blue.Of(pixel);
          dst[1] = green.Of(pixel);
          dst[2] = red.Of(pixel);
        }
      }
    }
  }

  // The colours of a palette display's 256 cells as they are now.
  std::array<std::array<std::uint8_t, 3>, 256> QueryPalette() const {
    std::array<XColor, 256> cells{};
    const int count = std::min(256, 1 << depth);
    for (int i = 0; i < count; ++i) cells[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(display, colormap, cells.data(), count);
    std::array<std::array<std::uint8_t, 3>, 256> rgb{};
    for (int i = 0; i < count; ++i) {
      rgb[i] = {static_cast<std::uint8_t>(cells[i].red >> 8),
                static_cast<std::uint8_t>(cells[i].green >> 8),
                static_cast<std::uint8_t>(cells[i].blue >> 8)};
    }
    return rgb;
  }
};

X11ScreenSource::X11ScreenSource(const char* display_name, Transfer transfer)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  c.display = XOpenDisplay(display_name);
  if (!c.display) return;
  const int screen = DefaultScreen(c.display);
  c.root = RootWindow(c.display, screen);
  c.visual = DefaultVisual(c.display, screen);
  c.colormap = DefaultColormap(c.display, screen);
  c.depth = DefaultDepth(c.display, screen);
  const bool shm_wanted = transfer != Transfer::kGetImage && !std::getenv("LUMORA_NO_SHM");
  c.use_shm = shm_wanted && c.AttachSharedMemory();
  if (c.use_shm && transfer == Transfer::kAuto) c.TrackDamage();
}

X11ScreenSource::~X11ScreenSource() = default;

bool X11ScreenSource::IsOpen() const { return connection_->display != nullptr; }

bool X11ScreenSource::UsesSharedMemory() const { return connection_->use_shm; }

std::uint64_t X11ScreenSource::GrabNumber() const { return connection_->server_copies; }

bool X11ScreenSource::StillShowsGrab(int x, int y, int w, int h, std::uint64_t grab) {
  Connection& c = *connection_;
  return c.display && grab == c.server_copies && c.SegmentShowsScreen(Connection::Area(x, y, w, h));
}

int X11ScreenSource::Width() const {
  Display* d = connection_->display;
  return d ? DisplayWidth(d, DefaultScreen(d)) : 0;
}

int X11ScreenSource::Height() const {
  Display* d = connection_->display;
  return d ? DisplayHeight(d, DefaultScreen(d)) : 0;
}

int X11ScreenSource::BitsPerPixel() const { return connection_->depth; }

bool X11ScreenSource::GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) {
  Connection& c = *connection_;
  if (!c.display || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > Width() || y + h > Height()) {
    return false;
  }
  if (c.use_shm) {
    if (XImage* image = c.GrabShared(x, y, w, h)) {
      c.ConvertToBgrBottomUp(image, out);
      return true;
    }
  }
  ErrorTrap trap;
  XImage* image = XGetImage(c.display, c.root, x, y, w, h, AllPlanes, ZPixmap);
  if (!image) return false;
  ++c.server_copies;
  c.ConvertToBgrBottomUp(image, out);
  XDestroyImage(image);
  return true;
}

ScreenPoint X11ScreenSource::PointerPosition() {
  Connection& c = *connection_;
  if (!c.display) return {};
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int buttons = 0;
  XQueryPointer(c.display, c.root, &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                &buttons);
  return {root_x, root_y};
}

std::unique_ptr<RingWindow> X11ScreenSource::OpenRingWindow(const std::string& name,
                                                            int bandWidth) {
  return OpenX11RingWindow(connection_->display, name, bandWidth);
}
