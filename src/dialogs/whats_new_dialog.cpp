/*
 * Builds the announcement dialog and paints the drawings on its cards. A fixed table drives it:
 * the dialog turns each entry into a framed card, and the entry's kind string goes on to a
 * FeatureIllustration, where it picks both the accessible name and the branch painted.
 * show_whats_new is the way in; it decides whether to show, runs the dialog to its end, and only
 * then records the edition and saves the settings. The widgets have Qt parents, so the dialog on
 * the stack frees the whole tree.
 */
#include "dialogs/whats_new_dialog.h"

#include "config.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace framory {
namespace {

// The texts are read back with fromUtf8, which the arrows and curly quotes need. The size is part
// of the type: with fewer than four entries the rest would hold null pointers, and make_card reads
// the first character of badge.
constexpr std::array<ReleaseCard, 4> CARDS{{
    {"camera", "Camera tethering", "BETA",
     "Capture from a supported USB camera and bring new images straight into your session.",
     "In Preferences \u2192 Tethering (Beta), enable the tethering interface. Connect your camera by USB, then use "
     "Connect in the toolbar."},
    {"sections", "Section dividers", "",
     "Keep rolls and batches together by splitting your filmstrip into sections.",
     "Select the last image in a group, then choose Edit \u2192 Insert Section Break After Selected Image."},
    {"base", "Film base for negatives", "",
     "Use the film\u2019s unexposed base as a reference for more consistent negative conversions.",
     "Enable Negative for automatic detection. In Film Base, use the wand to detect again or the eyedropper to "
     "sample an unexposed film edge."},
    {"compact", "Compact filmstrip", "",
     "See more of your session at once with a narrow tile for each image.",
     "Press Tab to switch between the compact overview and full thumbnails. Also available in Edit \u2192 Compact "
     "Filmstrip Overview."},
}};

constexpr const char* ORANGE = "#e3a443";
constexpr const char* MUTED = "#adb3bd";
// Both users pick a fill with i % 3, so a shorter array would be read past its end.
constexpr std::array<const char*, 3> FRAME_FILLS{"#405c61", "#61604b", "#5b5266"};

// The strings compared must match the kinds in CARDS and the branches of paint_illustration. An
// unknown kind gets an empty name, although the painter still draws for it.
QString accessible_name_for(const QString& kind) {
    if (kind == "camera") return QStringLiteral("Camera to filmstrip");
    if (kind == "sections") return QStringLiteral("Filmstrip split into two sections");
    if (kind == "base") return QStringLiteral("Sampling the orange edge of a negative");
    if (kind == "compact") return QStringLiteral("Compact filmstrip with Tab shortcut");
    return {};
}

QColor color(const char* text) { return QColor::fromString(QLatin1StringView(text)); }

// Widths are in canvas units and shrink with the painter's scale: 2 at scale 0.8 comes out 1.6 px
// wide.
void set_pen(QPainter& painter, const char* text, qreal width) { painter.setPen(QPen(color(text), width)); }

// A picture frame with a mountain and a sun, the i-th of its list.
void draw_picture_frame(QPainter& painter, qreal x, int i) {
    // The fills repeat after three: five frames take 0, 1, 2, 0, 1.
    const QColor fill = color(FRAME_FILLS[static_cast<std::size_t>(i % 3)]);
    set_pen(painter, "#5e6975", 1);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(x, 27, 43, 45), 4, 4);
    set_pen(painter, "#adb8b5", 1.5);
    painter.drawLine(QPointF(x + 6, 61), QPointF(x + 19, 45));
    painter.drawLine(QPointF(x + 19, 45), QPointF(x + 36, 61));
    painter.drawEllipse(QRectF(x + 28, 35, 5, 5));
}

// Wrapping lets a text grow downwards when its card is narrow; the footer turns it off to stay on
// one line.
QLabel* make_label(const QString& text, const QString& style, QWidget* parent, bool wrap = true) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return label;
}

