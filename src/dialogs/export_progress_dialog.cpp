/*
 * Leads the user through an image export in one modal dialog with three stacked pages: conflict
 * choices, live progress and a closing summary. Conflict rows write their choices straight into
 * the dialog's own copy of the conflict records, from which get_conflict_resolutions builds its
 * answer. The export itself is not run here: progress is pushed in through update_progress, and a
 * confirmed cancel goes out as the abort_requested signal plus a flag. The current phase decides
 * which reports are accepted and whether closing needs a question, so show_progress has to come
 * before update_progress, and show_summary ends the run. Small timer-driven widgets animate the
 * bar and the checkmark.
 */
#include "dialogs/export_progress_dialog.h"

#include "core/constants.h"
#include "core/gui/desktop_opener.h"
#include "core/gui/icons.h"
#include "core/gui/message_box.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"
#include "dialogs/file_conflict.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace framory {
namespace {

// Tick length shared by the progress bar and the checkmark, about 60 steps a second.
constexpr int ANIMATION_INTERVAL_MS = 16;
// Growth of the checkmark per tick: 16 ticks reach 0.96 and the 17th passes 1.0, so the whole
// animation takes about 17 * 16 = 272 ms.
constexpr double CHECKMARK_STEP = 0.06;

// The style sheets are put together with QString::arg, which needs the palette's string_view
// tokens as QString.
QString color(std::string_view token) { return to_qstring(token); }

// The fixed size keeps a layout from stretching the icon's label when the row around it grows. The
// label belongs to parent.
QLabel* icon_label(const QIcon& icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// Changes a copy of the label's font and sets it back, so the family and other traits of the
// inherited font stay.
QLabel* title_label(const QString& text, int point_size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(point_size);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The layout of a new page of the stack, with its outer margins and the given spacing.
QVBoxLayout* new_page(int spacing, QWidget* parent) {
    // Callers receive only the layout and get the page back through parentWidget(), which works
    // because the layout is installed on the page here.
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded panel on the medium background.
QFrame* card_frame(const QString& name, int radius, QWidget* parent) {
    auto* frame = new QFrame(parent);
    // The style rule selects by this object name. A bare QFrame rule would also match the labels
    // inside the card, because QLabel derives from QFrame.
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border-radius: %3px; }")
                             .arg(name, color(Colors::BACKGROUND_MEDIUM))
                             .arg(radius));
    return frame;
}

void set_bold(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 images". Both words are read as
// Latin-1.
QString plural(int count, const char* singular, const char* many) {
    return QString::fromLatin1(count == 1 ? singular : many);
}

// The logger is looked up on the first call and the same reference is used from then on.
Logger& log() {
    static Logger& logger = get_logger("dialogs.export_progress_dialog");
    return logger;
}

// Opens the folder itself (not a file inside it) in the desktop's file manager; false when the
// desktop could not.
bool open_folder_in_file_manager(const QString& folder) {
    // fromLocalFile turns the path into a proper file URL; parsed as URL text, a "#" in a folder
    // name would start a fragment and cut the path short.
    return desktop_opener().open_url(QUrl::fromLocalFile(folder));
}

}  // namespace

QString format_export_duration(double seconds) {
    const auto minutes = static_cast<long long>(std::floor(seconds / 60.0));
    const auto secs = static_cast<long long>(seconds - static_cast<double>(minutes) * 60.0);
    if (minutes > 0) return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1s").arg(secs);
}

// ---- AnimatedProgressBar ------------------------------------------------------------------

AnimatedProgressBar::AnimatedProgressBar(QWidget* parent) : QProgressBar(parent), timer_(new QTimer(this)) {
    setTextVisible(false);
    setFixedHeight(8);
    // The radius of 4 is half the fixed height of 8, which makes the ends of the bar fully round.
    // Changing one of the two means changing the other.
    setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 4px; background-color: %1; }"
                                 "QProgressBar::chunk { border-radius: 4px; background: qlineargradient("
                                 "x1:0, y1:0, x2:1, y2:0, stop:0 %2, stop:1 #00a8ff); }")
                      .arg(color(Colors::BACKGROUND_MEDIUM), color(Colors::ACCENT_SECONDARY)));
    timer_->setInterval(ANIMATION_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, &AnimatedProgressBar::animate_step);
}

bool AnimatedProgressBar::animating() const { return timer_->isActive(); }

// Only stores the target; animate_step moves the bar. A new target set while the timer runs bends
// the running movement from the position reached so far instead of starting over.
void AnimatedProgressBar::set_value_animated(int value) {
    target_value_ = value;
    if (!timer_->isActive()) timer_->start();
}

