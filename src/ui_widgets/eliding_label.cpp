#include "ui_widgets/eliding_label.h"

#include <QFontMetricsF>

#include <cmath>

namespace framory {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) { setText(text); }

void ElidingLabel::setText(const QString& text) {
    full_text_ = text.isNull() ? QStringLiteral("") : text;
    updateGeometry();
    update_elided_text();
}

QSize ElidingLabel::sizeHint() const {
    // The fractional advance rounded up: eliding compares against it, so a label given its
    // size hint shows its whole text.
    const QMargins margins = contentsMargins();
    const int text_width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_text_)));
    return {text_width + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update_elided_text();
}

void ElidingLabel::update_elided_text() {
    QLabel::setText(fontMetrics().elidedText(full_text_, Qt::ElideMiddle, contentsRect().width()));
}

}  // namespace framory
