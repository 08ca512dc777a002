// SPDX-License-Identifier: GPL-3.0-or-later
// Gives a headless Wayland desktop a pointer: creates one virtual pointer device
// (zwlr_virtual_pointer_v1) and keeps it until its input ends. Without a pointer device the
// seat offers no pointer to windows, and sway's `seat seat0 cursor` commands reach none of
// them. Those commands end no pointer frame, so a window may merge a button with the motion
// after it, and sway's `cursor set` moves no window's pointer while a button is held. Lines on
// the input, each answered with "ok" once the compositor has it:
//   frame                 ends a pointer frame
//   move X Y WIDTH HEIGHT moves the pointer to (X, Y) of a layout WIDTH x HEIGHT (logical
//                         pixels), as a device does, and ends the frame
// Prints "ready" once the compositor has the device.
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

// The requests, in the protocol's order, up to the ones used: create_virtual_pointer (the
// manager's first), the pointer's motion_absolute (second) and frame (fifth).
enum { kMotionAbsoluteRequest = 1, kFrameRequest = 4 };
static const struct wl_message pointer_requests[] = {{"motion", "uff", NULL},
                                                     {"motion_absolute", "uuuuu", NULL},
                                                     {"button", "uuu", NULL},
                                                     {"axis", "uuf", NULL},
                                                     {"frame", "", NULL}};
static const struct wl_interface virtual_pointer_interface = {"zwlr_virtual_pointer_v1", 1, 5,
                                                              pointer_requests,          0, NULL};
static const struct wl_interface* create_types[] = {&wl_seat_interface, &virtual_pointer_interface};
static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types}};
static const struct wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 1, manager_requests, 0, NULL};

static struct wl_proxy* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, manager_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &manager_interface, 1);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual_pointer: no Wayland display\n");
    return 1;
  }
  static const struct wl_registry_listener listener = {global, global_remove};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, NULL);
  wl_display_roundtrip(display);
  if (!manager) {
    fprintf(stderr, "virtual_pointer: the desktop offers no virtual pointers\n");
    return 1;
  }
  struct wl_proxy* pointer =
      wl_proxy_marshal_constructor(manager, 0, &virtual_pointer_interface, NULL, NULL);
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);
  char line[64];
  unsigned x, y, width, height;
  while (fgets(line, sizeof line, stdin)) {
    if (sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4) {
      wl_proxy_marshal(pointer, kMotionAbsoluteRequest, 0u, x, y, width, height);
    } else if (strcmp(line, "frame\n") != 0) {
      continue;
    }
    wl_proxy_marshal(pointer, kFrameRequest);
    if (wl_display_roundtrip(display) == -1) return 1;
    printf("ok\n");
    fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
