#pragma once

#include <QPainter>
#include <QQuickPaintedItem>

#include <functional>
#include <utility>

namespace brindlecue {

/// A Qt Quick item drawn by a function, for the overlays that paint their content themselves
/// (fine under the software scene graph). It follows its window's size.
class PaintedOverlayItem final : public QQuickPaintedItem {
public:
    using Paint = std::function<void(QPainter&, QSizeF)>;

    PaintedOverlayItem(Paint paint, QQuickItem* parent) : QQuickPaintedItem(parent), paint_(std::move(paint)) {
        setFillColor(Qt::transparent);
        setAntialiasing(true);
    }
    void paint(QPainter* painter) override {
        if (paint_) paint_(*painter, size());
    }

private:
    Paint paint_;
};

}  // namespace brindlecue