// Each tick covers a fifth of the distance left, so the bar starts fast and slows down: from 0
// towards 10 it passes 2, 3.6 and 4.88. Such steps come ever closer without arriving, hence the
// jump to the target and the stopped timer once less than 0.5 is left.
void AnimatedProgressBar::animate_step() {
    const double distance = target_value_ - shown_value_;
    if (std::abs(distance) < 0.5) {
        shown_value_ = target_value_;
        timer_->stop();
        setValue(static_cast<int>(target_value_));
        return;
    }
    // The position is kept as a floating-point value because setValue takes whole numbers. Going
    // from 0 to 1 starts with a step of 0.2, which would be lost if the truncated value were
    // carried on.
    shown_value_ += distance / 5.0;
    setValue(static_cast<int>(shown_value_));
}

// ---- FadingLabel ----------------------------------------------------------------------------

FadingLabel::FadingLabel(QWidget* parent) : QLabel(parent) {
    // setGraphicsEffect makes the label the owner of the effect, so it needs no deleting here. An
    // opacity of 1.0 shows the label in full.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
}

// ---- AnimatedCheckmark ------------------------------------------------------------------------

AnimatedCheckmark::AnimatedCheckmark(QWidget* parent) : QLabel(parent), timer_(new QTimer(this)) {
    // The picture drawn in paintEvent is 48 pixels wide and high, which leaves a border of 8
    // pixels on each side of this square.
    setFixedSize(64, 64);
    setAlignment(Qt::AlignCenter);
    timer_->setInterval(ANIMATION_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, &AnimatedCheckmark::animate_step);
}

bool AnimatedCheckmark::animating() const { return timer_->isActive(); }

// Also restarts a running animation, since the scale goes back to 0 and QTimer::start begins a new
// interval. The first repaint comes with the first tick.
void AnimatedCheckmark::start_animation() {
    scale_ = 0.0;
    timer_->start();
}

void AnimatedCheckmark::animate_step() {
    scale_ += CHECKMARK_STEP;
    // The steps do not add up to exactly 1.0, so the last one is cut back. paintEvent relies on
    // that to draw the final picture at its true size.
    if (scale_ >= 1.0) {
        scale_ = 1.0;
        timer_->stop();
    }
    // Also needed on the last tick, after the timer has stopped; otherwise the picture would stay
    // at the size of the step before.
    update();
}

// Replaces QLabel's own painting altogether, so a text or pixmap set on this label would not
// appear. At scale 0 nothing is drawn.
void AnimatedCheckmark::paintEvent(QPaintEvent*) {
    if (scale_ <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The sine term makes the growth run ahead of the linear scale: at 0.5 the factor is 0.5 + 0.2
    // = 0.7, at 0.9 it is about 0.96. The term fades to 0 at both ends, so the picture reaches
    // full size without a jump and does not grow beyond it.
    const double factor = scale_ < 1.0 ? scale_ + std::sin(scale_ * std::numbers::pi) * 0.2 : 1.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Scaling works from the origin, the top left corner. Moving the origin to the centre and back
    // afterwards makes the picture grow from its middle.
    painter.translate(centre);
    painter.scale(factor, factor);
    painter.translate(-centre);
    const QPixmap picture = (success_ ? icon_success() : icon_warning()).pixmap(48, 48);
    painter.drawPixmap(QPointF((width() - 48) / 2.0, (height() - 48) / 2.0), picture);
}

// ---- ConflictItemWidget -----------------------------------------------------------------------

ConflictItemWidget::ConflictItemWidget(ExportConflict& conflict, QWidget* parent)
    : QFrame(parent), conflict_(conflict) {
    // The row keeps a reference to the caller's record, not a copy, so that record must stay at
    // its address for as long as the row lives. The object name limits the style below to the
    // row's frame and spares the labels in it.
    setObjectName(QStringLiteral("conflict_item"));
    setStyleSheet(QStringLiteral("QFrame#conflict_item { background-color: %1; border-radius: 4px; }")
                      .arg(color(Colors::BACKGROUND_MEDIUM)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);

    auto* info = new QVBoxLayout();
    // Only the file name is shown; the full destination path remains the key under which the
    // choice is reported.
    name_label = new QLabel(QFileInfo(conflict.dest_path).fileName(), this);
    name_label->setTextFormat(Qt::PlainText);  // file names may look like markup
    set_bold(name_label);
    name_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::TEXT_PRIMARY)));
    info->addWidget(name_label);
    const QString modified = conflict.existing_modified.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    details_label = new QLabel(
        QStringLiteral("Existing: %1, modified %2").arg(format_file_size(conflict.existing_size), modified), this);
    details_label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(color(Colors::TEXT_MUTED)));
    info->addWidget(details_label);
    layout->addLayout(info, 1);

    const QString button_style =
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 4px;"
                       " padding: 4px 8px; color: %3; }"
                       "QPushButton:hover { border-color: %4; }"
                       "QPushButton:checked { background-color: %5; color: %6; }")
            .arg(color(Colors::BACKGROUND_DARK), color(Colors::BORDER_LIGHT), color(Colors::TEXT_SECONDARY),
                 color(Colors::ACCENT_PRIMARY), color(Colors::ACCENT_SECONDARY), color(Colors::TEXT_PRIMARY));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    // The button's click handler captures the resolution by value because the parameter is gone
    // once this lambda returns. Without autoDefault off, a focused choice button would take the
    // Enter key for itself.
    auto make_button = [&](const QString& text, int width, const QString& resolution) {
        auto* button = new QPushButton(text, this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFixedWidth(width);
        button->setStyleSheet(button_style);
        connect(button, &QPushButton::clicked, this, [this, resolution] { set_resolution(resolution); });
        buttons->addWidget(button);
        return button;
    };
    skip_button = make_button(QStringLiteral("Skip"), 70, QStringLiteral("skip"));
    overwrite_button = make_button(QStringLiteral("Overwrite"), 80, QStringLiteral("overwrite"));
    rename_button = make_button(QStringLiteral("Rename"), 70, QStringLiteral("rename"));
    layout->addLayout(buttons);

    // Shows a choice the record already carries. The resolution_changed signal sent by this call
    // reaches nobody outside, since no one can have connected to the row during its construction.
    if (conflict.resolution) set_resolution(*conflict.resolution);
}

