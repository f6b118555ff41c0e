#include "scripts/usqlscripts.h"

#include <stdexcept>

#include "common/ustrutil.h"
#include "config/uconfig.h"
#include "scripts/uscriptresources.h"

namespace vellup {

namespace {

struct TCatalogueEntry {
    const char* Resource;
    const char* FileName;
    const char* Title;
};

constexpr TCatalogueEntry kCatalogue[] = {
    {"S01", "s01.sys", "Definição do charset"},
    {"S02", "s02.sys", "Convertendo funções externas em funções nativas"},
    {"S03", "s03.sys", "Preparando a estrutura de migração"},
    {"S04", "s04.sys", "Coletando as permissões existentes"},
    {"S05", "s05.sys", "Coletando as dependências"},
    {"S06", "s06.sys", "Preparando os metadados"},
    {"S07", "s07.sys", "Desabilitando as dependências"},
    {"S08", "s08.sys", "Eliminando funções UDF nativas desnecessárias"},
    {"S09", "s09.sys", "Compatibilizando e recompilando os objetos"},
    {"S10", "s10.sys", "Reatribuindo as permissões"},
    {"S11", "s11.sys", "Resultado detalhado"},
    {"S12", "s12.sys", "Resumo da migração"},
    {"S13", "s13.sys", "Limpando o banco de dados"},
};

constexpr std::string_view kMigratedDialect = "@@MIGRATED_DIALECT@@";
constexpr std::string_view kReplaceDoubleQuotes = "@@REPLACE_DOUBLE_QUOTES@@";
constexpr std::string_view kUserPrivilege = "@@USER_PRIVILEGE@@";

constexpr std::string_view kUserPrivilegeCondition =
    "(p.rdb$grantor is not null\n"
    "            and p.rdb$relation_name not starting with 'RDB$'\n"
    "            and p.rdb$relation_name not starting with 'MON$'\n"
    "            and p.rdb$relation_name not starting with 'SEC$'\n"
    "            and p.rdb$relation_name not starting with 'SQL$'\n"
    "            and p.rdb$relation_name not starting with 'XOLT'\n"
    "            and p.rdb$relation_name not starting with 'SP_XOLT_'\n"
    "            and p.rdb$relation_name not starting with 'F_XOLT_'\n"
    "            and p.rdb$relation_name <> 'VELLUP_OBJETO_NAO_MIGRADO'\n"
    "            and p.rdb$user not starting with 'XOLT'\n"
    "            and p.rdb$user not starting with 'SP_XOLT_'\n"
    "            and p.rdb$user not starting with 'F_XOLT_')";

}  // namespace

std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return text;
    size_t at = 0;
    while ((at = text.find(pattern, at)) != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        at += replacement.size();
    }
    return text;
}

std::string LoadScriptResource(std::string_view name) {
    const auto text = FindScriptResource(name);
    if (!text) throw std::runtime_error(FormatText("Recurso de script não encontrado: %s", {name}));
    return std::string(*text);
}

std::string_view UserPrivilegeCondition() {
    return kUserPrivilegeCondition;
}

std::string ScriptBoolText(bool flag) {
    return flag ? "true" : "false";
}

TSystemScripts GetSystemScripts(const TSettings& settings) {
    const std::string dialectWord = ScriptBoolText(settings.UpgradeDialect);
    // Double quotes are only ever replaced when the dialect is being raised.
    const std::string quotesWord = ScriptBoolText(settings.ReplaceDoubleQuotes && settings.UpgradeDialect);
    TSystemScripts scripts;
    for (const TCatalogueEntry& entry : kCatalogue) {
        const std::string_view resource = entry.Resource;
        if (resource == "S13" && settings.Debug) break;
        std::string text = LoadScriptResource(resource);
        if (resource == "S03") {
            text = ReplaceAll(ReplaceAll(std::move(text), kMigratedDialect, dialectWord), kReplaceDoubleQuotes,
                              quotesWord);
        } else if (resource == "S04") {
            text = ReplaceAll(std::move(text), kUserPrivilege, kUserPrivilegeCondition);
        } else if (resource == "S12") {
            text = ReplaceAll(ReplaceAll(std::move(text), kMigratedDialect, dialectWord), kUserPrivilege,
                              kUserPrivilegeCondition);
        }
        scripts.push_back({entry.FileName, entry.Title, std::move(text)});
    }
    return scripts;
}

}  // namespace vellup
