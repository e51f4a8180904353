#include "framework/resources.h"


namespace velq::framework {

std::uint32_t Resources::add(PageOwner owner, std::shared_ptr<Resource> resource) {
  do {
    ++next_;
  } while (next_ == 0 || entries_.contains(next_));
  entries_.emplace(next_, Entry{owner, std::move(resource)});
  return next_;
}

Result<std::shared_ptr<Resource>> Resources::find(PageOwner owner, const Json& rid) const {
  auto number = read_u64(rid);
  if (!number) return unexpected("invalid resource id: " + number.error());
  auto it = entries_.find(static_cast<std::uint32_t>(*number));
  if (*number > UINT32_MAX || it == entries_.end()) {
    return unexpected("resource id " + std::to_string(*number) + " is unknown or closed");
  }
  if (!(it->second.owner == owner)) {
    return unexpected("resource id " + std::to_string(*number) + " belongs to another page");
  }
  return it->second.resource;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> Resources::of(
    PageOwner owner) const {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> mine;
  for (const auto& [rid, entry] : entries_) {
    if (entry.owner == owner) mine.emplace_back(rid, entry.resource);
  }
  return mine;
}

std::optional<std::uint32_t> Resources::rid_of(PageOwner owner, const Resource* resource) const {
  for (const auto& [rid, entry] : entries_) {
    if (entry.owner == owner && entry.resource.get() == resource) return rid;
  }
  return std::nullopt;
}

Result<void> Resources::close(PageOwner owner, const Json& rid) {
  auto found = find(owner, rid);
  if (!found) return unexpected(found.error());
  std::shared_ptr<Resource> keep;
  auto it = entries_.find(static_cast<std::uint32_t>(rid.get<std::uint64_t>()));
  keep = std::move(it->second.resource);
  entries_.erase(it);
  keep.reset();  // after the erase: a destructor may look the table up
  return {};
}

void Resources::release(const void* window, std::optional<std::uint64_t> keep) {
  std::vector<std::shared_ptr<Resource>> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner.window == window && (!keep || it->second.owner.generation != *keep)) {
      gone.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velq::framework
