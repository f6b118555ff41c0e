// Drives the real window through a migration as a user would and saves
// pictures of it: the settings page before the start, the log page during
// the run and the result page at its end, whose object table shows the one
// procedure that cannot be compiled again.
//
// vellup_screenshots <Firebird base folder> <work folder under /tmp> <output folder> [<extra copy of the settings
// shot> [<extra copy of the result shot>]]
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "guitest.h"
#include "support/ufirebirdenv.h"

namespace fs = std::filesystem;
using namespace vellup;
using namespace vellup::test;

namespace {

int Fail(const char* message) {
    std::fprintf(stderr, "vellup_screenshots: %s\n", message);
    return 1;
}

bool Save(QWidget& window, const QString& path) {
    QCoreApplication::processEvents();
    const bool saved = window.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "salvo" : "FALHOU", path.toLocal8Bit().constData());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellup"));
    if (argc < 4) return Fail("uso: <pasta base Firebird> <pasta de trabalho> <pasta de saída> [<cópia>]");
    const fs::path environment = argv[1];
    const fs::path work = argv[2];
    const QString out = QString::fromLocal8Bit(argv[3]);

    // A base folder of its own, so migra.log lands there; "FB" leads to the installations.
    fs::remove_all(work);
    fs::create_directories(work / "Dados");
    fs::create_directory_symlink(environment / "FB", work / "FB");
    const std::string source = (work / "Dados" / "LOJA.FDB").string();
    try {
        CreateLegacyDatabase(source, "WIN1252",
                             {"tables.sql", "udf.sql", "objects.sql", "incompatible.sql", "data.sql"});
        AddLegacyBulkData(source, 80);  // a backup long enough to watch
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    QDir().mkpath(out);

    auto script = std::make_shared<TDialogScript>();
    auto window = MakeWindow(script, QString::fromStdString(work.string()));
    window->resize(920, 720);
    QTest::keyClicks(Control<QLineEdit>(*window, "edSource"), QString::fromStdString(source));
    QTest::mouseClick(Control<QCheckBox>(*window, "chkDialect"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(*window, "edSysdbaPwd"), QStringLiteral("masterkey"));
    QTest::keyClicks(Control<QLineEdit>(*window, "edOwnerPwd"), QStringLiteral("masterkey"));
    bool saved = Save(*window, out + QStringLiteral("/1-configuracoes.png"));
    if (argc > 4) saved &= Save(*window, QString::fromLocal8Bit(argv[4]));

    QTest::mouseClick(Control<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    if (!window->IsRunning()) return Fail(script->Describe().c_str());
    static const QRegularExpression progress(QStringLiteral(R"(  \(\d+/\d+\)  -  )"));
    WaitUntil([&] { return progress.match(Control<QLabel>(*window, "lblStatus")->text()).hasMatch(); }, 60000);
    QTest::qWait(1500);
    saved &= Save(*window, out + QStringLiteral("/2-log-durante.png"));

    if (!WaitUntil([&] { return !window->IsRunning(); }, 15 * 60 * 1000)) return Fail("a migração não terminou");
    // The failed row stays unselected, so its red shows.
    Control<QTableView>(*window, "tvObjects")->clearSelection();
    saved &= Save(*window, out + QStringLiteral("/3-resultado.png"));
    if (argc > 5) saved &= Save(*window, QString::fromLocal8Bit(argv[5]));
    std::printf("%s", script->Describe().c_str());
    return saved ? 0 : 1;
}
