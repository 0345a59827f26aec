// A program with one Qt text field, for typing tests on a test display: it prints "ready" once the
// field has the keyboard focus, then the field's whole text (UTF-8) on a line of its own after
// each change. Qt answers the window manager's pings, as most desktop programs do.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle("text field");
    field.resize(900, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::fputs(text.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    field.show();
    field.activateWindow();
    // Without a window manager the focus comes from the activation above, once the window is
    // mapped; the test starts typing only then.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!field.isActiveWindow() || !field.hasFocus()) {
            field.activateWindow();
            return;
        }
        check.stop();
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    check.start(20);
    return QApplication::exec();
}