// Single path for clicks, bulk actions and preset choices, so record and buttons stay in step. A
// click on a checkable button toggles it first; setting all three again here keeps the chosen one
// pressed even when it is clicked twice. setChecked does not emit clicked, so this does not call
// itself.
void ConflictItemWidget::set_resolution(const QString& resolution) {
    conflict_.resolution = resolution;
    skip_button->setChecked(resolution == QLatin1String("skip"));
    overwrite_button->setChecked(resolution == QLatin1String("overwrite"));
    rename_button->setChecked(resolution == QLatin1String("rename"));
    emit resolution_changed(conflict_.dest_path, resolution);
}

// ---- ExportProgressDialog --------------------------------------------------------------------

ExportProgressDialog::ExportProgressDialog(QWidget* parent)
    : QDialog(parent), folder_opener(open_folder_in_file_manager) {
    setWindowTitle(QStringLiteral("Export"));
    setModal(true);
    setMinimumSize(620, 400);
    setMaximumWidth(720);

    auto* layout = new QVBoxLayout(this);
    // The pages bring their own margins of 24 pixels, so the outer layout adds none.
    layout->setContentsMargins(0, 0, 0, 0);
    pages = new QStackedWidget(this);
    // The pages must be added in the order of the ExportPhase values: the show_ methods cast the
    // phase to int and use it as the page index.
    pages->addWidget(build_conflict_page());
    pages->addWidget(build_progress_page());
    pages->addWidget(build_summary_page());
    layout->addWidget(pages);
}

// Members are destroyed before the QWidget base class deletes its children. Left to that, the rows
// would still exist after conflicts_ is gone. Deleting a row here also takes it out of its parent,
// so it is not deleted a second time.
ExportProgressDialog::~ExportProgressDialog() {
    // The rows refer to records in conflicts_; remove them while those still exist.
    for (ConflictItemWidget* row : rows_) delete row;
}

