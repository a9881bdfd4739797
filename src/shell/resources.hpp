#pragma once
// Native objects the shell holds for a page: the page gets a number (its rid) and gives it back with
// "plugin:resources|close". A page reaches only what was given to it, and what it leaves open goes with its
// document.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/json_text.hpp"

namespace qm::shell {

class PageResource {
 public:
  virtual ~PageResource() = default;
};

using ResourceId = std::uint32_t;

// The id a page passed (a whole number in range); nothing for anything else.
std::optional<ResourceId> resource_id_of(const Json* value);

class ResourceTable {
 public:
  ResourceId add(std::uint64_t view_id, std::shared_ptr<PageResource> resource);

  // The resource under that id if the page holds one of that kind.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t view_id, ResourceId rid) const {
    return std::dynamic_pointer_cast<T>(find(view_id, rid));
  }

  // False when the page holds nothing under the id. The object goes once nobody uses it any more.
  bool close(std::uint64_t view_id, ResourceId rid);
  // Everything the page held (its document is gone).
  void drop_view(std::uint64_t view_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t view_id;
    std::shared_ptr<PageResource> resource;
  };
  std::shared_ptr<PageResource> find(std::uint64_t view_id, ResourceId rid) const;

  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, Entry> entries_;
};

}  // namespace qm::shell
