/*
 * Escapes tool tip text only when Qt would guess markup.
 */
#include "core/gui/plain_text.h"

#include <QTextDocument>

namespace framory {

QString plain_tooltip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

}  // namespace framory