// Builds the page without rows and with an empty title; show_conflict_resolution fills in both.
QWidget* ExportProgressDialog::build_conflict_page() {
    QVBoxLayout* layout = new_page(16, this);
    QWidget* page = layout->parentWidget();

    auto* header = new QHBoxLayout();
    header->addWidget(icon_label(icon_warning(), 32, page));
    conflict_title = title_label(QString(), 14, page);
    header->addWidget(conflict_title, 1);
    layout->addLayout(header);

    auto* explanation = new QLabel(QStringLiteral("The following files already exist in the destination. Choose how "
                                                  "to handle each conflict, or apply a global action."),
                                   page);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::TEXT_SECONDARY)));
    layout->addWidget(explanation);

    auto* bulk = new QHBoxLayout();
    // A bulk button goes through set_all_resolutions and so through each row, which updates the
    // records and the pressed buttons alike.
    auto make_bulk = [&](const QString& text, const QIcon& icon, const QString& resolution) {
        auto* button = new QPushButton(icon, text, page);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, resolution] { set_all_resolutions(resolution); });
        bulk->addWidget(button);
        return button;
    };
    skip_all_button = make_bulk(QStringLiteral(" Skip All"), icon_skip(), QStringLiteral("skip"));
    overwrite_all_button = make_bulk(QStringLiteral(" Overwrite All"), icon_overwrite(), QStringLiteral("overwrite"));
    rename_all_button = make_bulk(QStringLiteral(" Rename All"), icon_rename(), QStringLiteral("rename"));
    bulk->addStretch(1);
    layout->addLayout(bulk);

    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list widget follow the width of the scroll area, so the rows use the full width
    // instead of keeping their size hint.
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("conflict_list"));
    list->setStyleSheet(
        QStringLiteral("QWidget#conflict_list { background-color: %1; }").arg(color(Colors::BACKGROUND_DARK)));
    rows_layout_ = new QVBoxLayout(list);
    rows_layout_->setSpacing(8);
    // This stretch takes the free space below the rows and keeps them at the top. It has to remain
    // the last item, because new rows are inserted just before it.
    rows_layout_->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    conflict_cancel_button = new QPushButton(icon_cancel(), QStringLiteral(" Cancel"), page);
    conflict_cancel_button->setAutoDefault(false);
    // Notes the cancellation before the dialog closes. The base class's reject is called directly
    // because the question in this class's own reject concerns a running export only.
    connect(conflict_cancel_button, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        QDialog::reject();
    });
    continue_button = new QPushButton(icon_ok(), QStringLiteral(" Continue Export"), page);
    continue_button->setDefault(true);
    connect(continue_button, &QPushButton::clicked, this, &ExportProgressDialog::on_continue_clicked);
    bottom->addWidget(conflict_cancel_button);
    bottom->addWidget(continue_button);
    layout->addLayout(bottom);
    return page;
}

// The texts set here are placeholders until the first update_progress. The elapsed timer is only
// created on this page; show_progress starts it and show_summary stops it.
QWidget* ExportProgressDialog::build_progress_page() {
    QVBoxLayout* layout = new_page(20, this);
    QWidget* page = layout->parentWidget();

    auto* header = new QHBoxLayout();
    header->addWidget(icon_label(icon_export(), 28, page));
    header->addWidget(title_label(QStringLiteral("Exporting Images..."), 14, page), 1);
    layout->addLayout(header);

    auto* card = card_frame(QStringLiteral("progress_card"), 8, page);
    auto* card_layout = new QHBoxLayout(card);
    card_layout->setContentsMargins(16, 16, 16, 16);
    thumbnail_label = new FadingLabel(card);
    // The fixed square keeps the page from shifting when portrait and landscape images follow each
    // other. Thumbnails are scaled to at most 76 pixels, leaving at least 12 on each side.
    thumbnail_label->setFixedSize(100, 100);
    thumbnail_label->setAlignment(Qt::AlignCenter);
    thumbnail_label->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 4px;").arg(color(Colors::BACKGROUND_DARK)));
    // Must come after thumbnail_label has been created, since the placeholder is set on that
    // label.
    show_placeholder_thumbnail();
    card_layout->addWidget(thumbnail_label);
    auto* lines = new QVBoxLayout();
    file_label = new QLabel(QStringLiteral("Preparing..."), card);
    file_label->setTextFormat(Qt::PlainText);  // file names may look like markup
    set_bold(file_label);
    file_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::TEXT_PRIMARY)));
    step_label = new QLabel(QStringLiteral("Initializing..."), card);
    step_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(color(Colors::TEXT_MUTED)));
    // With the matching stretch below, this centres the two lines of text vertically beside the
    // thumbnail.
    lines->addStretch(1);
    lines->addWidget(file_label);
    lines->addWidget(step_label);
    lines->addStretch(1);
    card_layout->addLayout(lines, 1);
    layout->addWidget(card);

    progress_bar = new AnimatedProgressBar(page);
    layout->addWidget(progress_bar);

    auto* counts = new QHBoxLayout();
    count_label = new QLabel(QStringLiteral("0 of 0"), page);
    set_bold(count_label);
    elapsed_label = new QLabel(QStringLiteral("Elapsed: 0:00"), page);
    elapsed_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::TEXT_SECONDARY)));
    remaining_label = new QLabel(page);
    remaining_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::TEXT_SECONDARY)));
    counts->addWidget(count_label);
    counts->addStretch(1);
    counts->addWidget(elapsed_label);
    counts->addSpacing(16);
    counts->addWidget(remaining_label);
    layout->addLayout(counts);

    layout->addStretch(1);
    cancel_export_button = new QPushButton(icon_stop(), QStringLiteral(" Cancel Export"), page);
    cancel_export_button->setAutoDefault(false);
    // One arg call replaces every %1, so the border, the text and the hover background share the
    // error colour.
    cancel_export_button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; color: %1;"
                       " padding: 8px 16px; border-radius: 4px; }"
                       "QPushButton:hover { background-color: %1; color: %2; }")
            .arg(color(Colors::STATUS_ERROR), color(Colors::TEXT_PRIMARY)));
    connect(cancel_export_button, &QPushButton::clicked, this, &ExportProgressDialog::on_cancel_export_clicked);
    auto* cancel_row = new QHBoxLayout();
    cancel_row->addStretch(1);
    cancel_row->addWidget(cancel_export_button);
    cancel_row->addStretch(1);
    layout->addLayout(cancel_row);

    elapsed_timer = new QTimer(this);
    elapsed_timer->setInterval(1000);
    connect(elapsed_timer, &QTimer::timeout, this, &ExportProgressDialog::update_elapsed);
    return page;
}

