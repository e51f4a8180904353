// Resource handles of pages: images, menus, menu items, tray icons and listeners that a page made
// through the framework's commands, known to the page by a number (its rid). A handle belongs to
// the page that made it: another page, a closed handle or an unknown number is an error, and a
// page's handles are closed when it goes away. Main thread only. No GTK here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velq::framework {

// One page: its window (an identity, never dereferenced) and the window's page generation.
struct PageOwner {
  const void* window = nullptr;
  std::uint64_t generation = 0;
  bool operator==(const PageOwner&) const = default;
};

class Resource {
 public:
  virtual ~Resource() = default;
  // What the page is told a handle of another kind is not ("an image").
  virtual std::string_view kind() const = 0;
};

class Resources {
 public:
  std::uint32_t add(PageOwner owner, std::shared_ptr<Resource> resource);

  // The page's resource `rid` (a JSON number) of type T; errors name the rid.
  template <class T>
  Result<std::shared_ptr<T>> get(PageOwner owner, const Json& rid, std::string_view kind) const {
    auto found = find(owner, rid);
    if (!found) return unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) {
      return unexpected("resource id " + to_json_text(rid) + " is not " + std::string(kind));
    }
    return typed;
  }
  Result<std::shared_ptr<Resource>> find(PageOwner owner, const Json& rid) const;
  // The page's handles, by rid.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> of(PageOwner owner) const;
  // The rid the page holds for `resource`, if it holds one.
  std::optional<std::uint32_t> rid_of(PageOwner owner, const Resource* resource) const;

  Result<void> close(PageOwner owner, const Json& rid);
  // Closes the handles of `window`'s pages, except those of generation `keep` (none: all).
  void release(const void* window, std::optional<std::uint64_t> keep);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PageOwner owner;
    std::shared_ptr<Resource> resource;
  };
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 0;
};

}  // namespace velq::framework
