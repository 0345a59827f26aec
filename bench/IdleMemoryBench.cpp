// Resident memory of the running application once it has started and gone idle, beside a bare
// Qt Quick window measured in the same run. Figures only: nothing here passes or fails.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

// Guards against a program that never starts; not a figure.
constexpr int startGuardMs = 60000;
// Time given to settle after start-up, so that the figure is the idle one.
constexpr unsigned long idleMs = 3000;

std::optional<long> residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return std::nullopt;
}

// Starts `program`, waits for `marker` on its standard error, lets it idle, reads its resident
// set and ends it by its process id.
std::optional<long> measure(const QString& program, const QByteArray& marker, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {});
    if (!process.waitForStarted(startGuardMs)) return std::nullopt;
    QByteArray seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startGuardMs);
    while (!seen.contains(marker) && std::chrono::steady_clock::now() < deadline &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        seen += process.readAllStandardError();
    }
    std::optional<long> rss;
    if (seen.contains(marker)) {
        QThread::msleep(idleMs);
        rss = residentKiB(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return rss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));

    auto bare = measure(QStringLiteral(BARE_QUICK_WINDOW), "ready", env);
    auto host = measure(QStringLiteral(BRINDLECUE_APP), "PocketSteer: listening for phones", env);
    std::printf("idle resident memory, offscreen platform, software scene graph\n");
    std::printf("  bare Qt Quick window  %s KiB\n", bare ? QByteArray::number(*bare).constData() : "not measured");
    std::printf("  BrindleCue            %s KiB\n", host ? QByteArray::number(*host).constData() : "not measured");
    if (bare && host && *bare > 0)
        std::printf("  ratio                 %s\n", QByteArray::number(double(*host) / double(*bare), 'f', 2).constData());
    return 0;
}
