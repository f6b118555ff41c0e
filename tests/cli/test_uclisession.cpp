#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/umigrator.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"
#include "uclisession.h"

namespace vellup {
namespace {

class CliSessionTest : public ::testing::Test {
protected:
    CliSessionTest() { test::WriteFileBytes(Source, "not a database, but a file"); }

    TCliOptions Options(TStringList args) {
        args.insert(args.begin(), {"--base", Base.Path()});
        return ParseCliArgs(args);
    }

    // A prompt that records its questions and answers from a list.
    TPasswordPrompt Prompt(std::vector<std::optional<std::string>> answers) {
        return [this, answers, next = std::size_t{0}](const std::string& question) mutable {
            Questions.push_back(question);
            return next < answers.size() ? answers[next++] : std::nullopt;
        };
    }

    std::string PrivateFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = Work.File(name);
        test::WriteFileBytes(path, text);
        chmod(path.c_str(), mode);
        return path;
    }

    std::string RefusalOf(const TCliOptions& options, const TPasswordPrompt& prompt = {}) {
        try {
            PrepareCliRun(options, "", prompt);
        } catch (const ECliRefused& error) {
            return error.what();
        }
        return "(accepted)";
    }

    test::TTempBase Base{""};
    test::TTempDir Work;
    const std::string Source = Work.File("legado.fdb");
    TStringList Questions;
};

TEST_F(CliSessionTest, OptionsOverrideTheBaseFoldersConfigurationFile) {
    test::WriteFileBytes(Base.File("vellup.ini"),
                         "[param]\nupgrade_dialect=true\nbkp=-g -ig\nisql_page_length=77\n[auth]\nowner_user=ADMIN\n");
    const TCliPlan plan = PrepareCliRun(Options({"--no-upgrade-dialect", "--isql-page-length", "500", Source}), "", {});
    EXPECT_FALSE(plan.Settings.UpgradeDialect);
    EXPECT_EQ(plan.Settings.IsqlPageLength, 500);
    EXPECT_EQ(plan.Settings.BkpOptions, "-g -ig");
    EXPECT_EQ(plan.Settings.OwnerUser, "ADMIN");
    EXPECT_EQ(plan.Base, Base.Path());
    EXPECT_EQ(plan.LogFile, Base.File("migra.log"));
    ASSERT_EQ(plan.Jobs.size(), 1u);
    EXPECT_EQ(plan.Jobs[0].Source, Source);
    EXPECT_EQ(plan.Jobs[0].Output, Work.File("legado_fb5.fdb"));
}

TEST_F(CliSessionTest, ANamedConfigurationFileReplacesTheBaseFoldersOne) {
    test::WriteFileBytes(Base.File("vellup.ini"), "[param]\nupgrade_dialect=true\n");
    const std::string other = Work.File("outro.ini");
    test::WriteFileBytes(other, "[param]\ndebug=true\n");
    const TCliPlan plan = PrepareCliRun(Options({"--config", other, Source}), "", {});
    EXPECT_FALSE(plan.Settings.UpgradeDialect);
    EXPECT_TRUE(plan.Settings.Debug);
}

TEST_F(CliSessionTest, TheDefaultBaseFolderIsTheProgramsFolderOrTheOneAboveWithFB) {
    TCliOptions options = ParseCliArgs({Source});
    const test::TTempDir program;
    std::filesystem::create_directory(program.File("bin"));
    std::filesystem::create_directory(program.File("FB"));
    EXPECT_EQ(PrepareCliRun(options, program.File("bin") + "/", {}).Base, program.Path());
}

TEST_F(CliSessionTest, PathsAreTakenFromTheFolderTheProgramStartedIn) {
    // The tools run in folders of their own: every path must reach them whole.
    struct TCurrentFolder {
        explicit TCurrentFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~TCurrentFolder() { std::filesystem::current_path(Before); }
        const std::filesystem::path Before = std::filesystem::current_path();
    };
    std::filesystem::create_directories(Work.File("fb/FB"));
    PrivateFile("senhas", "a\nb\n");
    TCliPlan plan;
    {
        const TCurrentFolder inWork(Work.Path());
        plan = PrepareCliRun(
            ParseCliArgs({"--base", "fb/", "--password-file", "senhas", "--output", "./novo.fdb", "legado.fdb"}), "",
            {});
    }
    EXPECT_EQ(plan.Base, Work.File("fb"));
    EXPECT_EQ(plan.Settings.OwnerPassword, "b");
    ASSERT_EQ(plan.Jobs.size(), 1u);
    EXPECT_EQ(plan.Jobs[0].Source, Source);
    EXPECT_EQ(plan.Jobs[0].Output, Work.File("novo.fdb"));
}

struct TRefusalCase {
    const char* Name;
    const char* Config;  // vellup.ini of the base folder; nullptr for none
    TStringList Args;
    const char* Message;
};

class CliSessionRefusalTest : public CliSessionTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(CliSessionRefusalTest, RefusesBeforeAnythingRuns) {
    if (GetParam().Config != nullptr) test::WriteFileBytes(Base.File("vellup.ini"), GetParam().Config);
    TStringList args = GetParam().Args;
    args.push_back(Source);
    const std::string refusal = RefusalOf(Options(args));
    EXPECT_NE(refusal.find(GetParam().Message), std::string::npos) << refusal;
    EXPECT_FALSE(FileExists(Base.File("migra.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, CliSessionRefusalTest,
    ::testing::Values(
        TRefusalCase{"BadPageLengthInTheFile", "[param]\nisql_page_length=muitas\n", {}, "isql_page_length deve ser"},
        TRefusalCase{"BadPageLengthOption", nullptr, {"--isql-page-length", "12x"}, "isql_page_length deve ser"},
        TRefusalCase{"NotA25Source", nullptr, {"--version-in", "3.0"}, "version_in deve ser Firebird 2.5.x"},
        TRefusalCase{"MissingNamedConfig",
                     nullptr,
                     {"--config", "/nao/existe.ini"},
                     "Arquivo de configuração não encontrado: /nao/existe.ini"},
        TRefusalCase{"BadUsersMode", nullptr, {"--users-mode", "texto"}, "users_mode deve ser srp ou legacy"},
        TRefusalCase{"ApplyUsersWithoutMigrateUsers",
                     "[param]\nmigrate_users=false\n",
                     {"--apply-users"},
                     "--apply-users precisa de --migrate-users"},
        TRefusalCase{"BadDataTypeCompatibility",
                     nullptr,
                     {"--data-type-compatibility", "4.0"},
                     "data_type_compatibility deve ser 2.5, 3.0 ou vazio (nenhum), encontrado \"4.0\" (opção "
                     "--data-type-compatibility \"4.0\")"},
        TRefusalCase{"ServerConfigFolderMissing",
                     nullptr,
                     {"--apply-server-config", "/nao/existe/firebird"},
                     "--apply-server-config: a pasta /nao/existe/firebird não existe."},
        TRefusalCase{"ServerConfigFolderWithoutDatabasesConf",
                     nullptr,
                     {"--apply-server-config", "/"},
                     "--apply-server-config: /databases.conf não existe: indique a pasta de instalação do servidor"},
        TRefusalCase{"MissingPasswordFile",
                     nullptr,
                     {"--password-file", "/nao/existe"},
                     "O arquivo de senhas não pode ser usado"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(CliSessionTest, ThePasswordFileGivesOnePasswordPerLine) {
    test::WriteFileBytes(Base.File("vellup.ini"), "[auth]\nowner_password=do_arquivo\n");
    const std::string both = PrivateFile("ambas", "antiga senha\r\nnova\n");
    TCliPlan plan = PrepareCliRun(Options({"--password-file", both, Source}), "", {});
    EXPECT_EQ(plan.Settings.SysdbaPassword, "antiga senha");
    EXPECT_EQ(plan.Settings.OwnerPassword, "nova");
    // The base folder and the databases are free again for the next run.
    plan.BaseLock.reset();
    plan.DatabaseLocks.clear();

    const std::string first = PrivateFile("uma", "so_a_antiga\n");
    plan = PrepareCliRun(Options({"--password-file", first, Source}), "", {});
    EXPECT_EQ(plan.Settings.SysdbaPassword, "so_a_antiga");
    EXPECT_EQ(plan.Settings.OwnerPassword, "do_arquivo");
}

TEST_F(CliSessionTest, APasswordFileOthersCanReadIsRefused) {
    for (const mode_t mode : {0640, 0604, 0620}) {
        const std::string file = PrivateFile("senhas", "x\ny\n", mode);
        const std::string refusal = RefusalOf(Options({"--password-file", file, Source}));
        EXPECT_NE(refusal.find("chmod 600"), std::string::npos) << std::oct << mode << ": " << refusal;
    }
}

TEST_F(CliSessionTest, MissingPasswordsAreAskedAtTheTerminal) {
    const TCliPlan plan = PrepareCliRun(Options({Source}), "", Prompt({"velha", "nova"}));
    EXPECT_EQ(plan.Settings.SysdbaPassword, "velha");
    EXPECT_EQ(plan.Settings.OwnerPassword, "nova");
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Questions[0], "Senha de SYSDBA no Firebird 2.5 (Enter para nenhuma): ");
    EXPECT_EQ(Questions[1], "Senha de SYSDBA no Firebird 5.0 (Enter para nenhuma): ");
}

TEST_F(CliSessionTest, OnlyThePasswordsThatAreMissingAndNeededAreAsked) {
    test::WriteFileBytes(Base.File("vellup.ini"), "[auth]\nsysdba_password=tenho\nowner_user=ADMIN\n");
    PrepareCliRun(Options({Source}), "", Prompt({"nova"}));
    EXPECT_EQ(Questions, (TStringList{"Senha de ADMIN no Firebird 5.0 (Enter para nenhuma): "}));

    // A recompilation in place never reaches the old server.
    test::WriteFileBytes(Base.File("vellup.ini"), "[param]\nupgrade_dbs=false\n");
    Questions.clear();
    PrepareCliRun(Options({Source}), "", Prompt({"nova"}));
    EXPECT_EQ(Questions, (TStringList{"Senha de SYSDBA no Firebird 5.0 (Enter para nenhuma): "}));

    // A password file says which passwords there are: nothing is asked.
    Questions.clear();
    PrepareCliRun(Options({"--password-file", PrivateFile("senhas", ""), Source}), "", Prompt({}));
    EXPECT_TRUE(Questions.empty());
}

TEST_F(CliSessionTest, AnUnansweredPromptRefusesTheStart) {
    EXPECT_EQ(RefusalOf(Options({Source}), Prompt({})), "A senha não foi informada.");
}

TEST_F(CliSessionTest, TwoJobsNeverShareADatabase) {
    const std::string other = Work.File("sub/legado.fdb");
    std::filesystem::create_directory(Work.File("sub"));
    test::WriteFileBytes(other, "x");
    // Different folders: different outputs.
    EXPECT_EQ(PrepareCliRun(Options({Source, other}), "", {}).Jobs.size(), 2u);

    // The same source twice would write one output twice.
    std::string refusal = RefusalOf(Options({Source, Source}));
    EXPECT_NE(refusal.find("é usado por mais de uma migração"), std::string::npos) << refusal;

    // The second source is the first one's output, which the first job replaces.
    const std::string output = Work.File("legado_fb5.fdb");
    test::WriteFileBytes(output, "x");
    refusal = RefusalOf(Options({"--overwrite", Source, output}));
    EXPECT_NE(refusal.find("é usado por mais de uma migração"), std::string::npos) << refusal;
}

TEST_F(CliSessionTest, OutputDirTakesEveryOutputUnderItsProposedName) {
    const std::string other = Work.File("sub/estoque.FDB");
    std::filesystem::create_directory(Work.File("sub"));
    test::WriteFileBytes(other, "x");
    const std::string folder = Work.File("saida");
    const TCliPlan plan = PrepareCliRun(Options({"--output-dir", folder, Source, other}), "", {});
    ASSERT_EQ(plan.Jobs.size(), 2u);
    EXPECT_EQ(plan.Jobs[0].Output, folder + "/legado_fb5.fdb");
    EXPECT_EQ(plan.Jobs[1].Output, folder + "/estoque_fb5.fdb");
    EXPECT_EQ(plan.Jobs[1].Source, other);
}

TEST_F(CliSessionTest, OutputDirRefusesTwoSourcesThatWouldMeetThere) {
    const std::string other = Work.File("sub/LEGADO.fdb");
    std::filesystem::create_directory(Work.File("sub"));
    test::WriteFileBytes(other, "x");
    const std::string refusal = RefusalOf(Options({"--output-dir", Work.File("saida"), Source, other}));
    EXPECT_EQ(refusal, "Dois bancos de origem dariam o mesmo banco de saída LEGADO_fb5.fdb em " + Work.File("saida") +
                           ": " + Source + " e " + other);
    EXPECT_FALSE(std::filesystem::exists(Work.File("saida")));
    EXPECT_EQ(RefusalOf(Options({"--output-dir", Work.File("saida"), "--no-upgrade-dbs", Source})),
              "--output-dir não vale com --no-upgrade-dbs: o banco escolhido é recompilado no próprio arquivo.");
}

TEST_F(CliSessionTest, JobsZeroMeansOnePerProcessor) {
    const test::TScopedEnv processors("NUMBER_OF_PROCESSORS", "6");
    EXPECT_EQ(PrepareCliRun(Options({Source}), "", {}).JobsAtOnce, 1);
    EXPECT_EQ(PrepareCliRun(Options({"--jobs", "3", Source}), "", {}).JobsAtOnce, 3);
    EXPECT_EQ(PrepareCliRun(Options({"--jobs=0", Source}), "", {}).JobsAtOnce, 6);
}

TEST_F(CliSessionTest, ACheckAsksNothingAboutTheOutputOrRecompilingButNeedsBackupAndRestore) {
    // An existing output, the same source twice, recompiling off: a check
    // writes nothing and always recompiles, so none of it matters.
    test::WriteFileBytes(Work.File("legado_fb5.fdb"), "x");
    {
        // The plan holds the base folder's lock while it lives.
        const TCliPlan plan = PrepareCliRun(Options({"--check", "--no-recompile", Source, Source}), "", {});
        EXPECT_TRUE(plan.CheckOnly);
        ASSERT_EQ(plan.Jobs.size(), 2u);
        EXPECT_EQ(plan.Jobs[0].Source, Source);
        EXPECT_EQ(plan.Jobs[0].Output, "");
    }
    EXPECT_FALSE(PrepareCliRun(Options({"--overwrite", Source}), "", {}).CheckOnly);

    EXPECT_EQ(RefusalOf(Options({"--check", "--no-upgrade-dbs", Source})), kCheckNeedsBackupMessage);
    EXPECT_EQ(RefusalOf(Options({"--check", Work.File("nao_existe.fdb")})),
              "Selecione primeiro um arquivo de banco existente.\nBanco de origem: " + Work.File("nao_existe.fdb"));
}

}  // namespace
}  // namespace vellup
