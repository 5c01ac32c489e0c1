/*
 * Lays out a fixed-width card in the middle of a dark background: logo, tagline, instruction and
 * key hint from top to bottom. Both constructors end in the one that takes a logo path, which
 * builds everything in a single pass. The card is sized after its texts are in the layout, because
 * its height depends on how they wrap. The two text functions stand apart from the widget, so the
 * same wording can be had without building a card.
 */
#include "ui_widgets/quickstart_widget.h"

#include "core/constants.h"
#include "core/gui/qt_colors.h"
#include "managers/shortcut_manager.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace framory {
namespace {

constexpr std::string_view CARD_BACKGROUND = "#323232";
// The side margins leave 460 - 2 * 40 = 380 pixels for the wrapped texts.
constexpr int CARD_MARGIN_H = 40;
constexpr int CARD_MARGIN_V = 32;

// A centred, word-wrapped card text: it takes as many lines as the card's width needs.
QLabel* card_text(const QString& text, std::string_view colour, int pixel_size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixel_size);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(to_qstring(colour)));
    return label;
}

}  // namespace

QString logo_resource_path() { return QString::fromStdString(get_resource_path("resources/frm-studio-logo.png")); }

QString quickstart_instruction_text() {
    return QStringLiteral("Drag and drop images here, choose a Hot Folder or press %1")
        .arg(format_key_for_display(QStringLiteral("Cmd+O")));
}

QString quickstart_hint_text() {
    return QStringLiteral("Hold K to see keyboard shortcuts, %1 to open shortcuts window")
        .arg(format_key_for_display(QStringLiteral("Cmd+K")));
}

QuickstartWidget::QuickstartWidget(QWidget* parent) : QuickstartWidget(logo_resource_path(), parent) {}

QuickstartWidget::QuickstartWidget(const QString& logo_path, QWidget* parent) : QWidget(parent) {
    // The style rule below selects by this name, so the background colour is not inherited by the
    // card and labels inside.
    setObjectName(QStringLiteral("QuickstartWidget"));
    // A plain QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("#QuickstartWidget { background-color: %1; }").arg(to_qstring(Colors::BACKGROUND_DARK)));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // This stretch and its three counterparts, one on each side of the card, share the spare room
    // equally and keep the card centred at any window size.
    outer->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("QuickstartCard"));
    card_->setStyleSheet(QStringLiteral("#QuickstartCard { background-color: %1; border-radius: 12px; }")
                             .arg(to_qstring(CARD_BACKGROUND)));
    auto* card_layout = new QVBoxLayout(card_);
    card_layout->setContentsMargins(CARD_MARGIN_H, CARD_MARGIN_V, CARD_MARGIN_H, CARD_MARGIN_V);
    card_layout->setSpacing(8);

    logo_label_ = new QLabel(card_);
    logo_label_->setAlignment(Qt::AlignCenter);
    logo_label_->setStyleSheet(QStringLiteral("background: transparent;"));
    const QPixmap logo(logo_path);
    // Scaling to a width keeps the proportions: a 480 by 120 image becomes 240 by 60. An
    // unreadable file gives a null pixmap and leaves the label empty.
    if (!logo.isNull()) logo_label_->setPixmap(logo.scaledToWidth(LOGO_WIDTH, Qt::SmoothTransformation));
    card_layout->addWidget(logo_label_, 0, Qt::AlignHCenter);
    // Without a logo the texts are centred on the card instead of leaving a hole above them.
    logo_label_->setVisible(!logo.isNull());

    // Together with the stretch after the hint, this splits the spare height equally above and
    // below the texts, while a logo stays at the top.
    card_layout->addStretch();
    tagline_label_ = card_text(QStringLiteral("Non-destructive, batch processing for film negatives and slides"),
                               "#777", 11, card_);
    card_layout->addWidget(tagline_label_);
    card_layout->addSpacing(16);
    instruction_label_ = card_text(quickstart_instruction_text(), "#aaa", 13, card_);
    card_layout->addWidget(instruction_label_);
    card_layout->addSpacing(8);
    hint_label_ = card_text(quickstart_hint_text(), "#5a8aa8", 11, card_);
    card_layout->addWidget(hint_label_);
    // Completes the layout before its height is measured below; a text added after that would not
    // be counted. If the texts need 300 pixels the card is 460 by 300, and if they need 220 it
    // stays at 260.
    card_layout->addStretch();

    // A fixed width and the height its wrapped texts need (never below the card's usual height),
    // so no text is ever cut whatever room the view gives.
    card_->setFixedSize(CARD_WIDTH, std::max(CARD_HEIGHT, card_layout->heightForWidth(CARD_WIDTH)));

    row->addWidget(card_);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
}

}  // namespace framory
