#include "ui_widgets/popout_widget.h"

#include "ui_widgets/popup_placement.h"

namespace framory {

// The rule names the class itself so that frames inside the popup (its rules) keep their own look.
const QString PopoutWidget::STYLE = QStringLiteral(
    "framory--PopoutWidget { background-color: #2d2d2d; border: 1px solid #555; border-radius: 4px; "
    "padding: 8px; }");

PopoutWidget::PopoutWidget(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setStyleSheet(STYLE);
}

void PopoutWidget::show_near(QWidget* widget) { show_popup_near(this, widget); }

}  // namespace framory
