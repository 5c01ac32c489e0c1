// Palette values (texts and quadruples of core/styles.h) as Qt colours.
#pragma once

#include "core/styles.h"

#include <QColor>
#include <QString>

#include <optional>
#include <string_view>

namespace framory {

// "#rrggbb" or any colour name Qt knows; an invalid colour when unreadable.
inline QColor to_qcolor(std::string_view text) {
    return QColor::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
}

// The quadruple, with its alpha replaced when one is given.
inline QColor to_qcolor(const Rgba& rgba, std::optional<int> alpha = std::nullopt) {
    return QColor(rgba.r, rgba.g, rgba.b, alpha.value_or(rgba.a));
}

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace framory
