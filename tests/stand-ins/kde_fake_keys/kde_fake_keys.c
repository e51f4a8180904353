/* Keys from outside for the KDE session's tests: presses and releases Linux input key codes
 * through KWin's fake input (KWin offers it to this program through a desktop entry naming its
 * path), each event confirmed by a round trip before the next.
 *
 *     kde_fake_keys +CODE... -CODE... ~FILE
 *
 * +CODE presses, -CODE releases, ~FILE waits (at most 30 s) until FILE exists. Exits 3 when KWin
 * does not offer the interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static int wait_for(const char *path) {
  for (int i = 0; i < 3000; i++) {
    if (access(path, F_OK) == 0) return 1;
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, NULL);
  }
  return 0;
}

int main(int argc, char **argv) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "kde_fake_keys: no Wayland display\n");
    return 2;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  static const struct wl_registry_listener listener = {global, global_remove};
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!fake) {
    fprintf(stderr, "kde_fake_keys: KWin does not offer org_kde_kwin_fake_input here\n");
    return 3;
  }
  org_kde_kwin_fake_input_authenticate(fake, "kde_fake_keys", "test keys");
  wl_display_roundtrip(display);
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] == '+' || a[0] == '-') {
      org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(a + 1), a[0] == '+');
    } else if (a[0] == '~') {
      if (!wait_for(a + 1)) {
        fprintf(stderr, "kde_fake_keys: %s did not appear\n", a + 1);
        return 4;
      }
    }
    wl_display_roundtrip(display);
  }
  wl_display_disconnect(display);
  return 0;
}
