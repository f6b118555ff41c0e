#include "ucliargs.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "config/uconfig.h"

namespace vellup {

namespace {

// What each configuration key means, for --help.
struct TSettingHelp {
    // Spelt with underscores, as ConfigKeys() has it; the help derives the option's spelling from
    // it.
    std::string_view Key;
    std::string_view Value;  // the value's name; empty for a flag
    // May hold several lines parted by '\n'; CliHelpText indents each one.
    std::string_view Text;
};

constexpr TSettingHelp kSettingHelp[] = {
    {"upgrade_dbs", "",
     "backup e restauração num banco novo do Firebird 5 (padrão: sim);\n"
     "com --no-upgrade-dbs o banco escolhido é recompilado no próprio arquivo"},
    {"recompile", "", "recompila procedures, triggers, views e demais objetos (padrão: sim)"},
    {"upgrade_dialect", "", "eleva o dialeto SQL do banco novo para 3 (padrão: não)"},
    {"replace_double_quotes", "", "troca aspas duplas por simples nos objetos; só vale com --upgrade-dialect"},
    {"debug", "", "grava linhas de depuração no log e mantém os scripts temporários"},
    {"verify_data", "",
     "compara os dados do banco novo com os da origem, tabela por tabela, após a restauração (padrão: sim)"},
    {"stub_all_dependents", "",
     "antes de recompilar, troca por esboços todos os objetos que dependem de outro\n"
     "objeto de código, e não só os que precisam disso (cada objeto é compilado duas\n"
     "vezes; padrão: não)"},
    {"version_in", "VERSÃO", "versão do Firebird de origem (2.5.x)"},
    {"version_out", "VERSÃO", "versão do Firebird de destino, 5.x (padrão: 5.0); escolhe a pasta FB/5xW"},
    {"bkp", "OPÇÕES", "opções extras do gbak no backup (padrão: -g)"},
    {"rst", "OPÇÕES", "opções extras do gbak na restauração"},
    {"charset_isql", "CHARSET", "charset da conexão do isql (padrão: o do banco)"},
    {"charset_scripts", "CHARSET", "charset dos scripts internos (padrão: o encontrado no banco)"},
    {"collate_scripts", "COLLATE", "collate dos scripts internos (padrão: o encontrado no banco)"},
    {"isql_page_length", "N", "tamanho de página do isql (padrão: 10000)"},
    {"owner_user", "USUÁRIO", "usuário de todas as ferramentas do Firebird 5 (padrão: SYSDBA)"},
    {"migrate_users", "",
     "lê os usuários do Firebird 2.5 (security2.fdb) e grava <saída>_usuarios.sql para o\n"
     "Firebird 5 e, no modo srp, <saída>_senhas.txt com as senhas novas (padrão: não)"},
    {"users_mode", "MODO",
     "srp: senhas novas aleatórias (padrão); legacy: mantém as senhas do 2.5 pelo\n"
     "Legacy_UserManager (exige Legacy_Auth no servidor)"},
    {"users_database", "ARQUIVO", "banco de segurança do Firebird 2.5 (padrão: FB/25W/security2.fdb)"},
    {"app_sql", "ARQUIVO",
     "arquivos de SQL da aplicação (SQL com ; ou log do trace do Firebird 2.5),\n"
     "separados por ;: cada comando é preparado, sem executar, na origem e no banco\n"
     "novo; --app-sql ARQUIVO pode ser repetida"},
    {"data_type_compatibility", "VERSÃO",
     "DataTypeCompatibility da entrada do banco novo no databases.conf do servidor:\n"
     "2.5 (padrão), 3.0 ou \"\" para nenhuma; com ela clientes Firebird 2.5/3.0 leem\n"
     "INT128, DECFLOAT, BOOLEAN e os tipos WITH TIME ZONE"},
};

// Expects the key after KeyName, so --owner-password and --owner_password are both caught. The
// comparison is exact, which lets --password-file through as "password_file".
bool IsPasswordKey(std::string_view key) {
    return key == "sysdba_password" || key == "owner_password" || key == "password";
}

// Null tells ParseCliArgs that the key is unknown; it then tries the negated form before it
// refuses the option.
const TConfigKey* FindKey(std::string_view key) {
    for (const TConfigKey& entry : ConfigKeys()) {
        if (entry.Name == key) return &entry;
    }
    return nullptr;
}

std::string OptionName(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

// Underscores stay as they are, so --upgrade_dialect works like --upgrade-dialect. The fixed
// options are compared with the name as typed and need their hyphens.
std::string KeyName(std::string_view option) {
    std::string key(option);
    for (char& c : key) {
        if (c == '-') c = '_';
    }
    return key;
}

// Accepts only a whole, non-negative number that fits an int. "4x" stops before the end, "-1"
// parses but is below 0, "99999999999" is out of range, and " 4" or "+4" does not parse at all. 0
// is passed on as it is, for the caller to interpret.
int ParseJobs(const std::string& text) {
    int jobs = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, jobs);
    if (text.empty() || ec != std::errc() || ptr != end || jobs < 0) {
        throw ECliUsage("O valor de --jobs deve ser um número inteiro a partir de 0: " + text);
    }
    return jobs;
}

}  // namespace

TCliOptions ParseCliArgs(const TStringList& args) {
    TCliOptions options;
    bool onlySources = false;
    // --app-sql adds a file each time it is given.
    TStringList appSqlFiles;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlySources || arg == "-" || !arg.starts_with("-")) {
            options.Sources.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlySources = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
            continue;
        }
        if (arg == "-V" || arg == "--version") {
            options.Version = true;
            continue;
        }
        if (!arg.starts_with("--") || arg.size() == 2) throw ECliUsage("Opção desconhecida: " + arg);

        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto flag = [&](bool& target) {
            if (inlineValue) throw ECliUsage("A opção --" + name + " não recebe valor.");
            target = true;
        };
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw ECliUsage("Falta o valor da opção --" + name + ".");
            return args[++i];
        };

        const std::string key = KeyName(name);
        if (IsPasswordKey(key) || (key.starts_with("no_") && IsPasswordKey(key.substr(3)))) {
            throw ECliUsage(
                "Senhas não são aceitas na linha de comando, onde qualquer usuário do computador pode lê-las. Use o "
                "arquivo de configuração, --password-file ou digite-as quando forem pedidas.");
        }
        if (name == "base") {
            options.Base = value();
        } else if (name == "config") {
            options.ConfigFile = value();
        } else if (name == "password-file") {
            options.PasswordFile = value();
        } else if (name == "output") {
            options.Output = value();
        } else if (name == "output-dir") {
            options.OutputDir = value();
        } else if (name == "jobs") {
            options.Jobs = ParseJobs(value());
        } else if (name == "report") {
            options.ReportFile = value();
            if (Trim(options.ReportFile).empty()) throw ECliUsage("Falta o valor da opção --report.");
        } else if (name == "overwrite") {
            flag(options.Overwrite);
        } else if (name == "yes-no-recompile") {
            flag(options.YesNoRecompile);
        } else if (name == "check") {
            flag(options.Check);
        } else if (name == "apply-users") {
            flag(options.ApplyUsers);
        } else if (name == "apply-server-config") {
            options.ServerConfigFolder = value();
            if (Trim(options.ServerConfigFolder).empty())
                throw ECliUsage("Falta o valor da opção --apply-server-config.");
        } else if (name == "app-sql") {
            const std::string file = value();
            if (Trim(file).empty()) throw ECliUsage("Falta o valor da opção --app-sql.");
            appSqlFiles.push_back(file);
        } else if (const TConfigKey* entry = FindKey(key)) {
            if (entry->IsFlag) {
                bool set = false;
                flag(set);
                options.Settings.emplace_back(key, "true");
            } else {
                options.Settings.emplace_back(key, value());
            }
        } else if (const TConfigKey* negated = key.starts_with("no_") ? FindKey(key.substr(3)) : nullptr;
                   negated != nullptr && negated->IsFlag) {
            bool set = false;
            flag(set);
            options.Settings.emplace_back(std::string(negated->Name), "false");
        } else {
            throw ECliUsage("Opção desconhecida: --" + name);
        }
    }
    if (!appSqlFiles.empty()) options.Settings.emplace_back("app_sql", JoinStrings(appSqlFiles, ";"));
    if (options.Check && options.ApplyUsers) {
        throw ECliUsage("--apply-users não vale com --check: a análise prévia não migra usuários.");
    }
    if (options.Check && !options.ServerConfigFolder.empty()) {
        throw ECliUsage("--apply-server-config não vale com --check: a análise prévia não grava banco de saída.");
    }
    if (options.Check && !options.OutputDir.empty()) {
        throw ECliUsage("--output-dir não vale com --check: a análise prévia não grava banco de saída.");
    }
    if (!options.Output.empty() && !options.OutputDir.empty()) {
        throw ECliUsage("Use --output ou --output-dir, não os dois.");
    }
    if (!options.Output.empty() && options.Sources.size() != 1) {
        throw ECliUsage("--output só pode ser usado com um único banco de origem.");
    }
    return options;
}

