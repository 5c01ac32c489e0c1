// MainWindow: the two colour references picked on the image. The grey point is a colour of the
// processed picture that white balance makes neutral; the film base is the colour of the clear
// film edge of a negative, which the conversion divides out together with the fitted red density
// slope. Here: the view's picker handlers, the vetting of film-base samples, automatic film-base
// detection and clearing, the panel's film-base readout with its clipping warnings, and the
// wiring of the pickers, automatic rotation and the view's image requests.
#include "app/main_window.h"

#include "core/constants.h"
#include "core/logging_config.h"
#include "core/pyformat.h"
#include "dialogs/wb_training_dialog.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "ui_widgets/eyedropper_tool.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "utils/bit_depth.h"
#include "utils/film_base.h"
#include "utils/grey_point_wb.h"
#include "utils/sample_counts.h"

#include <nlohmann/json.hpp>

#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>

#include <opencv2/core.hpp>

#include <algorithm>
#include <exception>

namespace framory {
namespace {

using C = ImageProcessingConstants;

// A sample darker than this share of the scan's bright end is not film base.
constexpr double FILM_BASE_MIN_BRIGHTNESS_RATIO = 0.5;
// A percentile is used instead of the maximum so that a few stray bright pixels do not set the
// level. In a scan of 1,000,000 pixels about 1,000 can lie above it.
constexpr double FILM_BASE_BRIGHT_PERCENTILE = 99.9;
// A sampled patch with a larger spread is not a flat film edge.
constexpr double FILM_BASE_MAX_SPREAD = 20.0;

// Indexed like an RgbTriple: 0 is red, 1 green, 2 blue. The clipping texts rely on this order.
const char* const CHANNEL_LETTERS[3] = {"R", "G", "B"};

QString rgb_text(int r, int g, int b) { return QStringLiteral("(R:%1, G:%2, B:%3)").arg(r).arg(g).arg(b); }
QString rgb_text(const RgbTriple& rgb) { return rgb_text(rgb[0], rgb[1], rgb[2]); }

// Empty for zero or one image, so that the sentence around it stays plain. The text starts with
// its own space: 3 gives " for 3 images", appended straight after the colour.
QString image_count_scope(std::size_t selected) {
    return selected > 1 ? QStringLiteral(" for %1 images").arg(selected) : QString();
}

QString grey_point_reset_text(int resets) {
    return QStringLiteral("Grey Point WB reset to Manual on %1 image%2").arg(resets).arg(resets == 1 ? "" : "s");
}

// The letters of the base channels at or above the clip level, in R, G, B order.
QStringList clipped_base_channels(const RgbTriple& base) {
    QStringList letters;
    for (int i = 0; i < 3; ++i) {
        if (base[i] >= C::FILM_BASE_CLIPPED_LEVEL) letters << QLatin1String(CHANNEL_LETTERS[i]);
    }
    return letters;
}

// "R 1.2%, B 0.6%": the channels whose share counts as clipped; empty when none does.
QString clip_coverage(const ClipFractions& fractions) {
    QStringList parts;
    for (int i = 0; i < 3; ++i) {
        // A channel below the warning share is left out altogether, so an empty result doubles as
        // "nothing to warn about" for the readout. A share of 0.012 that counts is multiplied by
        // 100 and shown as 1.2%.
        if (fractions[i] >= C::SCAN_CLIPPED_WARNING_FRACTION) {
            parts << QStringLiteral("%1 %2%").arg(QLatin1String(CHANNEL_LETTERS[i]),
                                                 QString::fromStdString(format_fixed(fractions[i] * 100.0, 1)));
        }
    }
    return parts.join(QStringLiteral(", "));
}

// The 99.9th percentile of each pixel's largest channel, in 8-bit terms.
double bright_end_of_scan(const ImageBuffer& scan) {
    // The picker's samples are compared with this result, so a 16-bit scan is brought down to 8
    // bits first. Without that the two numbers would be on different scales.
    const cv::Mat eight = get_bit_depth(scan) == 16 ? convert_16_to_8(scan) : scan;
    std::vector<cv::Mat> channels;
    cv::split(eight, channels);
    // Taking the largest channel of each pixel lets strongly coloured film count by its strongest
    // channel, the same way the sample is measured in _reject_film_base_sample. With a single
    // channel the loop does not run and that channel is used as it is.
    cv::Mat brightest = channels[0];
    for (std::size_t i = 1; i < channels.size(); ++i) brightest = cv::max(brightest, channels[i]);
    return count_values(brightest, cv::Rect(0, 0, brightest.cols, brightest.rows)).percentile(FILM_BASE_BRIGHT_PERCENTILE);
}

// The panel shows the grey point as the chosen white balance, without announcing the change.
void show_grey_point_chosen(ImageOperationsPanel& panel, const RgbTriple& rgb) {
    // Both blockers hold until the function returns, so checking the button sends out no signal.
    // The callers have already dealt with the model, and a signal from here could start the white
    // balance handling a second time.
    const QSignalBlocker panel_blocker(&panel);
    const QSignalBlocker button_blocker(panel.wb_eyedropper_button);
    panel.wb_eyedropper_button->setChecked(true);
    panel.custom_wb_widget->hide();
    panel.set_grey_point_rgb(rgb);
}

OrderedJson json_triple(const RgbTriple& rgb) { return OrderedJson::array({rgb[0], rgb[1], rgb[2]}); }

// Whether the image is a negative; none without a loaded image.
std::optional<bool> negative_flag(const ImageModel& model, const std::optional<std::string>& path) {
    // The answer has three values: none without a state, otherwise true or false. Callers compare
    // with false to tell a known positive from no image at all. The lock covers just the read of
    // the flag, so the flag may change once this has returned.
    const auto state = path ? model.state(*path) : nullptr;
    if (!state) return std::nullopt;
    const auto lock = model.lock_states();
    return state->negative_enabled;
}

}  // namespace

void MainWindow::warn_not_negative() {
    set_status_message(QStringLiteral("Film base applies to negatives - turn Negative on first"),
                       ActivityPriority::WARNING, true);
}

// ---------------------------------------------------------------------------------------------
// Wiring

void MainWindow::connect_picking_signals() {
    ImageOperationsPanel* panel = operations_panel;
    connect(panel, &ImageOperationsPanel::wb_grey_point_mode_requested, this,
            &MainWindow::_on_grey_point_mode_requested);
    // The panel's button and the view's own request (connected below) share one slot, so both go
    // through the same check for a negative before the picker is armed.
    connect(panel, &ImageOperationsPanel::film_base_pick_requested, this, &MainWindow::on_film_base_pick_requested);
    connect(panel, &ImageOperationsPanel::film_base_detect_requested, this, &MainWindow::on_film_base_detect);
    connect(panel, &ImageOperationsPanel::film_base_clear_requested, this, &MainWindow::on_film_base_clear);
    connect(panel, &ImageOperationsPanel::auto_rotate_requested, this, &MainWindow::on_auto_rotate_requested);

    ImageViewWithCrop* view = image_view;
    connect(view, &ImageViewWithCrop::manual_wb_requested, this, &MainWindow::apply_manual_wb);
    connect(view, &ImageViewWithCrop::eyedropper_sampled, this, &MainWindow::on_eyedropper_sampled);
    connect(view, &ImageViewWithCrop::picker_mode_changed, this, &MainWindow::on_picker_mode_changed);
    connect(view, &ImageViewWithCrop::film_base_sampled, this, &MainWindow::on_film_base_sampled);
    connect(view, &ImageViewWithCrop::film_base_picker_requested, this, &MainWindow::on_film_base_pick_requested);
    connect(view, &ImageViewWithCrop::request_original_image_data, this,
            &MainWindow::load_original_image_data_for_eyedropper);
    connect(view, &ImageViewWithCrop::request_zoom_full_res_image, this, &MainWindow::load_full_res_image_for_zoom);
}

// ---------------------------------------------------------------------------------------------
// Grey point

void MainWindow::on_eyedropper_sampled(int r, int g, int b) {
    // A refused sample returns before the model and _prev_wb_button are touched, which is what
    // lets the panel go back to the earlier choice. An accepted one goes to the model first, and
    // then the panel is brought in line with signals blocked.
    const RgbTriple rgb{r, g, b};
    if (const auto reason = grey_point_sample_rejection_reason(rgb)) {
        // The picker disarms next and the panel restores the white balance chosen before it.
        set_status_message(QStringLiteral("Sample %1 %2 - click on a neutral midtone")
                               .arg(QString::fromStdString(*reason), rgb_text(rgb)),
                           ActivityPriority::WARNING, true);
        return;
    }
    image_model_->set_grey_point_wb(rgb);
    // The disarm that follows the sample leaves the grey point selected.
    operations_panel->_prev_wb_button = nullptr;
    show_grey_point_chosen(*operations_panel, rgb);
    set_status_message(QStringLiteral("Grey point set %1").arg(rgb_text(rgb)));
}

void MainWindow::on_picker_mode_changed(PickerMode mode) {
    // The panel's buttons are told about each mode change before the preview is switched.
    operations_panel->set_picker_armed(mode);
    if (mode == PickerMode::FILM_BASE) {
        // The film base is a colour of the film before conversion, so the scan is shown while it
        // is being picked.
        image_model_->set_preview_mode(PreviewMode::SCAN);
        set_status_message(QStringLiteral("Click the clear film between the picture and the sprocket holes"));
    } else if (image_model_->global_preview_mode() == PreviewMode::SCAN) {
        image_model_->set_preview_mode(PreviewMode::WORK);
    }
}

void MainWindow::_on_grey_point_mode_requested() {
    // This is a copy of the grey point the panel remembers, so the value applied and the value in
    // the message are the same even if the panel changes during the call. Without a selection or a
    // remembered point the request is dropped silently.
    const std::optional<RgbTriple> rgb = operations_panel->_grey_point_rgb;
    if (image_model_->selected_images.empty() || !rgb) return;
    image_model_->set_grey_point_wb(*rgb);
    set_status_message(QStringLiteral("Grey point white balance applied %1").arg(rgb_text(*rgb)));
}

void MainWindow::_on_auto_grey_point() {
    if (image_model_->selected_images.empty()) {
        set_status_message(QStringLiteral("No images selected"), ActivityPriority::WARNING, true);
        return;
    }
    // Unlike a picked grey point, no set_grey_point_wb call follows here. The returned colour just
    // feeds the panel and the message, and none means that no grey point was found.
    const std::optional<RgbTriple> rgb = image_model_->auto_grey_point_wb();
    if (!rgb) {
        set_status_message(QStringLiteral("Auto grey point detection failed - no neutral pixels found"),
                           ActivityPriority::WARNING, true);
        return;
    }
    show_grey_point_chosen(*operations_panel, *rgb);
    set_status_message(QStringLiteral("Auto grey point detected %1").arg(rgb_text(*rgb)));
}

void MainWindow::_on_export_wb_data() {
    // The dialog is shown without blocking, so it has to outlive this function. It deletes itself
    // when closed, and as a child of the window it is destroyed with the window if that goes
    // first.
    auto* dialog = new WBTrainingDialog(*image_model_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::apply_manual_wb() {
    if (image_model_->selected_images.empty()) return;
    image_model_->set_wb_method(WhiteBalanceMethod::CUSTOM);
    set_status_message(QStringLiteral("Manual white balance applied"));
}

// ---------------------------------------------------------------------------------------------
// Film base: picking

std::optional<std::string> MainWindow::_film_base_reference_image() const {
    // The current image decides when there is one: if it is not loaded the answer is none, with no
    // fallback to the selection, so that a base is not judged against a different picture. Without
    // a current image the first loaded one in selection order is taken: with A unloaded and B
    // loaded, the result is B.
    if (image_model_->current_image) {
        if (image_model_->is_loaded(*image_model_->current_image)) return image_model_->current_image;
        return std::nullopt;
    }
    for (const std::string& path : image_model_->selection_in_order()) {
        if (image_model_->is_loaded(path)) return path;
    }
    return std::nullopt;
}

void MainWindow::on_film_base_pick_requested() {
    const std::optional<bool> negative = negative_flag(*image_model_, image_model_->current_image);
    // An empty optional does not equal false, so the warning appears just for an image known not
    // to be a negative. With no image the request is refused without a message by the next test.
    if (negative == false) warn_not_negative();
    if (!negative.value_or(false)) {
        // The panel's button follows the picker: a refused request leaves it unchecked.
        operations_panel->_set_film_base_armed(image_view->picker_mode() == PickerMode::FILM_BASE);
        return;
    }
    image_view->arm_picker(PickerMode::FILM_BASE);
}

void MainWindow::on_film_base_sampled(int r, int g, int b) {
    const RgbTriple base{r, g, b};
    // The picker stays armed while another image is chosen: a base only belongs on a negative.
    if (negative_flag(*image_model_, _film_base_reference_image()) == false) {
        warn_not_negative();
        return;
    }
    if (const auto reason = _reject_film_base_sample(r, g, b)) {
        set_status_message(*reason, ActivityPriority::WARNING, true, "film_base_sample_rejected",
                           OrderedJson{{"sample_rgb", json_triple(base)}});
        return;
    }
    // This must be counted before set_film_base_rgb. The count looks for images that have no base
    // yet, and once the base is stored they would no longer match.
    const int resets = _first_base_grey_point_reset_count();
    const std::size_t selected = image_model_->selected_images.size();
    // The slopes are fitted once, on the reference image, and handed over together with the base.
    // None is a valid result and does not stop the base from being set.
    const std::optional<SlopePair> slopes = _fit_film_slopes(base);
    image_model_->set_film_base_rgb(base, slopes);
    const QStringList clipped = clipped_base_channels(base);
    _refresh_film_base_readout();

    const QString message = QStringLiteral("Film base set %1%2").arg(rgb_text(base), image_count_scope(selected));
    // A plain message is enough when nothing needs attention. Otherwise the notes are joined into
    // one warning: with two resets and red clipped it ends in ". Grey Point WB reset to Manual on
    // 2 images; R is clipped; conversion may be off."
    if (clipped.isEmpty() && resets == 0) {
        set_status_message(message);
        return;
    }
    QStringList details;
    if (resets > 0) details << grey_point_reset_text(resets);
    if (!clipped.isEmpty()) {
        details << clipped.join(QStringLiteral("/")) + QStringLiteral(" is clipped; conversion may be off");
    }
    OrderedJson clipped_json = OrderedJson::array();
    for (const QString& letter : clipped) clipped_json.push_back(letter.toStdString());
    set_status_message(message + QStringLiteral(". ") + details.join(QStringLiteral("; ")) + QStringLiteral("."),
                       ActivityPriority::WARNING, true, "film_base_set",
                       OrderedJson{{"base_rgb", json_triple(base)},
                                   {"affected_images", selected},
                                   {"grey_point_resets", resets},
                                   {"clipped_channels", clipped_json}});
}

std::optional<QString> MainWindow::_reject_film_base_sample(int r, int g, int b) {
    // Read before anything can run pending events: the picker disarms right after the sample.
    const std::optional<QPoint> position = image_view->_eyedropper.last_position();
    const std::optional<double> spread = image_view->_eyedropper.last_uniformity();

    const auto reference = _film_base_reference_image();
    // In this method none means "no objection". Without a reference image there is nothing to
    // compare with, so the sample is accepted, and a missing scan or position likewise skips the
    // tests that need it.
    if (!reference) return std::nullopt;
    const auto scan = image_model_->get_image_at_stage(*reference, PipelineStage::GEOMETRIC);
    const bool have_scan = scan && !scan->empty();

    if (have_scan && position) {
        bool inside = false;
        if (const auto state = image_model_->state(*reference)) {
            // The crop is turned into scan pixels while the state lock is held, because
            // levels_region reads the state. The messages are built after the lock has been
            // released.
            const auto lock = image_model_->lock_states();
            if (state->crop_rect.enabled && state->crop_rect.width > 0) {
                const cv::Rect crop = image_model_->processor().levels_region(*state, scan->rows, scan->cols);
                // The rectangle includes its left and top edges but not its right and bottom ones.
                // A crop at x 100 with width 200 covers x 100 to 299, so a click at 300 counts as
                // outside.
                inside = crop.contains(cv::Point(position->x(), position->y()));
            }
        }
        if (inside) {
            return QStringLiteral("That's inside the crop - the film base is the clear film edge outside it.");
        }
    }
    if (have_scan) {
        // The sample's strongest channel is held against half the scan's bright end. With a bright
        // end of 240 the limit is 120: a sample of (110, 70, 50) is refused, while one whose
        // largest channel is exactly 120 passes.
        const int brightest = std::max({r, g, b});
        if (brightest < FILM_BASE_MIN_BRIGHTNESS_RATIO * bright_end_of_scan(*scan)) {
            return QStringLiteral(
                       "That doesn't look like film base %1 - too dark for this scan. Click the clear film between "
                       "the picture and the sprocket holes.")
                .arg(rgb_text(r, g, b));
        }
    }
    // A spread of exactly 20 still passes, and a sample without a measured spread skips this test.
    if (spread && *spread > FILM_BASE_MAX_SPREAD) {
        return QStringLiteral(
                   "That doesn't look like film base - the area isn't even enough (spread %1). Click a clear, flat "
                   "part of the film edge.")
            .arg(QString::fromStdString(format_fixed(*spread, 0)));
    }
    return std::nullopt;
}

int MainWindow::_first_base_grey_point_reset_count() const {
    int count = 0;
    // One lock spans the whole loop, so the count describes a single moment. Selected paths
    // without a state are skipped, and an image that already has a base does not count, whatever
    // its white balance.
    const auto lock = image_model_->lock_states();
    for (const std::string& path : image_model_->selected_images) {
        const auto state = image_model_->images().get(path);
        if (state && !state->film_base_rgb && state->wb_method == WhiteBalanceMethod::GREY_POINT) ++count;
    }
    return count;
}

std::optional<SlopePair> MainWindow::_fit_film_slopes(const RgbTriple& base, const std::optional<std::string>& path) {
    // An explicit path wins over the reference image. Callers that have already measured a
    // particular image pass it, so the slopes come from the same frame as the base.
    const auto target = path ? path : _film_base_reference_image();
    if (!target) return std::nullopt;
    const auto render = image_model_->get_image_at_stage(*target, PipelineStage::GEOMETRIC);
    const auto state = image_model_->state(*target);
    if (!render || render->empty() || !state) return std::nullopt;
    std::optional<cv::Rect> region;
    {
        // The lock is limited to working out the picture region. The render is fetched before it
        // and the fit runs after it, so neither happens while this method holds the states.
        const auto lock = image_model_->lock_states();
        region = image_model_->processor().picture_region(*state, render->rows, render->cols);
    }
    try {
        const auto slopes = fit_channel_slopes(*render, base, region);
        // An empty result is an ordinary outcome for a frame that gives no usable fit, hence the
        // debug entry. An exception is logged as a warning, yet the caller sees none in both cases
        // and carries on with the base alone.
        if (slopes) {
            main_window_log().debug("Film slopes for {}: red {:.3f}, blue {:.3f}", *target, slopes->first,
                                    slopes->second);
        } else {
            main_window_log().debug("Film slopes for {}: frame cannot support a fit", *target);
        }
        return slopes;
    } catch (const std::exception& e) {
        main_window_log().warning("Film slope fit failed for {}: {}", *target, e.what());
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Film base: detection and clearing

namespace {

// The film base found in a negative's geometric render, searching outside its picture when it
// has a crop; none when the render fails or nothing is found.
std::optional<RgbTriple> find_film_base(ImageModel& model, const std::string& path,
                                        const std::shared_ptr<ImageState>& state) {
    const auto render = model.get_image_at_stage(path, PipelineStage::GEOMETRIC);
    if (!render || render->empty()) return std::nullopt;
    std::optional<cv::Rect> region;
    {
        // The state is read under the lock just to find the search region, which is copied out.
        // Detection then works on the render and that copy without holding the lock.
        const auto lock = model.lock_states();
        region = model.processor().film_base_search_region(*state, render->rows, render->cols);
    }
    try {
        return detect_film_base(*render, region);
    } catch (const std::exception& e) {
        // A failed detection is logged here and returned as none, so the callers have a single "no
        // base" case to handle.
        main_window_log().warning("Film base detection failed for {}: {}", path, e.what());
        return std::nullopt;
    }
}

}  // namespace

bool MainWindow::_auto_detect_film_base(bool force, bool announce_refusal) {
    // Returns true once a base has been stored. The early exits (no reference, no state, not a
    // negative, or a base already present without force) are silent; announce_refusal matters just
    // for a search that found nothing.
    const auto reference = _film_base_reference_image();
    if (!reference) return false;
    const auto state = image_model_->state(*reference);
    if (!state) return false;
    bool had_slopes = false;
    bool crop_enabled = false;
    {
        const auto lock = image_model_->lock_states();
        if (!state->negative_enabled) return false;
        if (state->film_base_rgb && !force) return false;
        // These values are copied under the lock because they are needed after the render and the
        // search, when the lock is no longer held. had_slopes in particular must describe the
        // state before the new base is stored.
        had_slopes = state->film_slope_rb.has_value();
        crop_enabled = state->crop_rect.enabled && state->crop_rect.width > 0 && state->crop_rect.height > 0;
    }
    const auto base = find_film_base(*image_model_, *reference, state);
    if (!base) {
        _refresh_film_base_readout();
        if (announce_refusal) {
            // The advice depends on the crop. With one, the search already knew where the picture
            // lies, so picking by hand is what remains. Without one, cropping first gives the next
            // attempt a region to search.
            const QString text =
                crop_enabled
                    ? QStringLiteral(
                          "No film edge found in this scan - use Choose to set the film base by hand for a truer "
                          "conversion")
                    : QStringLiteral(
                          "No film edge found - crop to the picture first, then Detect, so it knows which part of "
                          "the scan is film edge");
            set_status_message(text, ActivityPriority::WARNING, true, "film_base_detection_failed",
                               OrderedJson{{"crop_enabled", crop_enabled}});
        }
        return false;
    }
    // Counted before the base is stored, since images that already have a base drop out of the
    // count.
    const int resets = _first_base_grey_point_reset_count();
    const std::size_t selected = image_model_->selected_images.size();
    // The measured path is passed explicitly, so the fit stays on the frame the base came from
    // even if the current image has changed since.
    const std::optional<SlopePair> slopes = _fit_film_slopes(*base, *reference);
    // True when this frame gave no slopes but the image had some before. The status text then says
    // that the earlier fit stays in use.
    const bool kept_previous_fit = !slopes && had_slopes;
    image_model_->set_film_base_rgb(*base, slopes);
    _refresh_film_base_readout();

    const QString message = QStringLiteral("Film base detected %1%2").arg(rgb_text(*base), image_count_scope(selected));
    // One message is sent for each detection, and the resets come first: if grey points were reset
    // and the earlier fit was kept as well, just the resets are reported.
    if (resets > 0) {
        set_status_message(message + QStringLiteral(". ") + grey_point_reset_text(resets) + QStringLiteral("."),
                           ActivityPriority::WARNING, true, "film_base_detected",
                           OrderedJson{{"base_rgb", json_triple(*base)},
                                       {"affected_images", selected},
                                       {"grey_point_resets", resets}});
    } else if (kept_previous_fit) {
        set_status_message(message + QStringLiteral(
                                         " - kept the previous layer-response fit, this frame is too flat to "
                                         "measure one"));
    } else {
        set_status_message(message);
    }
    return true;
}

void MainWindow::on_film_base_detect() {
    const std::optional<bool> negative = negative_flag(*image_model_, _film_base_reference_image());
    if (!negative) return;
    if (!*negative) {
        warn_not_negative();
        return;
    }
    // The user asked for this, so the search is forced and may replace a base that is already set.
    _auto_detect_film_base(true);
}

bool MainWindow::_detect_film_base_for(const std::string& path) {
    // This variant serves one given path and leaves the selection, the panel and the status bar
    // alone. It writes the result into the state itself, so it also has to drop the cached
    // pictures that the model call would otherwise be left to handle.
    const auto state = image_model_->state(path);
    if (!state) return false;
    {
        const auto lock = image_model_->lock_states();
        if (!state->negative_enabled) return false;
    }
    const auto base = find_film_base(*image_model_, path, state);
    if (!base) {
        main_window_log().debug("Auto-process: no film base found in {}", path);
        return false;
    }
    const std::optional<SlopePair> slopes = _fit_film_slopes(*base, path);
    const auto lock = image_model_->lock_states();
    // Renders may have let events run: write only into the state that was measured.
    if (image_model_->images().get(path) != state) return false;
    state->film_base_rgb = *base;
    // Without a new fit the earlier slopes are kept instead of being cleared.
    if (slopes) state->film_slope_rb = slopes;
    // These pictures were made without the new base, so all of them are dropped while the lock is
    // still held. The pipeline cache is cleared from the NEGATIVE stage on, which spares the
    // results of earlier stages.
    state->working_image_cache.release();
    state->before_after_image_cache.release();
    state->display_thumbnail_cache = QImage();
    state->display_thumbnail_signature.clear();
    state->pipeline_cache.invalidate_from_stage(PipelineStage::NEGATIVE);
    return true;
}

void MainWindow::on_film_base_clear() {
    image_model_->clear_film_base();
    // The readout is refreshed after the model has been cleared, because it reads the base back
    // from the image's state.
    _refresh_film_base_readout();
    set_status_message(QStringLiteral("Film base cleared"));
}

// ---------------------------------------------------------------------------------------------
// Film-base readout

void MainWindow::_refresh_film_base_readout() {
    const auto reference = _film_base_reference_image();
    // Without a reference or a state the panel is emptied, so it does not go on showing the base
    // of an image that is no longer the reference.
    const auto state = reference ? image_model_->state(*reference) : nullptr;
    if (!state) {
        operations_panel->set_film_base(std::nullopt);
        return;
    }
    bool negative = false;
    bool crop_enabled = false;
    std::optional<RgbTriple> base;
    {
        // The fields are copied and the lock released before the scan is requested below, so the
        // request is not made with this lock held.
        const auto lock = image_model_->lock_states();
        negative = state->negative_enabled;
        crop_enabled = state->crop_rect.enabled;
        base = state->film_base_rgb;
    }

    QStringList phrases;
    QStringList details;
    // Clipping of the scan is measured just inside the crop. Sprocket holes and the clear edge are
    // far brighter than the picture and would otherwise be counted as clipped picture.
    if (negative && crop_enabled) {
        const auto scan = image_model_->get_image_at_stage(*reference, PipelineStage::GEOMETRIC);
        std::optional<cv::Rect> picture;
        if (scan && !scan->empty()) {
            const auto lock = image_model_->lock_states();
            // The crop is converted to the size of this very scan, so the region and the pixels
            // measured below match. If no region comes back, the clipping check is skipped.
            picture = ImageModel::scale_crop_to_working_image(*state, *scan);
        }
        if (picture) {
            const QString top = clip_coverage(scan_channel_clip_fractions(*scan, picture));
            const QString bottom = clip_coverage(scan_channel_dark_clip_fractions(*scan, picture));
            // Either end is enough for the warning. The short phrase is added once, while the top
            // and the bottom each get a detail of their own naming the channels and their shares.
            if (!top.isEmpty() || !bottom.isEmpty()) {
                phrases << QStringLiteral("scan channel clipped");
                const QString consequence = QStringLiteral(
                    ". That channel has lost density detail, so negative conversion can produce wrong colours.");
                if (!top.isEmpty()) details << QStringLiteral("Clipped at the top of the cropped picture: ") + top + consequence;
                if (!bottom.isEmpty()) {
                    details << QStringLiteral("Clipped at the bottom of the cropped picture: ") + bottom + consequence;
                }
                // The advice is joined with single line breaks into one detail, and the empty
                // string in the list leaves a blank line before the suggested setup.
                details << QStringList{QStringLiteral("Rescan after adjusting exposure."), QString(),
                                       QStringLiteral("Suggested capture setup:"),
                                       QStringLiteral("WB: Tungsten · Metering: Center-weighted"),
                                       QStringLiteral("Aperture Priority · +1/3–+2/3 EV")}
                               .join(QLatin1Char('\n'));
            }
        }
    }
    // This check reads just the stored base, so it works without a crop and can appear alongside
    // the scan warning.
    if (negative && base) {
        const QStringList clipped = clipped_base_channels(*base);
        if (!clipped.isEmpty()) {
            phrases << QStringLiteral("base clipped");
            details << clipped.join(QStringLiteral("/")) +
                           QStringLiteral(
                               " is at the top of the scan's range in this film base reading, so its true value is "
                               "off the end of the file and the reading under-reports it.\nRe-pick the base on a "
                               "frame exposed lower.");
        }
    }
    // The base is passed on even when the image is not a negative, but then without warnings. With
    // both problems the short text reads "scan channel clipped; base clipped", and the details are
    // separated by blank lines. With no problems both texts are empty.
    operations_panel->set_film_base(base, phrases.join(QStringLiteral("; ")), details.join(QStringLiteral("\n\n")));
}

}  // namespace framory
