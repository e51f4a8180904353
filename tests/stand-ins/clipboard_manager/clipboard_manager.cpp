// A clipboard manager for the tests: owns CLIPBOARD_MANAGER; asked to convert it to SAVE_TARGETS,
// it reads the clipboard's UTF8_STRING from its owner (through MULTIPLE, as session clipboard
// managers do), takes CLIPBOARD itself, answers the request and serves the saved text from then
// on. Prints "ready" once it owns the manager selection and "saved <bytes>" after each save.
// Runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

Display* d = nullptr;
Window self = 0;
Atom clipboard, manager, save_targets, multiple, atom_pair, utf8, targets, pairs_property,
    text_property;
std::optional<std::string> saved;

// The next SelectionNotify for our own window within 2 s, serving requests meanwhile.
std::optional<XSelectionEvent> wait_notify();
void serve(const XSelectionRequestEvent& r);

std::optional<std::string> read_text_from_owner() {
  long pairs[] = {static_cast<long>(utf8), static_cast<long>(text_property)};
  XChangeProperty(d, self, pairs_property, atom_pair, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(pairs), 2);
  XConvertSelection(d, clipboard, multiple, pairs_property, self, CurrentTime);
  auto notify = wait_notify();
  if (!notify || notify->property == None) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, self, pairs_property, 0, 16, True, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  const bool served = data && count == 2 && reinterpret_cast<long*>(data)[1] != None;
  if (data) XFree(data);
  if (!served) return std::nullopt;
  XGetWindowProperty(d, self, text_property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  std::optional<std::string> text;
  if (data && type == utf8 && format == 8) text.emplace(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return text;
}

// The answer to a request, refusing it until its property is set.
XSelectionEvent reply_to(const XSelectionRequestEvent& r) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  return reply;
}

void save(const XSelectionRequestEvent& r) {
  XSelectionEvent reply = reply_to(r);
  if (auto text = read_text_from_owner()) {
    saved = std::move(text);
    XSetSelectionOwner(d, clipboard, self, CurrentTime);
    reply.property = r.property;
    std::printf("saved %s\n", saved->c_str());
    std::fflush(stdout);
  }
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

void serve(const XSelectionRequestEvent& r) {
  if (r.selection == manager && r.target == save_targets) return save(r);
  XSelectionEvent reply = reply_to(r);
  reply.property = r.property == None ? r.target : r.property;
  if (r.selection == clipboard && saved && r.target == targets) {
    Atom list[] = {targets, utf8};
    XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 2);
  } else if (r.selection == clipboard && saved && r.target == utf8) {
    XChangeProperty(d, r.requestor, reply.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(saved->data()),
                    static_cast<int>(saved->size()));
  } else {
    reply.property = None;
  }
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

std::optional<XSelectionEvent> wait_notify() {
  XFlush(d);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionNotify && e.xselection.requestor == self) return e.xselection;
      if (e.type == SelectionRequest) serve(e.xselectionrequest);
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 50);
  }
  return std::nullopt;
}

}  // namespace

int main() {
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  multiple = XInternAtom(d, "MULTIPLE", False);
  atom_pair = XInternAtom(d, "ATOM_PAIR", False);
  utf8 = XInternAtom(d, "UTF8_STRING", False);
  targets = XInternAtom(d, "TARGETS", False);
  pairs_property = XInternAtom(d, "VELQ_MANAGER_PAIRS", False);
  text_property = XInternAtom(d, "VELQ_MANAGER_TEXT", False);
  XSetSelectionOwner(d, manager, self, CurrentTime);
  if (XGetSelectionOwner(d, manager) != self) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) serve(e.xselectionrequest);
  }
}
