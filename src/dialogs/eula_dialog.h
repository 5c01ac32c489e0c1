// The end-user licence agreement shown at first start: the agreement text (a small Markdown
// subset read from "docs/EULA.md"), a box to tick, Decline and Accept. Accept is enabled only
// while the box is ticked. The dialog only answers; whoever runs it stores the acceptance.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;
class QTextBrowser;

namespace framory {

class EULADialog : public QDialog {
    Q_OBJECT
public:
    // Loads the agreement at once from agreement_path (empty: the delivered "docs/EULA.md").
    // A missing or unreadable file shows an error text instead; the dialog still works.
    explicit EULADialog(QWidget* parent = nullptr, const QString& agreement_path = {});

    // True only after Accept.
    bool was_accepted() const { return accepted_; }

    // The agreement's Markdown subset (headings "#" and "##", bold, italic, "- " lists, rules,
    // paragraphs) as a whole HTML page. Everything else stays text, escaped.
    static QString _markdown_to_html(const QString& markdown);

    QTextBrowser* text_browser = nullptr;
    QCheckBox* agree_checkbox = nullptr;
    QPushButton* decline_button = nullptr;
    QPushButton* accept_button = nullptr;

private:
    void load_agreement(const QString& path);

    bool accepted_ = false;
};

}  // namespace framory
