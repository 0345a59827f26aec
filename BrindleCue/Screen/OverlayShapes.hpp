#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace brindlecue {

/// The colours of the audience and quiz cards.
struct Palette {
    static QColor ink() { return QColor(13, 10, 28); }
    static QColor violet() { return QColor(90, 61, 245); }
    static QColor pink() { return QColor(255, 84, 121); }
    static QColor gold() { return QColor(255, 199, 51); }
};

/// The frame of the audience and quiz cards: two soft shadows (violet, then black), a dark body
/// with a faint glow of the brand gradient, and a border stroked in the brand gradient. The
/// software scene graph has no blur, so the shadows are painted here, blurred in a small image.
/// The item covers the card plus `margin` on every side, where the shadows fall.
/// Available to the overlay views as `GlassFrame` from "BrindleCue.Overlays".
class GlassFrameItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double u READ u WRITE setU NOTIFY changed)
    Q_PROPERTY(double corner READ corner WRITE setCorner NOTIFY changed)
    Q_PROPERTY(double margin READ margin WRITE setMargin NOTIFY changed)

public:
    explicit GlassFrameItem(QQuickItem* parent = nullptr);

    double u() const { return u_; }
    void setU(double u);
    double corner() const { return corner_; }
    void setCorner(double corner);
    double margin() const { return margin_; }
    void setMargin(double margin);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QImage shadows(QSize size, QRectF card, double radius) const;

    double u_ = 1;
    double corner_ = 32;
    double margin_ = 0;
    mutable QImage shadowCache_;
    mutable QSize shadowCacheSize_;
    mutable double shadowCacheU_ = 0;
};

/// A rounded rectangle filled with a two-colour linear gradient: from the top-leading to the
/// bottom-trailing corner, or from leading to trailing when `horizontal`.
/// Available as `GradientFill` from "BrindleCue.Overlays".
class GradientFillItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor from READ from WRITE setFrom NOTIFY changed)
    Q_PROPERTY(QColor to READ to WRITE setTo NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal NOTIFY changed)

public:
    explicit GradientFillItem(QQuickItem* parent = nullptr);

    QColor from() const { return from_; }
    void setFrom(const QColor& c);
    QColor to() const { return to_; }
    void setTo(const QColor& c);
    double radius() const { return radius_; }
    void setRadius(double r);
    bool horizontal() const { return horizontal_; }
    void setHorizontal(bool h);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor from_ = Qt::white;
    QColor to_ = Qt::white;
    double radius_ = 0;
    bool horizontal_ = false;
};

/// One line of text filled with a gradient from the top-leading to the bottom-trailing corner,
/// with extra space between letters. Its implicit size is the text's.
/// Available as `GradientLabel` from "BrindleCue.Overlays".
class GradientLabelItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(double pixelSize READ pixelSize WRITE setPixelSize NOTIFY changed)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY changed)
    Q_PROPERTY(QString family READ family WRITE setFamily NOTIFY changed)
    Q_PROPERTY(double letterSpacing READ letterSpacing WRITE setLetterSpacing NOTIFY changed)
    Q_PROPERTY(QColor from READ from WRITE setFrom NOTIFY changed)
    Q_PROPERTY(QColor to READ to WRITE setTo NOTIFY changed)

public:
    explicit GradientLabelItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    double pixelSize() const { return font_.pixelSize(); }
    void setPixelSize(double size);
    int weight() const { return font_.weight(); }
    void setWeight(int weight);
    QString family() const { return font_.family(); }
    void setFamily(const QString& family);
    double letterSpacing() const { return font_.letterSpacing(); }
    void setLetterSpacing(double spacing);
    QColor from() const { return from_; }
    void setFrom(const QColor& c);
    QColor to() const { return to_; }
    void setTo(const QColor& c);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    void relayout();

    QString text_;
    QFont font_;
    QColor from_ = Qt::white;
    QColor to_ = Qt::white;
};

