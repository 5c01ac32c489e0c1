/*
 * Lists a session's recorded events and offers them as clipboard text or as input for a diagnostic
 * report. The constructor takes its own copy of the events, fills the list from the last entry to
 * the first and wires the buttons. Copying formats the stored events again instead of reading the
 * list, so its order and time format differ from the screen. The report itself is not made here:
 * the button only emits a signal carrying the four privacy choices.
 */
#include "dialogs/operation_log_dialog.h"

#include "core/gui/plain_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace framory {

// NEUTRAL leaves the switch and shares the final bullet with any value outside the enumeration, so
// the function returns a glyph in every case.
QString operation_log_glyph(ActivityPriority priority) {
    switch (priority) {
        case ActivityPriority::WARNING: return QStringLiteral("\u26A0");
        case ActivityPriority::ERROR: return QStringLiteral("\u2715");
        case ActivityPriority::INFO: return QStringLiteral("\u25CF");
        case ActivityPriority::NEUTRAL: break;
    }
    return QStringLiteral("\u2022");
}

// Gives local time without a date, then the glyph and the summary, with two spaces between the
// parts.
QString operation_log_row_text(const ActivityEvent& event) {
    return event.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
           operation_log_glyph(event.priority) + QStringLiteral("  ") + QString::fromStdString(event.summary);
}

// Keeps the stored order, the reverse of the list on screen, and writes times in UTC. The lines
// are joined without a trailing line feed, and no entries give an empty string.
QString operation_log_text(const std::vector<ActivityEvent>& entries) {
    QStringList lines;
    for (const ActivityEvent& event : entries) {
        // The priority text is passed with its length, so it need not end in a null character.
        lines << QString::fromStdString(iso_utc_seconds(event.timestamp)) + QStringLiteral(" [") +
                     QString::fromUtf8(activity_priority_text(event.priority).data(),
                                       static_cast<qsizetype>(activity_priority_text(event.priority).size())) +
                     QStringLiteral("] ") + QString::fromStdString(event.summary);
    }
    return lines.join(QLatin1Char('\n'));
}

// The entries are moved into the dialog, so events recorded later do not appear in an open window.
// The dropped count serves only for the notice below.
OperationLogDialog::OperationLogDialog(std::vector<ActivityEvent> entries_in, std::size_t dropped_count,
                                       QWidget* parent)
    : QDialog(parent), entries(std::move(entries_in)) {
    setWindowTitle(QStringLiteral("Recent Operations"));
    setMinimumSize(580, 360);
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("Consequential operations and warnings from this session."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    if (dropped_count != 0) {
        auto* omitted = new QLabel(QStringLiteral("%1 earlier event(s) omitted from this view.").arg(dropped_count), this);
        omitted->setObjectName(QStringLiteral("omitted_events_label"));
        omitted->setStyleSheet(QStringLiteral("color: #d7a34b;"));
        layout->addWidget(omitted);
    }

    list_widget = new QListWidget(this);
    list_widget->setAlternatingRowColors(true);
    // Walking backwards puts the last stored event at the top. Each item is constructed with the
    // list as its parent, which already appends it, so no addItem() call follows.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto* item = new QListWidgetItem(operation_log_row_text(*it), list_widget);
        // A tool tip that looks like markup is read as such; summaries quote file names, so
        // those are escaped and show as written.
        const QString summary = QString::fromStdString(it->summary);
        item->setToolTip(plain_tooltip(summary));
    }
    // This placeholder exists only in the list widget. The entries stay empty, so copying then
    // puts an empty text on the clipboard.
    if (entries.empty()) list_widget->addItem(QStringLiteral("No consequential operations yet."));
    layout->addWidget(list_widget, 1);

    auto* privacy = new QLabel(QStringLiteral("Diagnostic report privacy"), this);
    QFont bold = privacy->font();
    bold.setBold(true);
    privacy->setFont(bold);
    layout->addWidget(privacy);

    // File names, paths and the technical log start unticked, so they enter a report only by
    // choice; the conversion settings start ticked.
    include_filenames = new QCheckBox(QStringLiteral("Include image filenames"), this);
    include_paths = new QCheckBox(QStringLiteral("Include full image paths"), this);
    include_technical_log = new QCheckBox(QStringLiteral("Include technical-log excerpt"), this);
    include_current_state = new QCheckBox(QStringLiteral("Include current conversion settings"), this);
    include_current_state->setChecked(true);
    for (QCheckBox* box : {include_filenames, include_paths, include_technical_log, include_current_state})
        layout->addWidget(box);
    connect(include_paths, &QCheckBox::toggled, this, &OperationLogDialog::on_full_paths_toggled);

    auto* buttons = new QHBoxLayout();
    copy_button = new QPushButton(QStringLiteral("Copy Recent Operations"), this);
    report_button = new QPushButton(QStringLiteral("Create Diagnostic Report\u2026"), this);
    auto* close_box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addWidget(copy_button);
    buttons->addWidget(report_button);
    buttons->addStretch(1);
    buttons->addWidget(close_box);
    layout->addLayout(buttons);

    connect(copy_button, &QPushButton::clicked, this, [this] { copy_to_clipboard(); });
    // The boxes are read at the moment of the click, and the dialog stays open, so another report
    // can be requested with different choices.
    connect(report_button, &QPushButton::clicked, this, [this] {
        emit diagnostic_report_requested(include_filenames->isChecked(), include_paths->isChecked(),
                                         include_technical_log->isChecked(), include_current_state->isChecked());
    });
    // The standard Close button has the reject role, so the button box reports it through rejected
    // and not accepted.
    connect(close_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void OperationLogDialog::copy_to_clipboard() const {
    QApplication::clipboard()->setText(operation_log_text(entries));
}

// Unticking the paths only unlocks the file-name box and does not restore its earlier state. With
// names off, ticking paths turns names on and locks them; unticking paths leaves names on, but
// editable again.
void OperationLogDialog::on_full_paths_toggled(bool checked) {
    // Full paths hold the file names, so the names cannot be left out while paths are in.
    if (checked) include_filenames->setChecked(true);
    include_filenames->setEnabled(!checked);
}

}  // namespace framory
