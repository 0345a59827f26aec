/*
 * Reads and writes plain text on the application's clipboard through Qt, optionally marking what
 * it writes as secret.
 */
#include "BrindleCue/Platform/Linux/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace brindlecue {

std::optional<std::string> QtClipboard::text() {
    // Qt owns this object, so it is only read here and not kept.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtClipboard::setText(const std::string& text, bool transient) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // Clipboard managers skip entries with this hint, as they would a password.
    if (transient) data->setData("x-kde-passwordManagerHint", "secret");
    // The clipboard takes ownership of `data`, so it must not be deleted here, and the hint has to
    // be set before this call.
    clipboard->setMimeData(data);
}

void QtClipboard::clear() { QGuiApplication::clipboard()->clear(); }

}  // namespace brindlecue
