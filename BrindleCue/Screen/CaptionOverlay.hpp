#pragma once

#include <QFont>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"

class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// The phone's live caption in a dark panel near the bottom of the screen under the pointer, at
/// most two lines (a longer text loses its beginning). Hidden by an empty text and 6 seconds
/// after the last one. GUI thread only.
class CaptionOverlay final : public CaptionDisplay {
public:
    struct Options {
        std::function<QScreen*()> screen;
        double fadeInSeconds = 0.22;
        double fadeOutSeconds = 0.4;
    };
    static Options desktopOptions();
    static constexpr auto hideAfter = std::chrono::seconds(6);

    CaptionOverlay(MainTimers& timers, Options options);
    ~CaptionOverlay() override;

    void show(const std::string& text) override;
    void hide() override;

    QQuickWindow* window() const { return window_.get(); }
    /// The text the panel shows (already cut to two lines).
    QString shownText() const { return shown_; }
    const QFont& font() const { return font_; }

    /// The caption font for a screen of this height.
    static QFont captionFont(double screenHeight);
    /// The size of `text` wrapped at `width` (as the view wraps it) and its number of lines.
    struct Measure {
        QSizeF size;
        int lines = 0;
    };
    static Measure measure(const QString& text, const QFont& font, double width);
    /// `text` when it fits `maxLines` lines at `width`; else "…" and the longest end that fits.
    static QString headTruncated(const QString& text, const QFont& font, double width, int maxLines = 2);
    /// The panel's frame (global, y down) for a screen and the shown text.
    static QRectF panelFrame(const QRect& screen, const QFont& font, const QString& text);

private:
    void makeWindow();
    void layout();

    MainTimers& timers_;
    Options options_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* view_ = nullptr;
    QFont font_;
    QString text_;
    QString shown_;
    MainTimers::Handle hideTimer_;
};

}  // namespace brindlecue
