// MainWindow: the widget tree (tool bar, image view or quick-start card, right-hand column,
// filmstrip strip, status bar), the Work/Final preview toggle and the window colour space.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/screen_fit.h"
#include "core/logging_config.h"
#include "hardware/hot_folder.h"
#include "models/image_model.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/content_sized_scroll_area.h"
#include "ui_widgets/histogram_widget.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"
#include "version.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace framory {
namespace {

const QString METADATA_TABLE_STYLE = QStringLiteral(
    "QTableWidget { background-color: #2a2a2a; border: none; gridline-color: #3a3a3a; font-size: 9px; }"
    "QHeaderView::section { background-color: #3a3a3a; color: white; font-size: 9px; padding: 2px;"
    " border: 1px solid #2a2a2a; height: 18px; }"
    "QTableWidget::item { padding: 1px 3px; height: 16px; }");

constexpr int TOOLBAR_ICON_SIZE = 20;
constexpr int THUMBNAIL_LAYOUT_SPACING = 2;
constexpr int IMAGE_COUNT_MIN_WIDTH = 80;
constexpr int PROGRESS_MIN_WIDTH = 200;
constexpr int PROGRESS_MAX_HEIGHT = 18;
constexpr int METADATA_MIN_ROWS = 4;

QTableWidget* make_metadata_table() {
    auto* table = new QTableWidget(0, 2);
    table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Read only: a click on a row leaves the keyboard with the image, whose letters would otherwise
    // go to the table's type-ahead search.
    table->setFocusPolicy(Qt::NoFocus);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setStyleSheet(METADATA_TABLE_STYLE);
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            METADATA_MIN_ROWS * table->verticalHeader()->defaultSectionSize() +
                            2 * table->frameWidth());
    return table;
}

}  // namespace

void MainWindow::setup_ui() {
    setWindowTitle(QStringLiteral("Framory Studio ") + QString::fromStdString(get_version()));
    setAcceptDrops(true);
    // A size remembered on a larger screen is bounded by this one, so the status bar and the tool
    // bar stay within reach.
    resize_within_screen(this, QSize(config->window_size.width, config->window_size.height));

    auto* central = new QWidget(this);
    auto* main_layout = new QVBoxLayout(central);
    setCentralWidget(central);

    // Tool bar: the actions (Add, Export, Clear) go in front of the capture strip.
    toolbar = new QToolBar(QStringLiteral("Main"), this);
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    toolbar->setIconSize(QSize(TOOLBAR_ICON_SIZE, TOOLBAR_ICON_SIZE));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(config->toolbar_area == "top" ? Qt::TopToolBarArea : Qt::BottomToolBarArea, toolbar);
    capture_bar_action = toolbar->addWidget(hot_folder_manager->get_ui_bar());
    // The capture strip's switches and buttons are worked with the mouse: a click on one leaves
    // the keyboard with the image, whose keys (Space, S, the preset digits) would otherwise click
    // the control again or go nowhere. The batch-name field keeps its focus.
    for (QAbstractButton* button : hot_folder_manager->get_ui_bar()->findChildren<QAbstractButton*>()) {
        button->setFocusPolicy(Qt::NoFocus);
    }

    tethering_status_indicator = hot_folder_manager->tethering_status_indicator;
    tethering_connect_button = hot_folder_manager->tethering_connect_button;
    tethering_shutter_button = hot_folder_manager->tethering_shutter_button;
    tethering_batch_name = hot_folder_manager->tethering_batch_name;
    follow_checkbox = hot_folder_manager->follow_checkbox;

    // Central area: the image view or, while no image is loaded, the quick-start card.
    view_stack = new QWidget;
    auto* stack_layout = new QVBoxLayout(view_stack);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    image_view = new ImageViewWithCrop(view_stack);
    quickstart_view = new QuickstartWidget(view_stack);
    stack_layout->addWidget(image_view);
    stack_layout->addWidget(quickstart_view);
    image_view->hide();

    // Right-hand column.
    auto* right_column = new QWidget;
    auto* right_layout = new QVBoxLayout(right_column);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(4);

    histogram = new HistogramWidget;
    histogram_section = new CollapsibleSection(QStringLiteral("Histogram"), histogram, config->histogram_expanded);
    connect(histogram_section, &CollapsibleSection::toggled, this, &MainWindow::_on_histogram_toggled);
    right_layout->addWidget(histogram_section);

    operations_panel = new ImageOperationsPanel(config);
    operations_scroll = new ContentSizedScrollArea(operations_panel);
    {
        const QSignalBlocker blocker(operations_panel);
        operations_panel->set_sensitivity_value(auto_crop_sensitivity);
        operations_panel->set_shrink_value(auto_crop_shrink_percent);
    }
    operations_panel->setEnabled(false);
    right_layout->addWidget(operations_scroll);

    metadata_table = make_metadata_table();
    metadata_section = new CollapsibleSection(QStringLiteral("No image selected"), metadata_table,
                                              config->metadata_expanded, /*expanding=*/true);
    connect(metadata_section, &CollapsibleSection::toggled, this, &MainWindow::_on_metadata_toggled);
    right_layout->addWidget(metadata_section, 1);

    main_splitter = new QSplitter(Qt::Horizontal);
    main_splitter->addWidget(view_stack);
    main_splitter->addWidget(right_column);
    main_splitter->setCollapsible(0, false);
    main_splitter->setCollapsible(1, false);
    main_splitter->setSizes({10000, 1});
    main_layout->addWidget(main_splitter, 1);

    // Filmstrip.
    thumbnail_widget = new QWidget;
    thumbnail_layout = new QHBoxLayout(thumbnail_widget);
    thumbnail_layout->setSpacing(THUMBNAIL_LAYOUT_SPACING);
    thumbnail_layout->setContentsMargins(2, 2, 2, 2);
    thumbnail_layout->setAlignment(Qt::AlignLeft);
    thumbnail_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    thumbnail_scroll = new QScrollArea;
    thumbnail_scroll->setWidget(thumbnail_widget);
    thumbnail_scroll->setWidgetResizable(true);
    thumbnail_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    thumbnail_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnail_scroll->setFocusPolicy(Qt::NoFocus);
    thumbnail_scroll->setFixedHeight(config->thumbnail_size.height + FILMSTRIP_EXTRA_HEIGHT);
    main_layout->addWidget(thumbnail_scroll);

    // Status bar.
    status_bar = statusBar();
    image_count_label = new QLabel(QStringLiteral("Images: 0"));
    image_count_label->setMinimumWidth(IMAGE_COUNT_MIN_WIDTH);
    status_bar->addWidget(image_count_label);
    status_label = new StatusMessageLabel(QStringLiteral("Ready"));
    status_bar->addWidget(status_label, 1);
    connect(status_label, &StatusMessageLabel::activated, this, &MainWindow::show_operation_log);
    status_progress = new QProgressBar;
    status_progress->setMinimumWidth(PROGRESS_MIN_WIDTH);
    status_progress->setMaximumHeight(PROGRESS_MAX_HEIGHT);
    status_progress->setFormat(QStringLiteral("%v / %m"));
    status_progress->setTextVisible(true);
    status_progress->hide();
    status_bar->addPermanentWidget(status_progress);
}

void MainWindow::toggle_preview_mode() { image_model_->toggle_preview_mode(); }

void MainWindow::_set_macos_srgb_colorspace() {
#ifdef Q_OS_MACOS
    // This build has no bridge to AppKit's shared application object.
    main_window_log().debug("AppKit not reachable; keeping the default window color space");
#endif
}

}  // namespace framory
