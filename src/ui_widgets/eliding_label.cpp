#include "ui_widgets/eliding_label.h"

namespace framory {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) { setText(text); }

void ElidingLabel::setText(const QString& text) {
    full_text_ = text.isNull() ? QStringLiteral("") : text;
    updateGeometry();
    update_elided_text();
}

QSize ElidingLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_text_), QLabel::sizeHint().height()};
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