QFrame* make_card(const ReleaseCard& card, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("releaseCard"));
    // The selector names the object because QLabel is a QFrame too: a plain QFrame rule would put
    // a border round each label in the card.
    frame->setStyleSheet(
        QStringLiteral("QFrame#releaseCard { background: #24282e; border: 1px solid #41464e; border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 4, 18, 16);
    layout->setSpacing(8);
    layout->addWidget(new FeatureIllustration(QString::fromUtf8(card.kind), frame));

    QString heading = QString::fromUtf8(card.title);
    // An empty badge is told by its first character, so the pointer must not be null. With "BETA"
    // the heading reads "Camera tethering  ·  BETA".
    if (*card.badge) heading += QStringLiteral("  \u00b7  ") + QString::fromUtf8(card.badge);
    auto* title = make_label(heading, QStringLiteral("font-size: 16px; font-weight: 600;"), frame);
    title->setMinimumHeight(24);
    layout->addWidget(title);
    auto* description = make_label(QString::fromUtf8(card.description), QStringLiteral("font-size: 13px;"), frame);
    description->setMinimumHeight(44);
    layout->addWidget(description);
    layout->addWidget(make_label(QString::fromUtf8(card.instruction),
                                 QStringLiteral("color: %1; font-size: 12px;").arg(MUTED), frame));
    // Takes up the spare height when the neighbour in the row is taller, so the texts stay at the
    // top.
    layout->addStretch(1);
    return frame;
}

}  // namespace

// The span points at static storage and stays valid for the whole run.
std::span<const ReleaseCard> release_cards() { return CARDS; }

FeatureIllustration::FeatureIllustration(const QString& kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    // The lowest shape ends at y = 81 on the canvas, which at the largest scale of 0.8 is about 65
    // px, so 72 px hold each drawing.
    setFixedHeight(72);
    setAccessibleName(accessible_name_for(kind));
}

void FeatureIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_illustration(painter, kind_, width());
}

// Leaves its transform, pen and brush on the painter; a caller that goes on drawing has to save
// and restore around the call.
void FeatureIllustration::paint_illustration(QPainter& painter, const QString& kind, int width) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    // From a width of 240 on, the scale stays at 0.8; a width of 210 gives 0.7.
    const qreal scale = std::min({1.0, width / 300.0, 0.8});
    // Moved before scaling, so the offset is in widget pixels: at width 280 the drawing is 240
    // wide and starts at 20. After scale() the same offset would shrink.
    painter.translate((width - 300.0 * scale) / 2.0, 0.0);
    painter.scale(scale, scale);
    set_pen(painter, "#858b94", 2);
    painter.setBrush(color("#30363e"));

    if (kind == "camera") {
        painter.drawRoundedRect(QRectF(8, 27, 68, 45), 7, 7);
        painter.drawRoundedRect(QRectF(20, 19, 24, 10), 3, 3);
        set_pen(painter, ORANGE, 2);
        painter.drawEllipse(QRectF(30, 37, 25, 25));
        painter.drawLine(QPointF(89, 49), QPointF(126, 49));
        painter.drawLine(QPointF(119, 43), QPointF(126, 49));
        painter.drawLine(QPointF(119, 55), QPointF(126, 49));
        int i = 0;
        // Frames are 43 wide and 51 apart; the last ends at 289, inside the 300 units.
        for (qreal x : {144.0, 195.0, 246.0}) draw_picture_frame(painter, x, i++);
    } else if (kind == "base") {
        painter.setBrush(color("#b57950"));
        set_pen(painter, ORANGE, 1);
        painter.drawRoundedRect(QRectF(25, 16, 155, 65), 5, 5);
        painter.setBrush(color("#56444b"));
        painter.drawRoundedRect(QRectF(48, 25, 108, 47), 2, 2);
        set_pen(painter, "#f4dcc1", 2);
        painter.drawEllipse(QRectF(29, 40, 13, 13));
        painter.drawLine(QPointF(42, 46), QPointF(213, 46));
        painter.setBrush(color("#b57950"));
        set_pen(painter, ORANGE, 2);
        painter.drawRoundedRect(QRectF(230, 28, 40, 40), 6, 6);
    } else if (kind == "compact") {
        // Bars are 9 wide and 14 apart; the last runs from 190 to 199, clear of the key at 222.
        for (int i = 0; i < 14; ++i) {
            painter.setBrush(color(FRAME_FILLS[static_cast<std::size_t>(i % 3)]));
            if (i == 5)
                set_pen(painter, ORANGE, 2);
            else
                set_pen(painter, "#5e6975", 1);
            painter.drawRoundedRect(QRectF(8 + 14 * i, 27, 9, 45), 2, 2);
        }
        set_pen(painter, "#858b94", 1);
        painter.setBrush(color("#30363e"));
        const QRectF key(222, 33, 68, 32);
        painter.drawRoundedRect(key, 5, 5);
        // drawText takes its colour from the pen, so the pen changes after the key's outline is
        // drawn.
        set_pen(painter, ORANGE, 1);
        painter.drawText(key, Qt::AlignCenter, QStringLiteral("Tab"));
    } else {
        set_pen(painter, ORANGE, 3);
        // The divider stands in the gap between the third frame, ending at 150, and the fourth,
        // starting at 195.
        painter.drawLine(QPointF(178, 17), QPointF(178, 79));
        int i = 0;
        for (qreal x : {5.0, 56.0, 107.0, 195.0, 246.0}) draw_picture_frame(painter, x, i++);
    }
}

