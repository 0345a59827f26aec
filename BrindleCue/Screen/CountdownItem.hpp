#pragma once

#include <QFont>
#include <QQuickPaintedItem>
#include <QString>

namespace brindlecue {

/// The waiting screen's countdown: bold text filled with a gradient from amber to pink, each
/// digit in a cell as wide as the widest digit, so the number keeps still as it runs down.
/// Available to the overlay views as `Countdown` from "BrindleCue.Overlays".
class CountdownItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)
    Q_PROPERTY(QString family READ family WRITE setFamily NOTIFY familyChanged)

public:
    explicit CountdownItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int pixelSize() const { return font_.pixelSize(); }
    void setPixelSize(int size);
    QString family() const { return font_.family(); }
    void setFamily(const QString& family);

    void paint(QPainter* painter) override;

    /// Registers the overlay views' C++ items with QML (once).
    static void registerTypes();

Q_SIGNALS:
    void textChanged();
    void pixelSizeChanged();
    void familyChanged();

private:
    void relayout();
    double advance(QChar c) const;

    QString text_;
    QFont font_;
    double cell_ = 0;
};

}  // namespace brindlecue