// Builds a row for each kind of result in advance; show_summary fills in the numbers and hides the
// rows that do not apply.
QWidget* ExportProgressDialog::build_summary_page() {
    QVBoxLayout* layout = new_page(20, this);
    QWidget* page = layout->parentWidget();

    auto* header = new QHBoxLayout();
    checkmark = new AnimatedCheckmark(page);
    header->addWidget(checkmark);
    summary_title = title_label(QStringLiteral("Export Complete!"), 16, page);
    header->addWidget(summary_title, 1);
    layout->addLayout(header);

    auto* totals = card_frame(QStringLiteral("summary_totals"), 8, page);
    auto* totals_layout = new QVBoxLayout(totals);
    totals_layout->setContentsMargins(20, 16, 20, 16);
    totals_layout->setSpacing(12);
    // Returns the text label, not the row. show_summary reaches the row through the label's
    // parentWidget(), so the label must stay a direct child of the row widget.
    auto make_row = [&](const QIcon& icon, std::string_view text_color) {
        auto* row = new QWidget(totals);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->addWidget(icon_label(icon, 20, row));
        auto* text = new QLabel(row);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(color(text_color)));
        row_layout->addWidget(text, 1);
        totals_layout->addWidget(row);
        return text;
    };
    success_label = make_row(icon_success(), Colors::STATUS_SUCCESS);
    skipped_label = make_row(icon_skip(), Colors::TEXT_MUTED);
    failed_label = make_row(icon_error(), Colors::STATUS_ERROR);
    renamed_label = make_row(icon_rename(), Colors::TEXT_MUTED);
    missing_label = make_row(icon_skip(), Colors::TEXT_MUTED);
    time_label = make_row(icon_clock(), Colors::TEXT_SECONDARY);
    layout->addWidget(totals);

    error_frame = card_frame(QStringLiteral("summary_errors"), 8, page);
    auto* error_layout = new QVBoxLayout(error_frame);
    error_layout->setContentsMargins(16, 12, 16, 12);
    auto* error_heading = new QLabel(QStringLiteral("Error Details"), error_frame);
    set_bold(error_heading);
    error_heading->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::STATUS_ERROR)));
    error_list_label = new QLabel(error_frame);
    error_list_label->setTextFormat(Qt::PlainText);  // file names may look like markup
    error_list_label->setWordWrap(true);
    error_list_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(color(Colors::TEXT_SECONDARY)));
    error_layout->addWidget(error_heading);
    error_layout->addWidget(error_list_label);
    error_frame->hide();
    layout->addWidget(error_frame);

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    open_folder_button = new QPushButton(icon_folder_open(), QStringLiteral(" Open Export Folder"), page);
    open_folder_button->setAutoDefault(false);
    connect(open_folder_button, &QPushButton::clicked, this, &ExportProgressDialog::on_open_folder_clicked);
    close_button = new QPushButton(icon_ok(), QStringLiteral(" Close"), page);
    close_button->setDefault(true);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    // Both buttons pass their events through eventFilter, which holds back mouse presses just
    // after the summary has appeared.
    open_folder_button->installEventFilter(this);
    close_button->installEventFilter(this);
    buttons->addWidget(open_folder_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    return page;
}

// ---- Conflict page ---------------------------------------------------------------------------