/// One line of text whose digits all take the width of the widest digit, so numbers keep still
/// as they change (fonts such as Comfortaa have digits of different widths, and Qt offers no
/// switch for tabular figures). Its baseline lines up like a Text's.
/// Available as `EvenDigitsText` from "BrindleCue.Overlays".
class EvenDigitsTextItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(double pixelSize READ pixelSize WRITE setPixelSize NOTIFY changed)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY changed)
    Q_PROPERTY(QString family READ family WRITE setFamily NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

public:
    explicit EvenDigitsTextItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    double pixelSize() const { return font_.pixelSize(); }
    void setPixelSize(double size);
    int weight() const { return font_.weight(); }
    void setWeight(int weight);
    QString family() const { return font_.family(); }
    void setFamily(const QString& family);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

    /// The width of `text` in `font` with every digit as wide as the widest one.
    static double evenWidth(const QString& text, const QFont& font);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    void relayout();

    QString text_;
    QFont font_;
    QColor color_ = Qt::white;
};

/// The few symbols the overlay cards show, drawn as shapes: "wifi.exclamationmark",
/// "bubble.left.and.bubble.right.fill" and "chart.bar.fill". Sized like a glyph of `pixelSize`;
/// filled with `color`, or with the gradient `from` → `to` when `gradient` is set.
/// Available as `OverlaySymbol` from "BrindleCue.Overlays".
class OverlaySymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(double pixelSize READ pixelSize WRITE setPixelSize NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool gradient READ gradient WRITE setGradient NOTIFY changed)
    Q_PROPERTY(QColor from READ from WRITE setFrom NOTIFY changed)
    Q_PROPERTY(QColor to READ to WRITE setTo NOTIFY changed)

public:
    explicit OverlaySymbolItem(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    double pixelSize() const { return pixelSize_; }
    void setPixelSize(double size);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    bool gradient() const { return gradient_; }
    void setGradient(bool g);
    QColor from() const { return from_; }
    void setFrom(const QColor& c);
    QColor to() const { return to_; }
    void setTo(const QColor& c);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    void relayout();

    QString name_;
    double pixelSize_ = 20;
    QColor color_ = Qt::white;
    bool gradient_ = false;
    QColor from_ = Qt::white;
    QColor to_ = Qt::white;
};

/// The soft drop shadow of a wrapped text (the software scene graph has no blur): the text laid
/// out as a Text item with `wrapMode: Text.Wrap` lays it out at `textWidth`, at most
/// `maximumLineCount` lines, filled with `color`, blurred by `radius` (about two standard
/// deviations) and moved down by `offsetY`. The item covers the text plus `margin` on every side,
/// where the shadow falls: place it at (−margin, −margin) of the text, beneath it.
/// Available as `TextShadow` from "BrindleCue.Overlays".
class TextShadowItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(double textWidth READ textWidth WRITE setTextWidth NOTIFY changed)
    Q_PROPERTY(int maximumLineCount READ maximumLineCount WRITE setMaximumLineCount NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(double offsetY READ offsetY WRITE setOffsetY NOTIFY changed)
    Q_PROPERTY(double margin READ margin WRITE setMargin NOTIFY changed)

public:
    explicit TextShadowItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    double textWidth() const { return textWidth_; }
    void setTextWidth(double width);
    int maximumLineCount() const { return maximumLineCount_; }
    void setMaximumLineCount(int count);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    double radius() const { return radius_; }
    void setRadius(double radius);
    double offsetY() const { return offsetY_; }
    void setOffsetY(double offset);
    double margin() const { return margin_; }
    void setMargin(double margin);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    void changedLook();

    QString text_;
    QFont font_;
    double textWidth_ = 0;
    int maximumLineCount_ = 1;
    QColor color_ = QColor(0, 0, 0, 89);
    double radius_ = 0;
    double offsetY_ = 0;
    double margin_ = 0;
    QImage cache_;
};

/// A box blur of `image` (premultiplied ARGB) with the given radius in pixels, three passes each
/// way, which comes close to a Gaussian of standard deviation about radius × 1.4 ÷ 2.
QImage boxBlurred(const QImage& image, int radius);

/// Registers the drawing items above with QML (once).
void registerOverlayShapes();

}  // namespace brindlecue
