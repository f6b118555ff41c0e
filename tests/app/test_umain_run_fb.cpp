// Whole runs from the window against the real Firebird tools: the live log
// and status line, the result page, stopping and closing during a run.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "guitest.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int kRunTimeoutMs = 10 * 60 * 1000;

// The base folder is a fresh folder whose "FB" leads to the test
// environment's installations, so migra.log lands in the test's own folder.
class WindowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string environment = FirebirdBaseFolder();
        ASSERT_FALSE(environment.empty());
        fs::create_directory_symlink(fs::path(environment) / "FB", fs::path(Dir.File("FB")));
        Window = MakeWindow(Script, Q(Dir.Path()));
        ASSERT_EQ(C<QLineEdit>("edBase")->text(), Q(Dir.Path()));
    }
    void TearDown() override {
        if (Window && Window->IsRunning()) {
            Script->Answers.push_back(true);
            Window->close();
        }
    }

    template <typename T>
    T* C(const char* name) {
        return Control<T>(*Window, name);
    }
    void StartRun(const std::string& source, const std::string& output = {}) {
        TypeInto(C<QLineEdit>("edSource"), Q(source));
        if (!output.empty()) TypeInto(C<QLineEdit>("edOutput"), Q(output));
        QTest::mouseClick(C<QPushButton>("btnStart"), Qt::LeftButton);
        ASSERT_TRUE(Window->IsRunning()) << Script->Describe();
    }
    // Serves the event loop until a step is under way ("title  (n/N)  -  hh:mm:ss",
    // or during the backup/restore "Backup/restauração: ... - hh:mm:ss").
    bool WaitForProgressLine() {
        static const QRegularExpression line(
            QStringLiteral(R"(^(\S.*  \(\d+/\d+\)  -  |Backup/restauração: .* - )\d\d:\d\d:\d\d$)"));
        return WaitUntil([this] { return line.match(C<QLabel>("lblStatus")->text()).hasMatch(); }, 60000);
    }
    QStringList ResultLines() { return C<QPlainTextEdit>("mmResult")->toPlainText().split(QLatin1Char('\n')); }

    // The 2.5 database with the bulk rows that make a backup last for seconds.
    static const std::string& BigSource() {
        static TTempDir folder;
        static const std::string path = [] {
            const std::string file = folder.File("GRANDE.FDB");
            CreateLegacyDatabase(file, "WIN1252", {"tables.sql", "data.sql"});
            AddLegacyBulkData(file, 300);
            return file;
        }();
        return path;
    }

    TTempDir Dir;
    TTempDir ConfigHome;
    TScopedEnv Xdg{"XDG_CONFIG_HOME", ConfigHome.Path()};
    TScopedEnv Processors{"NUMBER_OF_PROCESSORS", "2"};
    std::shared_ptr<TDialogScript> Script = std::make_shared<TDialogScript>();
    std::unique_ptr<TfrmMain> Window;
};

TEST_F(WindowRunTest, SuccessfulRunShowsTheLiveLogTheProgressAndTheResult) {
    const std::string source = Dir.File("LOJA.FDB");
    CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql"});
    StartRun(source);
    EXPECT_EQ(C<QTabWidget>("pcMain")->currentWidget(), C<QWidget>("tsLog"));
    EXPECT_FALSE(C<QWidget>("gbDatabase")->isEnabled());
    EXPECT_FALSE(C<QWidget>("tsSettings")->isEnabled());
    EXPECT_TRUE(C<QPushButton>("btnStop")->isEnabled());

    bool logWhileRunning = false;
    bool progressWhileRunning = false;
    static const QRegularExpression progress(QStringLiteral(R"(^\S.*  \(\d+/\d+\)  -  \d\d:\d\d:\d\d$)"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!Window->IsRunning()) return true;
            logWhileRunning |= C<QPlainTextEdit>("mmLog")->toPlainText().contains(QStringLiteral("Migrando Firebird"));
            progressWhileRunning |= progress.match(C<QLabel>("lblStatus")->text()).hasMatch();
            return false;
        },
        kRunTimeoutMs));
    EXPECT_TRUE(logWhileRunning);
    EXPECT_TRUE(progressWhileRunning);

    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Info"));
    EXPECT_EQ(Script->Calls[0].Text, QStringLiteral("Migração concluída com sucesso."));
    EXPECT_TRUE(C<QLabel>("lblStatus")->text().startsWith(QStringLiteral("SUCESSO - ")));
    auto* bar = C<QProgressBar>("pbProgress");
    EXPECT_GT(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(C<QTabWidget>("pcMain")->currentWidget(), C<QWidget>("tsResult"));
    EXPECT_TRUE(fs::exists(Dir.File("LOJA_fb5.fdb")));

    const QStringList lines = ResultLines();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("Banco     : LOJA_fb5.fdb"));
    EXPECT_EQ(lines[1], QStringLiteral("Resultado : SUCESSO"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Tempo de backup/restauração: ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Tempo de recompilação     : ")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Tempo de verificação      : ")));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Total                     : ")));
    EXPECT_FALSE(lines.contains(QStringLiteral("ERROS")));
    const qsizetype header = lines.indexOf(QStringLiteral("CABEÇALHO DO BANCO (gstat -h)"));
    ASSERT_GT(header, 5);
    EXPECT_EQ(lines[header - 1], QString());
    EXPECT_FALSE(lines.back().trimmed().isEmpty());
    // The closing summary reached the log page before the result.
    const QString log = C<QPlainTextEdit>("mmLog")->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("RESUMO POR BANCO:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Processo concluído com SUCESSO")));
    EXPECT_TRUE(ReadFileBytes(Dir.File("migra.log")).find("Processo concluído com SUCESSO") != std::string::npos);
    EXPECT_TRUE(C<QPushButton>("btnStart")->isEnabled());
    EXPECT_FALSE(C<QPushButton>("btnStop")->isEnabled());
}

