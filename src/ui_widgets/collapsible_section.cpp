/*
 * Shows a titled header button above an optional content widget and hides or shows the content on
 * a click. The button's checked state is the only record of open or closed, and set_expanded()
 * brings the arrow, the content and the size policy in line with it. The header keeps the full
 * title and shortens it again whenever the title or the width changes.
 */
#include "ui_widgets/collapsible_section.h"

#include "core/gui/icons.h"
#include "core/gui/plain_text.h"
#include "core/gui/qt_colors.h"

#include <QVBoxLayout>

#include <algorithm>

namespace framory {

SectionHeaderButton::SectionHeaderButton(const QString& title, QWidget* parent) : QToolButton(parent), title_(title) {
    // Ignored lets a layout make the button narrower than its text, so a long title does not force
    // the whole panel wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    update_elided_text();
}

void SectionHeaderButton::setTitle(const QString& title) {
    title_ = title;
    update_elided_text();
}

void SectionHeaderButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    update_elided_text();
}

void SectionHeaderButton::update_elided_text() {
    const int available = std::max(0, width() - ARROW_ALLOWANCE);
    // A button reads "&" as the mark of an Alt shortcut; a title (a file name) shows it as written.
    QString shown = fontMetrics().elidedText(title_, Qt::ElideMiddle, available);
    // The doubling comes after the shortening, so the width is measured on the characters really
    // shown and no pair is cut apart.
    setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

const QString& CollapsibleSection::header_style() {
    static const QString style =
        QStringLiteral(
            "QToolButton { border: none; background: transparent; color: %1; font-size: 11px; font-weight: bold;"
            " padding: 3px 2px; text-align: left; }\n"
            "QToolButton:hover { color: %2; }")
            .arg(to_qstring(INDICATOR_INACTIVE), to_qstring(Colors::TEXT_PRIMARY));
    return style;
}

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* content, bool expanded, bool expanding,
                                       QWidget* parent)
    : QWidget(parent), header_(new SectionHeaderButton(title, this)), content_(content), expanding_(expanding) {
    header_->setCheckable(true);
    header_->setChecked(expanded);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setStyleSheet(header_style());
    // clicked, unlike toggled, is not sent by setChecked(), so set_expanded() can set the button
    // without calling itself again.
    connect(header_, &QToolButton::clicked, this, [this](bool checked) { set_expanded(checked); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(header_);
    if (content_) layout->addWidget(content_, 1);

    // Applies the first visibility and size policy silently, as nobody can be connected to the
    // signal yet.
    set_expanded(expanded, false);
}

bool CollapsibleSection::is_expanded() const { return header_->isChecked(); }

void CollapsibleSection::set_title(const QString& title, const QString& tooltip) {
    header_->setTitle(title);
    header_->setToolTip(plain_tooltip(tooltip));
}

void CollapsibleSection::set_expanded(bool expanded, bool emit_signal) {
    header_->setChecked(expanded);
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (content_) content_->setVisible(expanded);
    // A collapsed section takes a fixed height, so one that normally expands gives its space back
    // to its neighbours.
    setSizePolicy(QSizePolicy::Preferred, expanded && expanding_ ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    if (emit_signal) emit toggled(expanded);
}

void CollapsibleSection::toggle() { set_expanded(!is_expanded()); }

}  // namespace framory
