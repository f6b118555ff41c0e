// vellup-cli as a process, up to the start of a run: help, bad command lines
// and every start check, each refused with exit code 2 before anything is
// written.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

// Each test starts vellup-cli as a child process through test::RunCli and judges it by its exit
// code, standard output and standard error. Help and version must succeed on standard output; a
// refusal must exit with 2, explain itself on standard error and leave standard output empty. The
// parameterized suite turns each table row into one run over files the fixture has just prepared,
// with placeholders in the row replaced by that run's real paths. The last test builds its own
// folders, because its refusal depends on a folder's write access.
TEST(VellupCliTest, HelpAndVersionExitWithZero) {
    test::TCliRun run = test::RunCli({"--help"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Out.starts_with("Uso: vellup-cli")) << run.Out;
    EXPECT_NE(run.Out.find("--upgrade-dialect, --no-upgrade-dialect  [upgrade_dialect]"), std::string::npos);

    run = test::RunCli({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_TRUE(run.Out.starts_with("Vellup ")) << run.Out;
}

TEST(VellupCliTest, ABadCommandLinePointsToTheHelp) {
    const test::TCliRun run = test::RunCli({"--sysdba-password", "segredo", "a.fdb"});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("Senhas não são aceitas na linha de comando"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Use vellup-cli --help"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
}

struct TCheckCase {
    // Ends up as the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    TStringList Args;  // <src>, <out> and <base> stand for the test's paths
    // Expanded like Args, then searched for inside standard error, so it may be just a part of the
    // text: the FlagOfTheFileIsNoFlag row gives only the tail of its message.
    const char* Message;
    // Checked both ways: a row that leaves it false also requires that "Banco de origem:" is
    // absent.
    bool NamesSource = false;
};

class VellupCliStartCheckTest : public ::testing::TestWithParam<TCheckCase> {
protected:
    VellupCliStartCheckTest() {
        test::WriteFileBytes(Source, "a file, not yet looked into");
        test::WriteFileBytes(Output, "an older output");
        std::filesystem::create_directory(Work.File("filial"));
        test::WriteFileBytes(Other, "another file of the same name");
        test::WriteFileBytes(Base.File("banana.ini"), "[param]\r\nupgrade_dialect=true\r\nrecompile=banana\r\n");
        test::WriteFileBytes(Base.File("sim.ini"), "[param]\r\nupgrade_dbs=sim\r\n");
        // Beside outputs of their own: a file of the user's and a link to the older output.
        test::WriteFileBytes(Base.File("novo_pendentes.sql"), "-- notas do administrador\r\n");
        std::filesystem::create_symlink(Output, Base.File("elo_pendentes.sql"));
        test::WriteFileBytes(Base.File("conf_databases.conf"), "# meu rascunho\r\n");
        test::WriteFileBytes(Base.File("alvo.ini"), "; destino\r\n[param]\r\nversion_out = 4.0\r\n");
        test::WriteFileBytes(Base.File("pagina.ini"), "[param]\r\nisql_page_length=dez\r\n");
    }
    std::string Expand(const std::string& text) const {
        std::string result = text;
        for (const auto& [word, path] : {std::pair<std::string, std::string>{"<src>", Source},
                                         {"<out>", Output},
                                         {"<base>", Base.Path()},
                                         {"<other>", Other}}) {
            for (std::size_t at = result.find(word); at != std::string::npos; at = result.find(word)) {
                result.replace(at, word.size(), path);
            }
        }
        return result;
    }

    test::TTempBase Base{""};
    // Must stay above Source, Output and Other: members are initialized in declaration order, and
    // those three call Work.File.
    test::TTempDir Work;
    // Differs from Other in letter case too, so OutputDirNameClash expects legado and LEGADO to
    // count as the same output name.
    const std::string Source = Work.File("legado.fdb");
    // The name the program proposes for Source.
    const std::string Output = Work.File("legado_fb5.fdb");
    // A source in another folder whose output would have the same name.
    const std::string Other = Work.File("filial/LEGADO.fdb");
};

TEST_P(VellupCliStartCheckTest, RefusesWithTheWindowsMessageAndTouchesNothing) {
    // Comes before the row's arguments, so a row can give its own --base later; NoBaseFolder
    // expects that later one to count.
    TStringList args{"--base", Base.Path()};
    for (const std::string& arg : GetParam().Args) args.push_back(Expand(arg));
    const test::TCliRun run = test::RunCli(args);
    EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
    EXPECT_NE(run.Err.find(Expand(GetParam().Message)), std::string::npos) << run.Err;
    // Only a check about the source names it.
    EXPECT_EQ(run.Err.find("Banco de origem:") != std::string::npos, GetParam().NamesSource) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    EXPECT_FALSE(FileExists(Base.File("migra.log")));
    // Holds for the rows with --overwrite as well: leave to replace the output must not be used
    // before all checks have passed.
    EXPECT_EQ(test::ReadFileBytes(Output), "an older output");
}

// In the order the checks run: where several fail, the first one speaks.
INSTANTIATE_TEST_SUITE_P(
    InOrder, VellupCliStartCheckTest,
    ::testing::Values(
        TCheckCase{"NothingToDo",
                   {"--no-upgrade-dbs", "--no-recompile", "--version-out", "4.0", "/nao/existe.fdb"},
                   "Nada a fazer: \"Backup e restauração\" e \"Recompilar\" estão desmarcados."},
        TCheckCase{"TargetNot5",
                   {"--version-out", "4.0", "--base", "/nao/existe", "<src>"},
                   "version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"4.0\""},
        TCheckCase{
            "NoBaseFolder", {"--base", "/nao/existe", "/nao/existe.fdb"}, "Pasta base não encontrada: /nao/existe"},
        TCheckCase{"NoSource",
                   {"--output", "<src>", "/nao/existe.fdb"},
                   "Selecione primeiro um arquivo de banco existente.\nBanco de origem: /nao/existe.fdb",
                   true},
        TCheckCase{"OutputIsTheSource",
                   {"--output", "<src>", "<src>"},
                   "O arquivo de saída deve ser diferente do arquivo de origem.\nBanco de origem: <src>",
                   true},
        TCheckCase{"OutputUnderAFile",
                   {"--output", "<src>/novos/legado_fb5.fdb", "<src>"},
                   "A pasta do arquivo de saída não pode ser criada: <src> é um arquivo, não uma pasta."},
        TCheckCase{"OutputExists",
                   {"--no-recompile", "<src>"},
                   "O arquivo de saída já existe: <out>. Use --overwrite para substituí-lo."},
        TCheckCase{"NoRecompileUnconfirmed",
                   {"--overwrite", "--no-recompile", "<src>"},
                   "ATENÇÃO: os objetos NÃO serão recompilados. Migrar SEM RECOMPILAR é perigoso! Use "
                   "--yes-no-recompile para continuar assim."},
        // What the run writes beside the output replaces only an earlier file of its own.
        TCheckCase{"ForeignPendingScript",
                   {"--output", "<base>/novo.fdb", "<src>"},
                   "O arquivo <base>/novo_pendentes.sql já existe e não foi gravado pelo Vellup para este banco. Use "
                   "--overwrite para substituí-lo."},
        TCheckCase{"LinkAsPendingScript",
                   {"--output", "<base>/elo.fdb", "<src>"},
                   "O arquivo <base>/elo_pendentes.sql já existe e não foi gravado pelo Vellup para este banco."},
        TCheckCase{"ForeignEntryFile",
                   {"--output", "<base>/conf.fdb", "<src>"},
                   "O arquivo <base>/conf_databases.conf já existe e não foi gravado pelo Vellup para este banco."},
        TCheckCase{"NoSourceGiven", {}, "Informe o banco de origem"},
        TCheckCase{"OutputDirNameClash",
                   {"--jobs", "2", "--output-dir", "<base>/saida", "<src>", "<other>"},
                   "Dois bancos de origem dariam o mesmo banco de saída LEGADO_fb5.fdb em <base>/saida: <src> e "
                   "<other>"},
        TCheckCase{"BadConfiguration",
                   {"--config", "<base>/nada.ini", "<src>"},
                   "vellup-cli: Arquivo de configuração não encontrado: <base>/nada.ini\n"},
        TCheckCase{"ConfigurationIsAFolder",
                   {"--config", "<base>", "<src>"},
                   "vellup-cli: O arquivo de configuração <base> é uma pasta, não um arquivo.\n"},
        // A refusal caused by a value of the file names the key, the text and the file.
        TCheckCase{"FlagOfTheFileIsNoFlag",
                   {"--config", "<base>/banana.ini", "--overwrite", "<src>"},
                   "recompile deve ser true ou false (ou 1/0, yes/no, on/off), encontrado \"banana\" "
                   "(<base>/banana.ini, linha 3: recompile=banana)"},
        // Read as false, it would turn the migration into a change of the source in place.
        TCheckCase{"UpgradeFlagOfTheFileIsNoFlag",
                   {"--config", "<base>/sim.ini", "--output", "<out>", "<src>"},
                   "upgrade_dbs deve ser true ou false (ou 1/0, yes/no, on/off), encontrado \"sim\" "
                   "(<base>/sim.ini, linha 2: upgrade_dbs=sim)"},
        TCheckCase{"TargetOfTheFileNot5",
                   {"--config", "<base>/alvo.ini", "<src>"},
                   "version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"4.0\" "
                   "(<base>/alvo.ini, linha 3: version_out=4.0)"},
        TCheckCase{"PageLengthOfTheFile",
                   {"--config", "<base>/pagina.ini", "<src>"},
                   "isql_page_length deve ser um número (<base>/pagina.ini, linha 2: isql_page_length=dez)"},
        TCheckCase{"PageLengthOption",
                   {"--isql-page-length", "dez", "<src>"},
                   "isql_page_length deve ser um número (opção --isql-page-length \"dez\")"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

// gbak records the source's path in the backup with one byte of length: a
// longer path is refused before the backup, not after it.
TEST(VellupCliSourcePathTest, ASourcePathLongerThanGbakRecordsIsRefusedAtTheStart) {
    test::TTempBase base{""};
    test::TTempDir work;
    const auto sourceOf = [&work](std::size_t bytes) {
        std::string folder = work.File(std::string(120, 'p'));
        const std::string name = "/Origem Ação.fdb";
        folder += "/" + std::string(bytes - folder.size() - 1 - name.size(), 'q');
        std::filesystem::create_directories(folder);
        const std::string source = folder + name;
        test::WriteFileBytes(source, "a file, not yet looked into");
        EXPECT_EQ(source.size(), bytes);
        return source;
    };
    const std::pair<std::size_t, TStringList> cases[] = {{256, {}}, {300, {}}, {256, {"--check"}}};
    for (const auto& [bytes, options] : cases) {
        const std::string source = sourceOf(bytes);
        TStringList args{"--base", base.Path()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(source);
        const test::TCliRun run = test::RunCli(args);
        EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
        EXPECT_NE(run.Err.find("O caminho do banco de origem tem " + std::to_string(bytes) +
                               " bytes; o gbak grava no backup um caminho de no máximo 255 bytes"),
                  std::string::npos)
            << run.Err;
        EXPECT_NE(run.Err.find("Banco de origem: " + source), std::string::npos) << run.Err;
    }
    // Within the limit the check lets it by; a recompilation in place makes no backup.
    for (const TStringList& options : {TStringList{}, TStringList{"--no-upgrade-dbs"}}) {
        TStringList args{"--base", base.Path()};
        args.insert(args.end(), options.begin(), options.end());
        const std::string source = options.empty() ? sourceOf(255) : sourceOf(400);
        args.push_back(source);
        const test::TCliRun run = test::RunCli(args);
        EXPECT_EQ(run.Err.find("O caminho do banco de origem tem"), std::string::npos) << run.Err;
    }
}

// An output folder that takes no new file is refused at the start, before
// gbak would fail in it.
TEST(VellupCliOutputFolderTest, AReadOnlyOutputFolderIsRefusedAtTheStart) {
    test::TTempBase base{""};
    test::TTempDir work;
    const std::string source = work.File("legado.fdb");
    test::WriteFileBytes(source, "a file, not yet looked into");
    const std::string folder = work.File("saída");
    std::filesystem::create_directories(folder);
    // Made only after the folder exists, and kept in a variable so that it lasts through both
    // runs; it is destroyed before work.
    const test::TReadOnlyFolder readOnly(folder);
    // With a folder that still takes files there would be nothing to refuse, so the test is
    // skipped instead of failing.
    if (!readOnly.Problem().empty()) GTEST_SKIP() << "cannot make the folder read-only here: " << readOnly.Problem();
    // The second output lies in "nova pasta", which does not exist yet; the message must still
    // name the existing folder above it.
    for (const std::string& output : {folder + "/legado_fb5.fdb", folder + "/nova pasta/legado_fb5.fdb"}) {
        const test::TCliRun run = test::RunCli({"--base", base.Path(), "--output", output, source});
        EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
        // The text stops at the opening parenthesis, leaving the detail that follows unchecked.
        EXPECT_NE(run.Err.find("vellup-cli: A pasta do arquivo de saída não permite gravação: " + folder + " ("),
                  std::string::npos)
            << run.Err;
        EXPECT_TRUE(run.Out.empty()) << run.Out;
    }
}

}  // namespace
}  // namespace vellup
