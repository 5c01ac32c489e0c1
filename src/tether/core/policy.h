// The capture policy: turns the current engine settings and one capture into the folder and
// file name a backend downloads to.
#pragma once

#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <cstddef>

namespace framory::tether {

// How many (camera, destination, original stem) keys the resolver remembers for pairing.
inline constexpr std::size_t PAIR_MEMO_SIZE = 32;

// A resolver over the provider's settings, read afresh for every capture. The two files a
// camera writes for one photograph (IMG_0001.CR3 and IMG_0001.JPG) share one sequence number
// while their key is among the PAIR_MEMO_SIZE most recent. Each answer keeps its path reserved
// until the backend lets the request go, so back-to-back captures never get the same name.
// It never declines; errors (bad template, folder not creatable, no free name) propagate.
FilenameResolver build_resolver(SettingsProvider settings);

}  // namespace framory::tether