void ExportProgressDialog::show_conflict_resolution(const std::vector<ExportConflict>& conflicts) {
    // The old rows refer to records in conflicts_, so they have to go before the assignment below
    // replaces those records. Clearing the list keeps the destructor from deleting the same rows
    // again.
    for (ConflictItemWidget* row : rows_) delete row;
    rows_.clear();
    conflicts_ = conflicts;  // the rows below refer into this vector, which is not resized again

    const int count = static_cast<int>(conflicts_.size());
    conflict_title->setText(
        QStringLiteral("%1 file %2 found").arg(count).arg(plural(count, "conflict", "conflicts")));
    // The loop variable must be a reference: each row binds to it, and a copy would be gone after
    // one turn of the loop.
    for (ExportConflict& conflict : conflicts_) {
        auto* row = new ConflictItemWidget(conflict, rows_layout_->parentWidget());
        // With two rows and the stretch, count() is 3 and the next row goes to index 2, which
        // keeps the order of the conflicts.
        rows_layout_->insertWidget(rows_layout_->count() - 1, row);  // before the closing stretch
        rows_.push_back(row);
    }
    setWindowTitle(QStringLiteral("Resolve Conflicts"));
    phase_ = ExportPhase::CONFLICT_RESOLUTION;
    pages->setCurrentIndex(static_cast<int>(ExportPhase::CONFLICT_RESOLUTION));
}

// The list is a copy, but the rows still belong to the dialog. The pointers become invalid with
// the next show_conflict_resolution and when the dialog is destroyed.
std::vector<ConflictItemWidget*> ExportProgressDialog::conflict_rows() const { return rows_; }

// Applies to all rows, so choices made one by one before are replaced too. Each row sends its own
// resolution_changed.
void ExportProgressDialog::set_all_resolutions(const QString& resolution) {
    for (ConflictItemWidget* row : rows_) row->set_resolution(resolution);
}

// Reads the records and not the buttons, so it also works after the dialog has closed. The
// destination path is the key; if two records had the same path, the later one would win.
QMap<QString, QString> ExportProgressDialog::get_conflict_resolutions() const {
    QMap<QString, QString> out;
    // A row nobody decided (the page closed without Continue Export) never overwrites.
    for (const ExportConflict& conflict : conflicts_)
        out.insert(conflict.dest_path, conflict.resolution.value_or(QStringLiteral("skip")));
    return out;
}

// Collects the rows without a choice and asks once for all of them. Any answer but Yes returns to
// the page with nothing changed, so the user can still decide row by row. After Yes those rows get
// "overwrite" through set_resolution, which stores it in the records before the dialog closes.
void ExportProgressDialog::on_continue_clicked() {
    std::vector<ConflictItemWidget*> undecided;
    for (ConflictItemWidget* row : rows_) {
        if (!row->conflict().resolution) undecided.push_back(row);
    }
    if (!undecided.empty()) {
        // Existing files are replaced only when the user says so.
        const int count = static_cast<int>(undecided.size());
        const QString question =
            count == 1 ? QStringLiteral("1 existing file has no choice yet and will be overwritten. Continue?")
                       : QStringLiteral("%1 existing files have no choice yet and will be overwritten. Continue?")
                             .arg(count);
        if (show_question(this, QStringLiteral("Resolve Conflicts"), question) != QMessageBox::Yes) return;
        for (ConflictItemWidget* row : undecided) row->set_resolution(QStringLiteral("overwrite"));
    }
    accept();
}

// ---- Progress page ---------------------------------------------------------------------------

void ExportProgressDialog::show_placeholder_thumbnail() { thumbnail_label->setPixmap(icon_image().pixmap(40, 40)); }

// Starts the phase in which update_progress is heard and in which closing asks first. Every call
// begins a new time measurement. With 0 images the bar's minimum and maximum are equal, which Qt
// shows as a busy indicator.
void ExportProgressDialog::show_progress(int total_images) {
    phase_ = ExportPhase::EXPORTING;
    total_images_ = total_images;
    // An empty start_time_ means that no export has started yet; update_elapsed and the estimate
    // in update_progress test for that.
    start_time_.emplace();
    start_time_->start();
    progress_bar->setMaximum(total_images);
    progress_bar->setValue(0);
    count_label->setText(QStringLiteral("0 of %1").arg(total_images));
    setWindowTitle(QStringLiteral("Exporting..."));
    pages->setCurrentIndex(static_cast<int>(ExportPhase::EXPORTING));
    elapsed_timer->start();
}

// Reads the running clock anew on each tick instead of counting ticks, so a late or dropped tick
// causes no lasting error. 65000 ms gives "Elapsed: 1:05".
void ExportProgressDialog::update_elapsed() {
    if (!start_time_) return;
    elapsed_label->setText(QStringLiteral("Elapsed: ") +
                           format_export_duration(static_cast<double>(start_time_->elapsed()) / 1000.0));
}

