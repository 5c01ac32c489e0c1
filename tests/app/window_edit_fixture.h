// A window in a private home folder with a scripted prompter, and the helpers the tests of its
// edit handlers share: loading images, selecting them, reading and writing their states.
#pragma once

#include "app/main_window.h"
#include "models/image_model.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace framory::test {

class WindowEditTest : public ::testing::Test {
protected:
    PrivateHome home;
    FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    MainWindow window;
    ImageModel& model = window.image_model();

    // Through the single intake.
    std::string add(const std::string& path) {
        window.on_image_load_with_auto_process(QString::fromStdString(path));
        return path;
    }
    std::string add_framed(const std::string& name, int width = 320, int height = 240, int seed = 1) {
        return add(write_framed_jpeg(home.file(name), width, height, seed));
    }
    void select(const std::set<std::string>& paths) { model.set_selection(paths); }
    // The images' file names without suffix, in filmstrip order: "AC" for A.jpg and C.jpg.
    std::string letters(const std::set<std::string>& selection) {
        std::string out;
        for (const std::string& path : model.in_display_order(selection))
            out += std::filesystem::path(path).stem().string();
        return out;
    }
    // The image's live state (none when it is not loaded).
    std::shared_ptr<ImageState> state(const std::string& path) { return model.state(path); }
    template <typename T>
    T read(const std::string& path, T ImageState::*field) {
        const auto lock = model.lock_states();
        return model.state(path).get()->*field;
    }
    // Writes a state directly, as a fixture.
    template <typename F>
    void edit(const std::string& path, F&& write) {
        const auto lock = model.lock_states();
        write(*model.state(path));
    }
};

}  // namespace framory::test
