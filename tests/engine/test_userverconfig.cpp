// The new database's databases.conf entry on disk: the file beside the
// database, adding it to a server's databases.conf (every other byte kept,
// a copy of the old file beside it, never through a link, refused with the
// reason), and its block on the result page.
#include "engine/userverconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/umigrator.h"
#include "engine/uresultpage.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

unsigned Mode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The files of the folder besides databases.conf.
TStringList OtherFiles(const std::string& folder) {
    TStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "databases.conf") names.push_back(name);
    }
    return names;
}

class ServerConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An output with blanks, accents, "#" and braces in its path.
        const std::string folder = Dir.File("Loja Ção #1 {x}");
        fs::create_directories(folder);
        Database = folder + "/VENDAS_fb5.fdb";
        WriteFileBytes(Database, "banco");
        Server = Dir.File("firebird5");
        fs::create_directories(Server);
        Conf = Server + "/databases.conf";
    }

    TServerConfigResult Apply(const std::string& compatibility = "2.5") {
        TServerConfigResult config = ServerConfigFor(Database, compatibility);
        ApplyServerConfig(config, Server);
        return config;
    }

    std::string Entry(const std::string& lineEnd = "\n") const {
        return "# Banco migrado do Firebird 2.5 pelo Vellup" + lineEnd + "VENDAS_fb5 = \"" + Dir.Path() +
               "/Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"" + lineEnd + "{" + lineEnd + "\tDataTypeCompatibility = 2.5" +
               lineEnd + "}" + lineEnd;
    }

    TTempDir Dir;
    std::string Database;
    std::string Server;
    std::string Conf;
};