std::string CliHelpText() {
    std::string text =
        "Uso: vellup-cli [opções] BANCO.fdb [BANCO2.fdb ...]\n"
        "\n"
        "Migra bancos do Firebird 2.5 para o Firebird 5: backup com o gbak antigo direto\n"
        "para a restauração com o gbak novo, dialeto 3 opcional com o gfix e os scripts\n"
        "internos de conversão e recompilação pelo isql. Vários bancos são migrados um\n"
        "após o outro, ou vários ao mesmo tempo com --jobs, na ordem em que foram dados.\n"
        "\n"
        "Opções gerais:\n"
        "  --base PASTA            pasta que contém FB/25W e FB/5xW; padrão: a pasta do\n"
        "                          programa ou a de cima, a que tiver a pasta FB\n"
        "  --output ARQUIVO        banco de saída (só com um banco de origem); padrão:\n"
        "                          <origem>_fb5.fdb ao lado da origem\n"
        "  --output-dir PASTA      põe cada banco de saída nesta pasta, com o nome padrão\n"
        "                          <origem>_fb5.fdb\n"
        "  --jobs N                migra até N bancos ao mesmo tempo (padrão: 1; 0: um por\n"
        "                          processador); cada restauração usa então no máximo\n"
        "                          processadores / N processos paralelos\n"
        "  --config ARQUIVO        arquivo de configuração; padrão: vellup.ini na pasta base\n"
        "  --password-file ARQUIVO senhas, uma por linha: 1ª sysdba_password (Firebird 2.5),\n"
        "                          2ª owner_password (Firebird 5); só o dono pode ler o arquivo\n"
        "  --report ARQUIVO.json   grava ao final um relatório JSON da execução: configurações\n"
        "                          (sem senhas), tempos, erros e o resultado de cada objeto\n"
        "  --overwrite             substitui um banco de saída (e o arquivo de senhas dos\n"
        "                          usuários) que já existe\n"
        "  --yes-no-recompile      confirma a migração sem recompilar (--no-recompile)\n"
        "  --apply-users           aplica o script de usuários (--migrate-users) no Firebird 5\n"
        "                          da pasta base (isql embutido, como SYSDBA) e mostra cada\n"
        "                          usuário criado, mantido (já existe no servidor) ou com\n"
        "                          falha; só para um banco novo publicado\n"
        "  --apply-server-config PASTA\n"
        "                          acrescenta a entrada do banco novo (apelido, caminho e\n"
        "                          DataTypeCompatibility) ao databases.conf da PASTA de\n"
        "                          instalação do Firebird 5, guardando uma cópia do arquivo\n"
        "                          anterior; só para um banco novo publicado\n"
        "  --check                 análise prévia: copia só os metadados para um banco\n"
        "                          temporário, recompila tudo como na migração e diz o que\n"
        "                          não compila; não grava a saída (0: tudo compila, 1: há\n"
        "                          objetos com erro ou uma etapa falhou)\n"
        "  -h, --help              mostra esta ajuda\n"
        "  -V, --version           mostra a versão\n"
        "\n"
        "Configurações (valem sobre as do arquivo de configuração; entre colchetes, a chave):\n";
    for (const TSettingHelp& entry : kSettingHelp) {
        const std::string option = OptionName(entry.Key);
        std::string head =
            entry.Value.empty() ? "--" + option + ", --no-" + option : "--" + option + " " + std::string(entry.Value);
        head += "  [" + std::string(entry.Key) + "]";
        text += "  " + head + "\n";
        std::string_view rest = entry.Text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            text += "      " + std::string(rest.substr(0, end)) + "\n";
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    text +=
        "\n"
        "Senhas (sysdba_password e owner_password) nunca vêm da linha de comando: vêm do\n"
        "arquivo de configuração, de --password-file ou são pedidas no terminal, sem eco,\n"
        "quando faltam e a entrada é um terminal.\n"
        "\n"
        "O novo banco é feito como <saída>.parcial e só recebe o nome da saída quando\n"
        "está completo; até lá um banco de saída que já existia fica como estava.\n"
        "\n"
        "Ctrl+C para a migração como o botão Parar: as ferramentas de todas as migrações\n"
        "em andamento são encerradas, os bancos incompletos são removidos e as migrações\n"
        "que ainda não começaram ficam CANCELADAS. Na recompilação no próprio banco, a\n"
        "parada espera os objetos voltarem a ter seus corpos originais.\n"
        "\n"
        "Código de saída: 0 SUCESSO, 1 ERRO, 2 início recusado (opções, verificações ou\n"
        "configuração), 130 CANCELADO; com vários bancos, o pior deles.\n";
    return text;
}

}  // namespace vellup
