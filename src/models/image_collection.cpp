/*
 * Keeps the entries in a vector, which gives the load order, and a hash index from path to
 * position in it, so a lookup needs no scan. Each change updates both, since a stale position
 * would hand out another image's state. Nothing here locks; that is left to the caller.
 */
#include "models/image_collection.h"

namespace framory {

std::shared_ptr<ImageState> ImageCollection::get(const std::string& path) const {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : entries_[it->second].second;
}

bool ImageCollection::insert(const std::string& path, std::shared_ptr<ImageState> state) {
    if (contains(path)) return false;
    index_.emplace(path, entries_.size());
    entries_.emplace_back(path, std::move(state));
    return true;
}

bool ImageCollection::replace(const std::string& path, std::shared_ptr<ImageState> state) {
    const auto it = index_.find(path);
    if (it == index_.end()) return false;
    entries_[it->second].second = std::move(state);
    return true;
}

bool ImageCollection::erase(const std::string& path) {
    const auto it = index_.find(path);
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // The entries behind the gap moved down by one: erasing position 1 of 4 puts the old 2 and 3
    // at 1 and 2.
    for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return true;
}

void ImageCollection::clear() {
    entries_.clear();
    index_.clear();
}

std::vector<std::string> ImageCollection::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [path, state] : entries_) out.push_back(path);
    return out;
}

}  // namespace framory
