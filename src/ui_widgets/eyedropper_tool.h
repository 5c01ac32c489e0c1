// The colour picker of the image view: what it can be armed for.
#pragma once

#include <QMetaType>

namespace framory {

// What the one picker of the image view is armed for; NONE: nothing is armed.
enum class PickerMode : int { NONE, GREY_POINT, FILM_BASE };

}  // namespace framory

Q_DECLARE_METATYPE(framory::PickerMode)
