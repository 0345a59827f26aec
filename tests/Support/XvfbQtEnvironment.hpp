#pragma once

// One private X server and one Qt application on it for a whole test program: tests of windows
// that X itself must place, shape, paint or click.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "Support/Xvfb.hpp"

namespace brindlecue::test {

/// Starts Xvfb, points Qt's xcb platform at it, runs `configure` (more environment, before the
/// application reads it), then makes the application of type `App`. Ends both in reverse order.
template <class App = QGuiApplication>
class XvfbQtEnvironment : public ::testing::Environment {
public:
    explicit XvfbQtEnvironment(std::function<void()> configure = {}) : configure_(std::move(configure)) {}

    void SetUp() override {
        xvfb_ = std::make_unique<Xvfb>("1280x800x24");
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (configure_) configure_();
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<App>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        xvfb_.reset();
    }

private:
    std::function<void()> configure_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<App> app_;
};

}  // namespace brindlecue::test
