// A main window of its own for a test: a private home folder, and a prompter that answers every
// box and dialog without showing it.
#pragma once

#include "app/main_window.h"
#include "models/image_model.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

namespace framory::test {

class WindowTest : public ::testing::Test {
protected:
    PrivateHome home;
    FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    MainWindow window;
    ImageModel& model = window.image_model();
};

}  // namespace framory::test
