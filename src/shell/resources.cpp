/*
 * Keeps page-owned native objects in one map under a mutex. Each object is keyed by an id from a
 * counter and tagged with the view that owns it, so every lookup and close checks both the id and
 * the view. Objects that close or drop_view remove are moved out to locals declared before the
 * lock, so their destructors run after the mutex is released.
 */
#include "shell/resources.hpp"

#include <limits>
#include <vector>

namespace qm::shell {

std::optional<ResourceId> resource_id_of(const Json* value) {
  // Negative values are rejected before the unsigned read. Anything above the 32-bit ResourceId
  // range is rejected too.
  if (!value || !value->is_number_integer() || value->get<std::int64_t>() < 0 ||
      value->get<std::uint64_t>() > std::numeric_limits<ResourceId>::max())
    return std::nullopt;
  return value->get<ResourceId>();
}

ResourceId ResourceTable::add(std::uint64_t view_id, std::shared_ptr<PageResource> resource) {
  std::lock_guard hold(mutex_);
  // Ids are never given twice, so a page holding a stale id cannot reach a newer object.
  const ResourceId rid = next_++;
  entries_.emplace(rid, Entry{view_id, std::move(resource)});
  return rid;
}

std::shared_ptr<PageResource> ResourceTable::find(std::uint64_t view_id, ResourceId rid) const {
  std::lock_guard hold(mutex_);
  auto it = entries_.find(rid);
  // An id that belongs to another view gives the same answer as an id that was never given out.
  if (it == entries_.end() || it->second.view_id != view_id) return nullptr;
  return it->second.resource;
}

bool ResourceTable::close(std::uint64_t view_id, ResourceId rid) {
  std::shared_ptr<PageResource> gone;  // released after the lock: an object may take its time to go
  std::lock_guard hold(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.view_id != view_id) return false;
  gone = std::move(it->second.resource);
  entries_.erase(it);
  return true;
}

void ResourceTable::drop_view(std::uint64_t view_id) {
  std::vector<std::shared_ptr<PageResource>> gone;
  std::lock_guard hold(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.view_id == view_id) {
      gone.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ResourceTable::size() const {
  std::lock_guard hold(mutex_);
  return entries_.size();
}

}  // namespace qm::shell
