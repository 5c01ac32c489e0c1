// The loaded images of the workspace: path text to the image's state, iterated in load order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace framory {

class ImageState;

class ImageCollection {
public:
    using Entry = std::pair<std::string, std::shared_ptr<ImageState>>;

    // The state of a loaded path, or null.
    std::shared_ptr<ImageState> get(const std::string& path) const;
    bool contains(const std::string& path) const { return index_.count(path) != 0; }

    // Appends a new path; false (and nothing changes) when it is already present.
    bool insert(const std::string& path, std::shared_ptr<ImageState> state);
    // Puts another state object in place of a loaded path's, keeping its position; false when
    // the path is not loaded.
    bool replace(const std::string& path, std::shared_ptr<ImageState> state);
    bool erase(const std::string& path);
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The paths in load order.
    std::vector<std::string> keys() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace framory