TEST_F(WindowRunTest, DuringTheBackupTheStatusLineShowsTheStreamAndTheBarItsShare) {
    StartRun(BigSource(), Dir.File("SAIDA.FDB"));
    static const QRegularExpression stream(QStringLiteral(
        R"(^Backup/restauração: (\d+(,\d)? de ~\d+(,\d)? [MG]B|\d+(,\d)? [MG]B)(, .*)? - \d\d:\d\d:\d\d$)"));
    QStringList lines;
    int barMaximum = -1;
    int lastValue = -1;
    bool barShrank = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!Window->IsRunning()) return true;
            const QString text = C<QLabel>("lblStatus")->text();
            if (stream.match(text).hasMatch()) {
                if (lines.isEmpty() || lines.back() != text) lines.push_back(text);
                auto* bar = C<QProgressBar>("pbProgress");
                barMaximum = bar->maximum();
                barShrank |= bar->value() < lastValue;
                lastValue = bar->value();
            }
            return false;
        },
        kRunTimeoutMs));
    ASSERT_FALSE(lines.isEmpty()) << "no status line of the stream";
    EXPECT_TRUE(lines.front().contains(QStringLiteral(" de ~"))) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(barMaximum, 1000);
    EXPECT_FALSE(barShrank);
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Text, QStringLiteral("Migração concluída com sucesso."));
    EXPECT_TRUE(C<QPlainTextEdit>("mmLog")->toPlainText().contains(QRegularExpression(
        QStringLiteral(R"(INFO    SAIDA\.FDB: \d+(,\d)? [MG]B em \d\d:\d\d:\d\d \(\d+(,\d)? MB/s\))"))));
    auto* bar = C<QProgressBar>("pbProgress");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowRunTest, AnalisarReportsWhatDoesNotCompileWithoutTouchingTheOutput) {
    const std::string broken = Dir.File("INCOMPAT.FDB");
    CreateLegacyDatabase(broken, "WIN1252", {"tables.sql", "incompatible.sql"});
    const std::string output = Dir.File("INCOMPAT_fb5.fdb");
    WriteFileBytes(output, "earlier output");
    TypeInto(C<QLineEdit>("edSource"), Q(broken));
    TypeInto(C<QLineEdit>("edOutput"), Q(output));
    QTest::mouseClick(C<QPushButton>("btnCheck"), Qt::LeftButton);
    ASSERT_TRUE(Window->IsRunning()) << Script->Describe();
    EXPECT_FALSE(C<QPushButton>("btnCheck")->isEnabled());
    EXPECT_EQ(C<QTabWidget>("pcMain")->currentWidget(), C<QWidget>("tsLog"));
    ASSERT_TRUE(WaitUntil([this] { return !Window->IsRunning(); }, kRunTimeoutMs));

    // No overwrite question: the only box is the final one.
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    EXPECT_EQ(Script->Calls[0].Text, QStringLiteral("Análise concluída: 1 objeto(s) com erro. Veja a aba Resultado."));
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("ANÁLISE COM ERROS"));
    EXPECT_EQ(C<QTabWidget>("pcMain")->currentWidget(), C<QWidget>("tsResult"));
    QStringList lines = ResultLines();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("Banco     : INCOMPAT.FDB"));
    EXPECT_EQ(lines[1], QStringLiteral("Resultado : ANÁLISE COM ERROS"));
    EXPECT_EQ(lines[6], QStringLiteral("ERROS"));
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("1 objeto(s) com erro de compilação no Firebird ")))
        << lines[7].toStdString();
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("  SP SP_JANELA: "))) << lines[8].toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("RESULTADO DETALHADO")));
    EXPECT_TRUE(
        C<QPlainTextEdit>("mmLog")->toPlainText().contains(QStringLiteral("] INCOMPAT.FDB ...: ANÁLISE COM ERROS")));
    EXPECT_EQ(ReadFileBytes(output), "earlier output");

    // A clean database, in the same window, of dialect 3: its sum of
    // NUMERIC(15,2) becomes an INT128 that a 2.5 client cannot read.
    const std::string clean = Dir.File("LOJA.FDB");
    CreateLegacyDatabase(clean, "WIN1252", {"tables.sql", "objects.sql", "types.sql"}, 3);
    TypeInto(C<QLineEdit>("edSource"), Q(clean));
    QTest::mouseClick(C<QPushButton>("btnCheck"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return !Window->IsRunning(); }, kRunTimeoutMs));
    ASSERT_EQ(Script->Calls.size(), 2u) << Script->Describe();
    EXPECT_EQ(Script->Calls[1].Kind, QStringLiteral("Info"));
    EXPECT_EQ(Script->Calls[1].Text, QStringLiteral("Análise concluída: nenhum objeto com erro."));
    EXPECT_TRUE(C<QLabel>("lblStatus")->text().startsWith(QStringLiteral("ANÁLISE OK - ")));
    auto* bar = C<QProgressBar>("pbProgress");
    EXPECT_EQ(bar->value(), bar->maximum());
    lines = ResultLines();
    EXPECT_EQ(lines[1], QStringLiteral("Resultado : ANÁLISE OK"));
    EXPECT_FALSE(lines.contains(QStringLiteral("ERROS")));
    // The types that changed, those an old client cannot read first and marked.
    const qsizetype types = lines.indexOf(QStringLiteral("TIPOS ALTERADOS"));
    ASSERT_GT(types, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        lines[types + 1].contains(QStringLiteral(" colunas, parâmetros e resultados comparados com a origem: ")))
        << lines[types + 1].toStdString();
    EXPECT_TRUE(lines[types + 2].startsWith(QStringLiteral("  Tipo  Nome"))) << lines[types + 2].toStdString();
    EXPECT_TRUE(lines[types + 3].startsWith(QStringLiteral("! "))) << lines[types + 3].toStdString();
    const QRegularExpression sum(
        QStringLiteral(R"(^! VW +V_SOMA\.SOMA_PRECO +NUMERIC\(18,2\) +NUMERIC\(38,2\) \(INT128\)$)"));
    EXPECT_EQ(lines.filter(sum).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Marcas: ! clientes Firebird 2.5/3.0 não leem o novo tipo")));
    EXPECT_FALSE(fs::exists(Dir.File("LOJA_fb5.fdb")));
    EXPECT_TRUE(C<QPushButton>("btnCheck")->isEnabled());
}

