#include "ui_widgets/quickstart_widget.h"

#include "core/constants.h"
#include "core/gui/qt_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace framory {
namespace {

constexpr std::string_view CARD_BACKGROUND = "#323232";

QLabel* card_text(const QString& text, std::string_view colour, int pixel_size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                             .arg(to_qstring(colour))
                             .arg(pixel_size));
    return label;
}

}  // namespace

QString logo_resource_path() { return QString::fromStdString(get_resource_path("resources/frm-studio-logo.png")); }

QuickstartWidget::QuickstartWidget(QWidget* parent) : QuickstartWidget(logo_resource_path(), parent) {}

QuickstartWidget::QuickstartWidget(const QString& logo_path, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QuickstartWidget"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("#QuickstartWidget { background-color: %1; }").arg(to_qstring(Colors::BACKGROUND_DARK)));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("QuickstartCard"));
    card_->setFixedSize(CARD_WIDTH, CARD_HEIGHT);
    card_->setStyleSheet(QStringLiteral("#QuickstartCard { background-color: %1; border-radius: 12px; }")
                             .arg(to_qstring(CARD_BACKGROUND)));
    auto* card_layout = new QVBoxLayout(card_);
    card_layout->setContentsMargins(40, 32, 40, 32);
    card_layout->setSpacing(8);
    card_layout->setAlignment(Qt::AlignCenter);

    logo_label_ = new QLabel(card_);
    logo_label_->setAlignment(Qt::AlignCenter);
    logo_label_->setStyleSheet(QStringLiteral("background: transparent;"));
    const QPixmap logo(logo_path);
    if (!logo.isNull()) logo_label_->setPixmap(logo.scaledToWidth(LOGO_WIDTH, Qt::SmoothTransformation));
    card_layout->addWidget(logo_label_, 0, Qt::AlignCenter);

    tagline_label_ = card_text(QStringLiteral("Non-destructive, batch processing for film negatives and slides"),
                               "#666", 11, card_);
    card_layout->addWidget(tagline_label_);
    card_layout->addSpacing(16);
    instruction_label_ = card_text(
        QStringLiteral("Drag and drop images here, choose a Hot Folder or press \u2318O"), "#999", 13, card_);
    card_layout->addWidget(instruction_label_);
    card_layout->addSpacing(8);
    hint_label_ = card_text(QStringLiteral("Hold K to see keyboard shortcuts, \u2318K to open shortcuts window"),
                            "#5a8aa8", 11, card_);
    card_layout->addWidget(hint_label_);

    row->addWidget(card_);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
}

}  // namespace framory