WhatsNewDialog::WhatsNewDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("What\u2019s New in Framory Studio"));
    setMinimumWidth(620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(12);

    layout->addWidget(make_label(QStringLiteral("NEW IN %1").arg(QString::fromLatin1(ANNOUNCEMENT_ID)),
                                 QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(ORANGE), this));
    layout->addWidget(make_label(QStringLiteral("From camera to organized collection."),
                                 QStringLiteral("font-size: 24px; font-weight: 600;"), this));
    layout->addWidget(make_label(QStringLiteral("Capture, convert and organize\u2014with more control at every step."),
                                 QStringLiteral("color: %1; font-size: 13px;").arg(MUTED), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, so the cards wrap their text to it.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setSpacing(14);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int i = 0;
    for (const ReleaseCard& card : CARDS) {
        // Fills row by row: cards 0 and 1 go to row 0, cards 2 and 3 to row 1.
        grid->addWidget(make_card(card, content), i / 2, i % 2);
        ++i;
    }
    scroll->setWidget(content);
    // The stretch gives spare height to the cards; when room is short they scroll and the footer
    // stays in view.
    layout->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout();
    footer->addWidget(make_label(QStringLiteral("Find this again in Help \u2192 What\u2019s New."),
                                 QStringLiteral("color: %1; font-size: 11px;").arg(MUTED), this, false));
    footer->addStretch(1);
    got_it_button = new QPushButton(QStringLiteral("Got it"), this);
    got_it_button->setDefault(true);
    got_it_button->setMinimumWidth(96);
    connect(got_it_button, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(got_it_button);
    layout->addLayout(footer);

    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    resize(screen ? whats_new_dialog_size(screen->availableGeometry()) : QSize(780, 720));
}

QSize whats_new_dialog_size(const QRect& available) {
    // A 1024 x 768 area gives 780 x 688. The dialog's minimum width of 620 still wins over a
    // smaller result.
    return {std::min(780, available.width() - 40), std::min(720, available.height() - 80)};
}

bool show_whats_new(QWidget* parent, AppConfig& config, const std::string& config_file_path, bool automatic) {
    // Any other stored value, older or newer, counts as not seen.
    if (automatic && config.whats_new_seen == ANNOUNCEMENT_ID) return false;
    {
        WhatsNewDialog dialog(parent);
        prompter().run_dialog(dialog);
    }
    config.whats_new_seen = ANNOUNCEMENT_ID;
    // A failed save is only logged. The value in memory is set already, so an automatic call with
    // the same config stays quiet.
    if (!config.save_to_file(config_file_path))
        get_logger("dialogs.whats_new_dialog").warning("Could not save the settings to {}", config_file_path);
    return true;
}

}  // namespace framory
