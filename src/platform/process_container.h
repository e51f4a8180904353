// Containers for contained children (ProcessSpec::contained): each holds one child and every
// process it starts, whatever they do with their pid, session or environment, so that all of
// them can be ended at once. No OS headers here.
//
// Two forms, chosen at the first container by what the system offers:
// - kCgroup: a cgroup v2 of its own below a cgroup of the application's own, made where the
//   application's cgroup can be written (root, or a cgroup the user owns such as a systemd user
//   scope). The kernel ends it whole (cgroup.kill). A keeper process holds a pipe from the
//   application and ends all of the application's containers once it reads end of file, so they
//   end with the application also after a crash; a keeper that ends before the application is
//   replaced; a container left by an earlier run whose keeper did not finish is ended when the
//   next run makes its first container.
// - kSubreaper: where no cgroup can be had. The child is made a child subreaper before it runs,
//   so orphans of its descendants stay below it; they are found through the children lists in
//   /proc and ended. Processes that outlive the child are handed to the application and are no
//   longer told apart.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velq::platform {

enum class ContainerForm { kCgroup, kSubreaper };

// One child's container. Dropping it leaves the processes in it running; a cgroup is removed
// once it is empty (at the latest when the application ends).
// Thread: any, one call at a time per object.
class ProcessContainer {
 public:
  virtual ~ProcessContainer() = default;
  virtual ContainerForm form() const = 0;
  // In the child between fork and exec: system calls only, no allocation or locks. Zero, or the
  // errno value that makes the start fail.
  virtual int enter_from_child() const noexcept = 0;
  // Ends every process in the container, `root` (the child itself, which the caller reaps) last;
  // the root's pid and parent links are its own only while `root_unreaped`. Returns once they
  // are gone (at most about two seconds).
  virtual void end_all(int root, bool root_unreaped) = 0;
  // True while a process other than `root` runs in the container.
  virtual bool others_alive(int root, bool root_unreaped) = 0;
};

// A new container in the form the system offers (see above); the first call chooses the form.
// Thread: any.
std::unique_ptr<ProcessContainer> make_process_container();

// Chooses the form now, and so ends the containers that earlier runs left; otherwise the first
// make_process_container does it. Thread: any; idempotent.
void prepare_process_containers();

// The form that make_process_container uses now. Thread: any.
ContainerForm process_container_form();

// The cgroup folder that holds this application's containers; none in the subreaper form.
// Thread: any.
std::optional<std::string> container_home();

// Tests: while `on`, later containers take the subreaper form, also where a cgroup can be had.
// Thread: any.
void use_subreaper_containers(bool on);

}  // namespace velq::platform
