// Renders the two windows as a user sees them during a watch, with the real component: the main
// window with its folders and the status line, and the result window of one change. Usage:
// client_screenshots <output folder>; writes main.png and results.png there.
#include "pump_hook.h"
#include "scenario.h"
#include "test_registry.h"
#include "window_driver.h"

#include <comrt/ole.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool Save(QWidget& window, const QString& path) {
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

int Render(const QString& outDir) {
    // Short paths, so that the pictures show them whole.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/wx-XXXXXX"));
    const QDir base(root.path());
    for (const char* folder : {"Documents", "Projects/src", "Projects/docs"}) {
        base.mkpath(QString::fromLatin1(folder));
    }
    client_test::MainWindow main;
    main.AddFolder(base.filePath(QStringLiteral("Documents")));
    main.AddFolder(base.filePath(QStringLiteral("Projects")));
    main.ToggleItem(1);

    client_test::ResultWindowWatch results;
    client_test::Scenario scenario;
    bool saved = false;
    scenario.RescueAfter(30000, [&] { client_test::CloseEverything(main.form()); });
    scenario
        .When([&] { return main.Watching(); },
              [&] {
                  QFile file(base.filePath(QStringLiteral("Projects/src/main.cpp")));
                  if (file.open(QIODevice::WriteOnly)) {
                      file.write("int main() { return 0; }\n");
                  }
              })
        .When([&] { return results.Open() != nullptr; },
              [&] {
                  frmResults* window = results.Open();
                  saved = Save(main.form(), QDir(outDir).filePath(QStringLiteral("main.png"))) &&
                          Save(*window, QDir(outDir).filePath(QStringLiteral("results.png")));
                  client_test::CloseWithButton(*window);
              })
        .When([&] { return main.Watching(); }, [&] { main.Click(main.cmdEndWatch()); });
    scenario.Start();
    main.Click(main.cmdStartWatch());
    return saved && scenario.Finished() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<client_test::TestRegistry> registry = client_test::TestRegistry::Open();
    QApplication app(argc, argv);
    if (!registry || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    client::InstallPumpHook();
    int result = registry->RegisterComponent() ? 0 : 1;
    if (result == 0) {
        const QString outDir = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(outDir);
        result = Render(outDir);
    }
    client::RemovePumpHook();
    CoUninitialize();
    return result;
}