TEST_F(WindowRunTest, ObjectTableShowsFailuresFirstFiltersOpensDetailsAndSavesTheReport) {
    const std::string source = Dir.File("INCOMPAT.FDB");
    CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "incompatible.sql"});
    EXPECT_FALSE(C<QPushButton>("btnSaveReport")->isEnabled());
    StartRun(source);
    ASSERT_TRUE(WaitUntil([this] { return !Window->IsRunning(); }, kRunTimeoutMs));
    ASSERT_EQ(Script->Of(QStringLiteral("Error")).size(), 1u) << Script->Describe();

    auto* table = C<QTableView>("tvObjects");
    const QAbstractItemModel* model = table->model();
    const auto cell = [model](int row, int column) { return model->index(row, column).data().toString(); };
    ASSERT_GT(model->rowCount(), 2);
    const int objects = model->rowCount();
    // The count, and where the failed object's code went.
    const QString label = C<QLabel>("lblObjects")->text();
    EXPECT_TRUE(label.startsWith(QStringLiteral("%1 objetos: %2 compilados, 1 com erro").arg(objects).arg(objects - 1)))
        << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral(" — código dos objetos não migrados: ")) &&
                label.endsWith(QStringLiteral("_pendentes.sql")))
        << label.toStdString();
    QStringList headings;
    for (int column = 0; column < model->columnCount(); ++column) {
        headings << model->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Tipo"), QStringLiteral("Objeto"), QStringLiteral("Compilou"),
                                     QStringLiteral("Marcas"), QStringLiteral("Resultado")}));
    // The failed object comes first, in red; the others follow as compiled.
    EXPECT_EQ(cell(0, 0), QStringLiteral("SP"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("SP_JANELA"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Não"));
    EXPECT_TRUE(cell(0, 4).startsWith(QStringLiteral("#ERRO#")));
    EXPECT_FALSE(cell(0, 4).contains(QLatin1Char('\n')));
    EXPECT_EQ(model->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xC0, 0x00, 0x00));
    for (int row = 1; row < objects; ++row) {
        EXPECT_EQ(cell(row, 2), QStringLiteral("Sim")) << row;
        EXPECT_FALSE(model->index(row, 1).data(Qt::ForegroundRole).isValid()) << row;
    }
    EXPECT_TRUE(C<QPlainTextEdit>("mmResult")->toPlainText().contains(QStringLiteral("RESULTADO DETALHADO")));

    // Only the failed objects, and back.
    QTest::mouseClick(C<QCheckBox>("chkOnlyErrors"), Qt::LeftButton);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("SP_JANELA"));

    // A double-click and Enter open the whole result; Enter starts no run.
    table->scrollTo(model->index(0, 1));
    const QPoint point = table->visualRect(model->index(0, 1)).center();
    ASSERT_TRUE(table->viewport()->rect().contains(point)) << table->viewport()->height();
    // QTest's double-click alone does not give the view the pressed row it opens.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(Script->Of(QStringLiteral("Text")).size(), 1u) << "double-click";
    table->setCurrentIndex(model->index(0, 0));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_FALSE(Window->IsRunning());
    const auto texts = Script->Of(QStringLiteral("Text"));
    ASSERT_EQ(texts.size(), 2u) << Script->Describe();
    for (const TDialogCall& call : texts) {
        EXPECT_EQ(call.Request.Title, QStringLiteral("SP SP_JANELA"));
        EXPECT_TRUE(call.Text.startsWith(QStringLiteral("#ERRO#")));
        EXPECT_TRUE(call.Text.contains(QLatin1Char('\n'))) << "the whole text, line breaks kept";
    }
    QTest::mouseClick(C<QCheckBox>("chkOnlyErrors"), Qt::LeftButton);
    EXPECT_EQ(model->rowCount(), objects);

    // The report: the same document as the command line's.
    const std::string report = Dir.File("relatório.json");
    Script->Picks.push_back(Q(report));
    ASSERT_TRUE(C<QPushButton>("btnSaveReport")->isEnabled());
    QTest::mouseClick(C<QPushButton>("btnSaveReport"), Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("SaveFile")).size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Of(QStringLiteral("SaveFile"))[0].Request.DefaultSuffix, QStringLiteral("json"));
    const nlohmann::json document = nlohmann::json::parse(ReadFileBytes(report));
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["program"], "vellup");
    ASSERT_EQ(document["databases"].size(), 1u);
    EXPECT_EQ(document["databases"][0]["source"], source);
    EXPECT_EQ(document["databases"][0]["status"], "ERRO");
    EXPECT_EQ(document["databases"][0]["objects"].size(), static_cast<size_t>(objects));
    EXPECT_EQ(Script->Of(QStringLiteral("Error")).size(), 1u) << Script->Describe();
}

