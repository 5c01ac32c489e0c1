// exiv2 needs a one-time set-up before several threads may read metadata at once: the XMP
// toolkit is initialised (with a lock, so its parser is serialised) and exiv2's own warnings
// are routed to our logger at debug level instead of standard error.
#pragma once

namespace framory {

// Safe to call from any thread, any number of times; the set-up runs once.
void ensure_exiv2_initialized();

}  // namespace framory