void ExportProgressDialog::update_progress(int current, int total, const QString& step, const QString& source_name,
                                           const QString& dest_name, const std::optional<QPixmap>& thumbnail) {
    // Drops reports that arrive before show_progress or after show_summary. After a confirmed
    // abort the phase is still EXPORTING, so reports of work being finished are shown until the
    // summary comes.
    if (phase_ != ExportPhase::EXPORTING) return;
    progress_bar->set_value_animated(current);
    count_label->setText(QStringLiteral("%1 of %2").arg(current).arg(total));
    // Both names go into a single arg call. With two chained calls, a "%2" inside the source name
    // would be taken for a placeholder and replaced.
    file_label->setText(QStringLiteral("%1  \u2192  %2").arg(source_name, dest_name));
    step_label->setText(step);

    // Without the placeholder branch, an image that has no thumbnail would be shown with the
    // picture of the one before it.
    if (thumbnail && !thumbnail->isNull()) {
        thumbnail_label->setPixmap(thumbnail->scaled(76, 76, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        show_placeholder_thumbnail();
    }

    // The estimate is the average time per image so far times the images left: 30 s for 3 of 12
    // gives 10 * 9 = 90 s, shown as "~1:30 remaining". Waiting for the third image steadies the
    // average and also rules out a division by zero.
    if (current >= 3 && start_time_) {
        const double elapsed = static_cast<double>(start_time_->elapsed()) / 1000.0;
        const double remaining = elapsed / current * (total - current);
        remaining_label->setText(QStringLiteral("~%1 remaining").arg(format_export_duration(remaining)));
    } else {
        remaining_label->setText(QStringLiteral("Calculating..."));
    }
}

// The flag is set before the signal goes out, so a slot that closes the dialog at once does not
// bring up the question again. Nothing is closed here; that is left to the caller.
bool ExportProgressDialog::confirm_abort(const QString& question) {
    if (show_question(this, QStringLiteral("Cancel Export"), question) != QMessageBox::Yes) return false;
    aborted_ = true;
    emit abort_requested();
    return true;
}

// After a Yes the dialog stays open on the progress page. Testing aborted_ keeps further clicks
// from asking again and from sending abort_requested twice.
void ExportProgressDialog::on_cancel_export_clicked() {
    if (phase_ != ExportPhase::EXPORTING || aborted_) return;
    confirm_abort(QStringLiteral("Are you sure you want to cancel the export?\n\nImages already exported will be kept."));
}

// Escape and the window's close button both end up here. During an export a refused question keeps
// the dialog open, while Yes requests the abort and closes it. Once aborted, or in the other
// phases, it closes without a question.
void ExportProgressDialog::reject() {
    if (phase_ == ExportPhase::EXPORTING && !aborted_ &&
        !confirm_abort(QStringLiteral("Export is in progress. Are you sure you want to cancel?"))) {
        return;
    }
    QDialog::reject();
}

// ---- Summary page ----------------------------------------------------------------------------

void ExportProgressDialog::show_summary(const ExportSummary& summary) {
    // Changing the phase first makes update_progress ignore late reports and lets the dialog close
    // without the abort question.
    phase_ = ExportPhase::SUMMARY;
    // Starts the short period in which eventFilter holds back mouse presses on the summary's
    // buttons.
    summary_shown_.start();
    elapsed_timer->stop();

    // An image left out because its source file was gone was not exported either: the run did
    // not end well, whatever was written.
    const bool went_wrong = summary.failed > 0 || summary.missing > 0;
    // The kind of picture has to be set before the animation starts, because paintEvent chooses
    // between the success and the warning icon by it.
    checkmark->set_success(!went_wrong);
    checkmark->start_animation();

    // A cancelled run keeps that title even if images failed as well; the rows below still give
    // the numbers.
    if (aborted_) {
        summary_title->setText(QStringLiteral("Export Cancelled"));
    } else if (went_wrong) {
        summary_title->setText(QStringLiteral("Export Complete (with errors)"));
        summary_title->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::STATUS_WARNING)));
    } else {
        summary_title->setText(QStringLiteral("Export Complete!"));
        summary_title->setStyleSheet(QStringLiteral("color: %1;").arg(color(Colors::STATUS_SUCCESS)));
    }

    success_label->setText(QStringLiteral("%1 %2 exported successfully")
                               .arg(summary.succeeded)
                               .arg(plural(summary.succeeded, "image", "images")));
    skipped_label->setText(
        QStringLiteral("%1 %2 skipped").arg(summary.skipped).arg(plural(summary.skipped, "image", "images")));
    failed_label->setText(
        QStringLiteral("%1 %2 failed").arg(summary.failed).arg(plural(summary.failed, "image", "images")));
    renamed_label->setText(QStringLiteral("%1 %2 renamed (same name as another image of this export)")
                               .arg(summary.renamed)
                               .arg(plural(summary.renamed, "image", "images")));
    missing_label->setText(QStringLiteral("%1 %2 skipped (source file missing)")
                               .arg(summary.missing)
                               .arg(plural(summary.missing, "image", "images")));
    // Each text sits in a row with its icon; hiding the row hides both.
    skipped_label->parentWidget()->setVisible(summary.skipped > 0);
    failed_label->parentWidget()->setVisible(summary.failed > 0);
    renamed_label->parentWidget()->setVisible(summary.renamed > 0);
    missing_label->parentWidget()->setVisible(summary.missing > 0);
    // The time and the success row are shown whatever the counts are, so a run without any result
    // reads "0 images exported successfully".
    time_label->setText(QStringLiteral("Completed in ") + format_export_duration(summary.elapsed_seconds));

    if (!summary.errors.empty()) {
        QStringList lines;
        const int count = static_cast<int>(summary.errors.size());
        // Lists at most MAX_LISTED_ERRORS errors so that a long list does not blow up the dialog.
        // With two more than that, a last line "... and 2 more" follows; with exactly that many
        // there is no such line.
        for (int i = 0; i < count && i < MAX_LISTED_ERRORS; ++i) {
            const auto& [file_name, error] = summary.errors[static_cast<std::size_t>(i)];
            lines << QStringLiteral("- %1: %2").arg(file_name, error);
        }
        if (count > MAX_LISTED_ERRORS) lines << QStringLiteral("... and %1 more").arg(count - MAX_LISTED_ERRORS);
        error_list_label->setText(lines.join(QLatin1Char('\n')));
        error_frame->show();
    } else {
        error_frame->hide();
    }

    output_dir_ = summary.output_dir;
    setWindowTitle(QStringLiteral("Export Complete"));
    pages->setCurrentIndex(static_cast<int>(ExportPhase::SUMMARY));
    // Has to come last: it measures the current page, so the page must be switched already, and
    // the rows hidden above no longer count towards its height.
    fit_height_to_page();
}