TEST_F(WindowRunTest, StopDuringTheBackupEndsTheRunAsCancelled) {
    const std::string source = BigSource();
    StartRun(source, Dir.File("SAIDA.FDB"));
    ASSERT_TRUE(WaitForProgressLine());
    QTest::mouseClick(C<QPushButton>("btnStop"), Qt::LeftButton);
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("Parando..."));
    EXPECT_FALSE(C<QPushButton>("btnStop")->isEnabled());
    ASSERT_TRUE(WaitUntil([this] { return !Window->IsRunning(); }, kRunTimeoutMs));

    const auto errors = Script->Of(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1u) << Script->Describe();
    EXPECT_EQ(errors[0].Text, QStringLiteral("Migração: cancelado. Veja as abas Log e Resultado."));
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("CANCELADO"));
    const QStringList lines = ResultLines();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[1], QStringLiteral("Resultado : CANCELADO"));
    EXPECT_EQ(lines[6], QStringLiteral("ERROS"));
    EXPECT_TRUE(
        C<QPlainTextEdit>("mmResult")->toPlainText().contains(QStringLiteral("Processo interrompido pelo usuário")));
    EXPECT_EQ(ChildProcessCount(), 0);
}

TEST_F(WindowRunTest, ClosingDuringARunAsksThenStopsItWithoutAResult) {
    StartRun(BigSource(), Dir.File("SAIDA.FDB"));
    ASSERT_TRUE(WaitForProgressLine());

    EXPECT_FALSE(Window->close());  // No: the run goes on
    EXPECT_TRUE(Window->IsRunning());
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Text, QStringLiteral("Há uma migração em andamento. Interromper e sair?"));

    Script->Answers.push_back(true);
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->IsRunning());
    EXPECT_EQ(ChildProcessCount(), 0);
    QTest::qWait(500);  // a late end notification would show its result now
    EXPECT_EQ(Script->Calls.size(), 2u) << Script->Describe();
    EXPECT_EQ(C<QPlainTextEdit>("mmResult")->toPlainText(), QString());
    EXPECT_NE(ReadFileBytes(Dir.File("migra.log")).find("Migrando Firebird"), std::string::npos);
}

}  // namespace
}  // namespace vellup::test
