#include <gtest/gtest.h>

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdint>
#include <memory>
#include <sstream>

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

namespace {

/// The code points of a text as "U+XXXX U+YYYY".
std::string codePointsOf(const QString& text) {
    std::ostringstream out;
    for (char32_t c : text.toUcs4()) out << (out.tellp() > 0 ? " " : "") << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
    return out.str();
}

/// Whether every character of `text` is drawn from a glyph of some installed font when laid out
/// in `font` (Qt falls back through every installed font that has the character); a character
/// none has becomes the missing-glyph box, glyph 0.
bool drawnFromInstalledFonts(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    for (const auto& run : runs)
        for (auto index : run.glyphIndexes())
            if (index == 0) return false;
    return true;
}

}  // namespace

// The views draw every symbol the models name through the theme's table, in the application's
// font (the sidebar and tiles in demi-bold): each must be a glyph that an installed font has.
TEST(ThemeGlyphsTest, EverySymbolComesFromAnInstalledFont) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // Placed beside the views, it sees the theme as they do.
    component.setData("import QtQuick\n"
                      "QtObject { property var glyphs: Theme.glyphs; property string unknown: Theme.glyph(\"no.such\") }",
                      QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/ThemeGlyphsProbe.qml")));
    std::unique_ptr<QObject> theme(component.create());
    ASSERT_TRUE(theme) << component.errorString().toStdString();
    auto glyphs = theme->property("glyphs").toMap();
    ASSERT_GT(glyphs.size(), 20);
    glyphs.insert(QStringLiteral("(a symbol the table lacks)"), theme->property("unknown"));

    for (auto weight : {QFont::Normal, QFont::DemiBold}) {
        QFont font = QGuiApplication::font();
        font.setWeight(weight);
        font.setPixelSize(17);
        for (auto it = glyphs.cbegin(); it != glyphs.cend(); ++it) {
            const QString glyph = it.value().toString();
            EXPECT_TRUE(drawnFromInstalledFonts(glyph, font))
                << it.key().toStdString() << ": " << codePointsOf(glyph) << " is in no installed font (weight "
                << weight << ")";
        }
    }
}