// The summary can replace the progress page just as the user clicks, and that click would then hit
// a button they have not seen. With a double-click interval of 400 ms, a press after 250 ms is
// swallowed and one after 450 ms works. Holding back the press is enough, as a button ignores a
// release without one. The second press of a double click has its own event type and is tested
// too. Keyboard input is not affected.
bool ExportProgressDialog::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((watched == close_button || watched == open_folder_button) &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && summary_shown_.isValid() &&
        summary_shown_.elapsed() < QApplication::doubleClickInterval()) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ExportProgressDialog::fit_height_to_page() {
    QWidget* page = pages->currentWidget();
    QLayout* page_layout = page ? page->layout() : nullptr;
    if (!page_layout) return;
    // The dialog keeps the size it had for the progress page; its explicit minimum size keeps
    // the layout from asking for more, so rows and the error list would be squeezed.
    page_layout->activate();
    // Labels with word wrap need more height the narrower they are, so the height is asked for at
    // the current width where the layout supports that, and taken from the size hint otherwise.
    int needed = page_layout->hasHeightForWidth() ? page_layout->totalHeightForWidth(width())
                                                  : page_layout->totalSizeHint().height();
    // The minimum height is a lower bound, but the screen limit applied after it has the last
    // word: a page needing 900 pixels on a screen with 800 available gets 800.
    needed = std::max(needed, page_layout->totalMinimumSize().height());
    if (const QScreen* shown_on = screen()) needed = std::min(needed, shown_on->availableGeometry().height());
    // The dialog only grows and keeps its width; a page that needs less leaves the height as it
    // is.
    if (needed > height()) resize(width(), needed);
}

// Does nothing if the summary named no folder or if the folder has since disappeared.
void ExportProgressDialog::on_open_folder_clicked() {
    if (output_dir_.isEmpty() || !QFileInfo(output_dir_).isDir()) return;
    // An empty folder_opener ends the method quietly. Only an opener that ran and returned false
    // leads to the log entry and the message with the path.
    if (!folder_opener || folder_opener(output_dir_)) return;
    // No file manager answered (none installed, say): at least tell where the files are.
    log().warning("Could not open the export folder {}", output_dir_.toStdString());
    show_warning(this, QStringLiteral("Open Folder Failed"),
                 QStringLiteral("Could not open the export folder in the file manager. The exported files are in:\n%1")
                     .arg(QDir::toNativeSeparators(output_dir_)));
}

}  // namespace framory
