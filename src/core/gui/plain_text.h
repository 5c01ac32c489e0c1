// Texts from outside (file names, a device's or a file's own words) shown where Qt would read
// markup into anything that looks like it.
#pragma once

#include <QString>

namespace framory {

// A tool tip that shows the text as written: one that looks like markup is escaped, any other is
// kept as it is.
QString plain_tooltip(const QString& text);

}  // namespace framory
