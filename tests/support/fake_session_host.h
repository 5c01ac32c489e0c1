// A main window for session tests: owns a real image model, records every call the session
// restore makes (in order, with what the window held at that moment) and the boxes it asked for.
#pragma once

#include "config.h"
#include "models/image_model.h"
#include "services/session_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <vector>

namespace framory::test {

// Most overrides append a line of text to calls and then update the matching field, so a test can
// compare the whole restore sequence as plain strings while the fields show just the latest state.
// Counts and selections are read from the model at the moment of the call, which makes a
// notification sent before the model is filled visible in its text. Boxes go to a separate list,
// so their order relative to the calls is not kept, and the two queries leave no trace.
class FakeSessionHost : public SessionHost {
public:
    struct Box {
        std::string kind;  // "warning" or "error"
        std::string title;
        std::string text;
    };

    explicit FakeSessionHost(int max_dimension = 1600)
        : model(max_dimension, std::make_shared<AppConfig>()) {}

    ImageModel model;
    // Set to false to play a window without the field. The setter does not look at it, so a call
    // made anyway is still recorded.
    bool has_batch_name_field = true;

    // What the window holds.
    std::vector<int> section_cuts;
    std::string tethering_batch_name;
    std::optional<GuideCropSource> guide_crop_source;

    // Every call, in order: "set_section_cuts [3, 5]", "_rebuild_filmstrip", ...
    std::vector<std::string> calls;
    std::vector<Box> boxes;

    ImageModel& image_model() override { return model; }
    void set_section_cuts(std::vector<int> cuts) override {
        // Formatted first, because the move below leaves cuts with no dependable content.
        calls.push_back(fmt::format("set_section_cuts {}", cuts));
        section_cuts = std::move(cuts);
    }
    void _rebuild_filmstrip() override { calls.emplace_back("_rebuild_filmstrip"); }
    void update_image_count() override {
        // With three images in the model this records "update_image_count 3".
        calls.push_back(fmt::format("update_image_count {}", model.images().size()));
    }
    void on_selection_changed() override {
        calls.push_back(fmt::format("on_selection_changed {}", model.selection_in_order()));
    }
    bool has_tethering_batch_name() const override { return has_batch_name_field; }
    void set_tethering_batch_name_text(const std::string& text) override {
        calls.push_back("set_tethering_batch_name_text " + text);
        tethering_batch_name = text;
    }
    void on_tethering_batch_name_changed() override { calls.emplace_back("on_tethering_batch_name_changed"); }
    void set_guide_crop_source(std::optional<GuideCropSource> guide) override {
        // The text tells just whether a guide was given; its content is left in guide_crop_source,
        // which an empty value clears.
        calls.emplace_back(guide ? "set_guide_crop_source" : "set_guide_crop_source none");
        guide_crop_source = std::move(guide);
    }
    void _update_guide_crop_overlay() override { calls.emplace_back("_update_guide_crop_overlay"); }
    void force_thumbnail_layout_update() override { calls.emplace_back("force_thumbnail_layout_update"); }
    void show_warning(const std::string& title, const std::string& text) override {
        boxes.push_back({"warning", title, text});
    }
    void show_error(const std::string& title, const std::string& text) override {
        boxes.push_back({"error", title, text});
    }
};

}  // namespace framory::test