TEST_F(ServerConfigFileTest, TheEntryIsAppendedKeepingEveryByteAndACopyOfTheOldFile) {
    struct TCase {
        const char* Name;
        std::string Before;
        std::string After;  // empty: Before + a blank line + the entry
    };
    const std::string comments =
        "# Firebird 5\n#\n# Aliases: alias = caminho\n\nemployee.fdb = $(dir_sampleDb)/employee.fdb\n"
        "security.db = $(dir_secDb)/security5.fdb\n{\n\tRemoteAccess = false\n}\n";
    const TCase cases[] = {
        {"empty file", "", Entry()},
        {"comments and a block after another alias", comments, comments + "\n" + Entry()},
        {"CRLF", "# c\r\nx = /x.fdb\r\n", "# c\r\nx = /x.fdb\r\n\r\n" + Entry("\r\n")},
        {"no final line feed", "x = /x.fdb", "x = /x.fdb\n\n" + Entry()},
    };
    for (const TCase& c : cases) {
        for (const std::string& name : OtherFiles(Server)) fs::remove(Server + "/" + name);
        WriteFileBytes(Conf, c.Before);
        fs::permissions(Conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const TServerConfigResult config = Apply();
        ASSERT_EQ(config.Apply, TServerConfigApply::saApplied) << c.Name << ": " << config.ApplyMessage;
        EXPECT_EQ(ReadFileBytes(Conf), c.After) << c.Name;
        EXPECT_EQ(Mode(Conf), 0640u) << c.Name;
        // The old file, byte for byte, beside it; nothing else left there.
        ASSERT_EQ(OtherFiles(Server).size(), 1u) << c.Name;
        EXPECT_EQ(config.BackupFile, Server + "/" + OtherFiles(Server)[0]);
        EXPECT_TRUE(OtherFiles(Server)[0].starts_with("databases.conf.vellup-")) << OtherFiles(Server)[0];
        EXPECT_TRUE(OtherFiles(Server)[0].ends_with(".bak")) << OtherFiles(Server)[0];
        EXPECT_EQ(ReadFileBytes(config.BackupFile), c.Before) << c.Name;
        EXPECT_EQ(Mode(config.BackupFile), 0640u) << c.Name;
        EXPECT_NE(config.ApplyMessage.find("Entrada acrescentada a " + Conf), std::string::npos);
    }
}

TEST_F(ServerConfigFileTest, RunAgainForTheSameDatabaseItChangesNothing) {
    WriteFileBytes(Conf, "security.db = /opt/fb/security5.fdb\n");
    ASSERT_EQ(Apply().Apply, TServerConfigApply::saApplied);
    const std::string once = ReadFileBytes(Conf);
    const TStringList files = OtherFiles(Server);
    const TServerConfigResult again = Apply();
    EXPECT_EQ(again.Apply, TServerConfigApply::saAlreadyThere) << again.ApplyMessage;
    EXPECT_TRUE(again.InForce());
    EXPECT_EQ(again.BackupFile, "");
    EXPECT_NE(again.ApplyMessage.find("já aponta para este banco (linha 4) com DataTypeCompatibility = 2.5"),
              std::string::npos)
        << again.ApplyMessage;
    EXPECT_EQ(ReadFileBytes(Conf), once);
    EXPECT_EQ(OtherFiles(Server), files);
}

TEST_F(ServerConfigFileTest, AConflictOrAFileThatCannotBeWrittenIsRefusedAndLeftAlone) {
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Reason;
    };
    const TCase cases[] = {
        {"alias of another database", "vendas_fb5 = /outro/VENDAS_fb5.fdb\n",
         "o apelido vendas_fb5 já existe no databases.conf (linha 1) para outro banco: /outro/VENDAS_fb5.fdb"},
        {"its own block says 3.0",
         "VENDAS_fb5 = \"" + Database + "\"\n{\n DataTypeCompatibility = 3.0\n}\n",
         "mas com DataTypeCompatibility = 3.0; nada foi alterado"},
        {"the same file under another name and alias",
         "vendas = \"" + Dir.Path() + "/Loja Ção #1 {{x}}/../Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"\n{\n"
                                      "DataTypeCompatibility = 3.0\n}\n",
         "não aceita um segundo bloco"},
        {"include", "include $(dir_conf)/mais.conf\n", "inclui outros arquivos"},
        {"unreadable", "x = \"/aberta\n", "não leria o databases.conf como está (linha 1: aspas sem fechamento)"},
    };
    for (const TCase& c : cases) {
        WriteFileBytes(Conf, c.Text);
        const TServerConfigResult config = Apply();
        EXPECT_EQ(config.Apply, TServerConfigApply::saRefused) << c.Name;
        EXPECT_FALSE(config.InForce());
        EXPECT_TRUE(config.ApplyMessage.starts_with("Entrada NÃO acrescentada a " + Conf + ": ")) << config.ApplyMessage;
        EXPECT_NE(config.ApplyMessage.find(c.Reason), std::string::npos) << c.Name << ": " << config.ApplyMessage;
        EXPECT_EQ(ReadFileBytes(Conf), c.Text) << c.Name;
        EXPECT_TRUE(OtherFiles(Server).empty()) << c.Name;
    }
}

TEST_F(ServerConfigFileTest, NeverThroughALinkNorIntoAReadOnlyOrMissingFile) {
    const std::string target = Dir.File("real.conf");
    WriteFileBytes(target, "x = /x.fdb\n");
    fs::create_symlink(target, Conf);
    TServerConfigResult linked = Apply();
    EXPECT_EQ(linked.Apply, TServerConfigApply::saRefused);
    EXPECT_NE(linked.ApplyMessage.find("é um link simbólico"), std::string::npos) << linked.ApplyMessage;
    EXPECT_EQ(ReadFileBytes(target), "x = /x.fdb\n");
    EXPECT_TRUE(fs::is_symlink(Conf));
    EXPECT_NE(ServerConfigFolderProblem(Server).find("é um link simbólico"), std::string::npos);
    fs::remove(Conf);

    WriteFileBytes(Conf, "x = /x.fdb\n");
    fs::permissions(Conf, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const TServerConfigResult readOnly = Apply();
    EXPECT_EQ(readOnly.Apply, TServerConfigApply::saRefused);
    EXPECT_NE(readOnly.ApplyMessage.find("é somente leitura"), std::string::npos) << readOnly.ApplyMessage;
    EXPECT_EQ(ReadFileBytes(Conf), "x = /x.fdb\n");
    EXPECT_EQ(Mode(Conf), 0444u);
    EXPECT_EQ(OtherFiles(Server).size(), 0u);
    fs::remove(Conf);

    EXPECT_NE(Apply().ApplyMessage.find("não existe: indique a pasta de instalação do servidor Firebird 5"),
              std::string::npos);
    TServerConfigResult noFolder = ServerConfigFor(Database, "2.5");
    ApplyServerConfig(noFolder, Dir.File("nada"));
    EXPECT_NE(noFolder.ApplyMessage.find("a pasta " + Dir.File("nada") + " não existe"), std::string::npos);
}

TEST_F(ServerConfigFileTest, AnotherAliasBlockOfTheDatabaseIsUsedNotRepeated) {
    const std::string before = "VENDAS = \"" + Dir.Path() + "/Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"\n{\n"
                                                           "  DataTypeCompatibility = 2.5\n}\n";
    WriteFileBytes(Conf, before);
    const TServerConfigResult config = Apply();
    ASSERT_EQ(config.Apply, TServerConfigApply::saApplied) << config.ApplyMessage;
    EXPECT_EQ(ReadFileBytes(Conf), before + "\n# Banco migrado do Firebird 2.5 pelo Vellup\nVENDAS_fb5 = \"" +
                                       Dir.Path() + "/Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"\n");
    EXPECT_NE(config.ApplyMessage.find("o bloco do apelido VENDAS (linha 1) já configura este banco"),
              std::string::npos)
        << config.ApplyMessage;
}

TEST_F(ServerConfigFileTest, TheEntryFileBesideTheDatabaseSaysWhereItGoes) {
    TServerConfigResult config = ServerConfigFor(Database, "2.5");
    EXPECT_EQ(config.Alias, "VENDAS_fb5");
    WriteServerConfigEntry(config);
    EXPECT_EQ(config.EntryFile, Dir.File("Loja Ção #1 {x}/VENDAS_fb5_databases.conf"));
    const std::string text = ReadFileBytes(config.EntryFile);
    EXPECT_TRUE(text.starts_with("# Entrada do banco VENDAS_fb5 para o databases.conf do servidor Firebird 5\r\n"))
        << text;
    EXPECT_TRUE(text.ends_with("VENDAS_fb5 = \"" + Dir.Path() +
                               "/Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"\r\n{\r\n\tDataTypeCompatibility = 2.5\r\n}\r\n"))
        << text;

    // A path the file cannot hold gives no entry, and says why.
    TServerConfigResult quoted = ServerConfigFor("/dados/a\"b.fdb", "2.5");
    EXPECT_TRUE(quoted.Entry.empty());
    EXPECT_NE(quoted.Warning.find("não pode ser escrito no databases.conf: contém aspas duplas"), std::string::npos);
    ApplyServerConfig(quoted, Server);
    EXPECT_EQ(quoted.Apply, TServerConfigApply::saRefused);
}

// A job result filled by hand: the warning line stands right above the block
// whenever the new database has types old clients cannot read and the entry
// that makes them readable is not in force.
TEST(ServerConfigPage, TheWarningStandsAboveTheBlockUntilTheEntryIsInForce) {
    TJobResult job;
    job.DatabaseName = "VENDAS_fb5.fdb";
    job.Success = true;
    job.Published = true;
    job.ServerConfig = ServerConfigFor("/dados/VENDAS_fb5.fdb", "2.5");
    job.ServerConfig.EntryFile = "/dados/VENDAS_fb5_databases.conf";
    job.TypeChanges.Ran = true;
    job.TypeChanges.Changes = {{"TB", "ITEM.TOTAL", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true},
                               {"TB", "ITEM.ATIVO", "CHAR(1)", "BOOLEAN", true},
                               {"TB", "ITEM.QTD", "INTEGER", "BIGINT", false},
                               {"VW", "V_ITEM.TOTAL", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true}};
    const std::string warning =
        "ATENÇÃO: 3 colunas com tipos que clientes Firebird 2.5/3.0 não leem: aplique o bloco do databases.conf abaixo";
    const auto pageFrom = [&job]() { return ResultPageLines(&job, ""); };
    const auto at = [](const TStringList& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };

    TStringList page = pageFrom();
    ASSERT_LT(at(page, warning), static_cast<long>(page.size()));
    EXPECT_EQ(page[at(page, warning) + 1], "CONFIGURAÇÃO DO SERVIDOR FIREBIRD 5");
    EXPECT_EQ(page[at(page, warning) + 2],
              "Entrada do novo banco para o databases.conf do servidor Firebird 5 (pasta de instalação do servidor), "
              "também em /dados/VENDAS_fb5_databases.conf:");
    EXPECT_EQ(page[at(page, warning) + 3], "    VENDAS_fb5 = \"/dados/VENDAS_fb5.fdb\"");
    EXPECT_EQ(page[at(page, warning) + 5], "        DataTypeCompatibility = 2.5");

    job.ServerConfig.Apply = TServerConfigApply::saRefused;
    job.ServerConfig.ApplyMessage = "Entrada NÃO acrescentada a /opt/fb/databases.conf: o apelido ...";
    page = pageFrom();
    EXPECT_LT(at(page, warning), static_cast<long>(page.size()));
    EXPECT_LT(at(page, job.ServerConfig.ApplyMessage), static_cast<long>(page.size()));

    for (const TServerConfigApply inForce : {TServerConfigApply::saApplied, TServerConfigApply::saAlreadyThere}) {
        job.ServerConfig.Apply = inForce;
        page = pageFrom();
        EXPECT_EQ(at(page, warning), static_cast<long>(page.size()));
        EXPECT_LT(at(page, "CONFIGURAÇÃO DO SERVIDOR FIREBIRD 5"), static_cast<long>(page.size()));
    }
    // In force without a compatibility, the types stay unreadable.
    job.ServerConfig = ServerConfigFor("/dados/VENDAS_fb5.fdb", "");
    job.ServerConfig.Apply = TServerConfigApply::saApplied;
    EXPECT_LT(at(pageFrom(), warning), static_cast<long>(pageFrom().size()));

    // No unreadable type, no warning; no entry worked out, no block.
    job.TypeChanges.Changes.resize(0);
    EXPECT_EQ(at(pageFrom(), warning), static_cast<long>(pageFrom().size()));
    job.ServerConfig = TServerConfigResult{};
    EXPECT_EQ(at(pageFrom(), "CONFIGURAÇÃO DO SERVIDOR FIREBIRD 5"), static_cast<long>(pageFrom().size()));
}

}  // namespace
}  // namespace vellup::test
