// "What’s New": four cards on the features of the current edition, each with a small drawn
// illustration. Shown by itself once per edition (the edition seen is kept in the settings'
// whats_new_seen) and on demand from the Help menu.
#pragma once

#include <QDialog>
#include <QString>

#include <span>
#include <string>

class QPainter;
class QPushButton;
class QRect;
class QSize;

namespace framory {

struct AppConfig;

// The edition these cards announce; changes only with the cards.
inline constexpr const char* ANNOUNCEMENT_ID = "0.1.13";

struct ReleaseCard {
    const char* kind;  // "camera", "sections", "base" or "compact": the illustration drawn
    const char* title;
    const char* badge;  // empty when none
    const char* description;
    const char* instruction;
};

// The cards in the order shown.
std::span<const ReleaseCard> release_cards();

// The small drawing of one card, 72 px high, drawn at most at 0.8 of its 300-unit canvas and
// centred across the widget's width.
class FeatureIllustration : public QWidget {
    Q_OBJECT
public:
    explicit FeatureIllustration(const QString& kind, QWidget* parent = nullptr);
    const QString& kind() const { return kind_; }

    // Draws kind on painter for a widget of the given width (any unknown kind draws "sections").
    static void paint_illustration(QPainter& painter, const QString& kind, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString kind_;
};

class WhatsNewDialog : public QDialog {
    Q_OBJECT
public:
    explicit WhatsNewDialog(QWidget* parent = nullptr);

    QPushButton* got_it_button = nullptr;
};

// The dialog's opening size: 780 x 720, shrunk to the available area less 40 wide and 80 high.
QSize whats_new_dialog_size(const QRect& available);

// Shows the dialog modally over parent, unless automatic is set and this edition was already
// seen. After a showing, however it was closed, records ANNOUNCEMENT_ID in whats_new_seen and
// saves the settings to config_file_path at once. Answers whether the dialog was shown.
bool show_whats_new(QWidget* parent, AppConfig& config, const std::string& config_file_path, bool automatic = false);

}  // namespace framory
