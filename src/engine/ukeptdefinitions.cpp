// Failed objects the new database still holds in their original form (see
// ukeptdefinitions.h), found after the last script.
#include "engine/ukeptdefinitions.h"

#include "common/ustrutil.h"
#include "config/ulog.h"
#include "engine/udataverify.h"
#include "engine/umigrator.h"
#include "engine/usqlnames.h"

namespace vellup {

namespace {

// A computed column's result name: its domain, then " (TABLE.COLUMN)".
std::string DomainOf(const std::string& name) {
    const size_t open = name.find(" (");
    return open == std::string::npos ? name : name.substr(0, open);
}

// Of a view or computed column found by the select before: a stub when its
// source says so, otherwise the original, invalid when reading one row of
// it fails. The reading statement is given as an SQL expression per dialect
// (names quoted only in 3).
std::string StubOrReadOneRow(const std::string& stubCondition, const std::string& read3, const std::string& read1) {
    return "  if (fonte is not null) then\n"
           "  begin\n"
           "    if (" +
           stubCondition +
           ") then\n"
           "      estado = 'STUB';\n"
           "    else\n"
           "    begin\n"
           "      estado = 'ATIVA';\n"
           "      sql = iif(dialeto >= 3, " +
           read3 + ", " + read1 +
           ");\n"
           "      begin\n"
           "        for execute statement sql into :x do begin end\n"
           "        when any do estado = 'INVALIDA';\n"
           "      end\n"
           "    end\n"
           "    suspend;\n"
           "  end\n";
}

}  // namespace

std::string KeptDefinitionsScript(const std::vector<TObjectResult>& objects) {
    std::string block;
    for (size_t i = 0; i < objects.size(); ++i) {
        const TObjectResult& object = objects[i];
        const std::string index = "  i = " + std::to_string(i) + ";\n  estado = null;\n  fonte = null;\n";
        if (object.Type == "SP" || object.Type == "TR") {
            const bool procedure = object.Type == "SP";
            block += index + "  valido = null;\n" +
                     (procedure ? "  select p.rdb$procedure_source, p.rdb$valid_blr from rdb$procedures p\n"
                                  "   where p.rdb$procedure_name = " +
                                      SqlStringLiteral(object.Name) + " and p.rdb$package_name is null\n"
                                : "  select t.rdb$trigger_source, t.rdb$valid_blr from rdb$triggers t\n"
                                  "   where t.rdb$trigger_name = " +
                                      SqlStringLiteral(object.Name) + "\n") +
                     "    into :fonte, :valido;\n"
                     "  if (fonte is not null) then\n"
                     "    estado = iif(fonte containing '/*XOLT*/', 'STUB', iif(valido = 0, 'INVALIDA', 'ATIVA'));\n"
                     "  if (estado is not null) then suspend;\n";
        } else if (object.Type == "VW") {
            block +=
                index + "  select r.rdb$view_source from rdb$relations r where r.rdb$relation_name = " +
                SqlStringLiteral(object.Name) + "\n    into :fonte;\n" +
                StubOrReadOneRow("trim(fonte) starting with 'select null' and fonte containing 'from rdb$database'",
                                 SqlStringLiteral("select first 1 1 from " + QuoteName(object.Name, 3)),
                                 SqlStringLiteral("select first 1 1 from " + object.Name));
        } else if (object.Type == "CC") {
            block +=
                index + "  tabela = null;\n  coluna = null;\n" +
                "  select first 1 f.rdb$computed_source, trim(trailing from rf.rdb$relation_name),\n"
                "         trim(trailing from rf.rdb$field_name)\n"
                "    from rdb$fields f join rdb$relation_fields rf on rf.rdb$field_source = f.rdb$field_name\n"
                "   where f.rdb$field_name = " +
                SqlStringLiteral(DomainOf(object.Name)) + "\n    into :fonte, :tabela, :coluna;\n" +
                StubOrReadOneRow("trim(fonte) starting with '(cast(null as '",
                                 "'select first 1 1 from \"' || replace(tabela, '\"', '\"\"') || '\" where \"' || "
                                 "replace(coluna, '\"', '\"\"') || '\" is null or 1 = 1'",
                                 "'select first 1 1 from ' || tabela || ' where ' || coluna || ' is null or 1 = 1'");
        }
    }
    if (block.empty()) return {};
    return "set list on;\n"
           "set term ^ ;\n"
           "execute block returns (i integer, estado varchar(10)) as\n"
           "  declare fonte blob sub_type text character set utf8;\n"
           "  declare valido smallint;\n"
           "  declare tabela varchar(63) character set utf8;\n"
           "  declare coluna varchar(63) character set utf8;\n"
           "  declare sql varchar(1000) character set utf8;\n"
           "  declare dialeto smallint;\n"
           "  declare x integer;\n"
           "begin\n"
           "  select mon$sql_dialect from mon$database into :dialeto;\n" +
           block +
           "end^\n"
           "set term ; ^\n";
}

std::map<size_t, TKeptDefinition> ParseKeptDefinitions(std::string_view output) {
    std::map<size_t, TKeptDefinition> states;
    long long index = -1;
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = Trim(rawLine);
        if (line.starts_with("I ")) {
            index = ParseIntOr(Trim(std::string_view(line).substr(2)), -1);
        } else if (line.starts_with("ESTADO ") && index >= 0) {
            const std::string state = Trim(std::string_view(line).substr(7));
            if (state == "STUB") states[static_cast<size_t>(index)] = TKeptDefinition::kdStub;
            if (state == "ATIVA") states[static_cast<size_t>(index)] = TKeptDefinition::kdActive;
            if (state == "INVALIDA") states[static_cast<size_t>(index)] = TKeptDefinition::kdInvalid;
            index = -1;
        }
    }
    return states;
}

std::string KeptDefinitionText(TKeptDefinition kept) {
    switch (kept) {
        case TKeptDefinition::kdActive:
            return "mantém a definição original, que continua ativa";
        case TKeptDefinition::kdInvalid:
            return "mantém a definição original, que está inválida";
        case TKeptDefinition::kdStub:
            break;
    }
    return {};
}

void TMigrator::NameKeptDefinitions(TJobResult& job) {
    if (!job.ResultData.Read) return;
    std::vector<TObjectResult> failed;
    std::vector<const TObjectResult*> rows;
    for (const TObjectResult& object : job.ResultData.Objects) {
        if (object.Compiled) continue;
        failed.push_back(object);
        rows.push_back(&object);
    }
    const std::string script = KeptDefinitionsScript(failed);
    if (script.empty()) return;
    const std::string path = WriteJobFile("verificacao", "definicoes_mantidas.sql", script);
    TCommandOutcome outcome;
    RunVerifyIsql(VerifyIsqlCommand(false, path), outcome);
    if (outcome.ExitCode != 0 || !IsqlStatementsRan(outcome)) {
        Log.Warning(FormatText("%s: não foi possível saber quais objetos com erro mantêm a definição original: %s",
                               {job.DatabaseName, Trim(outcome.ErrorOutput)}));
        return;
    }
    for (const auto& [index, kept] : ParseKeptDefinitions(outcome.Output)) {
        const std::string text = KeptDefinitionText(kept);
        if (text.empty() || index >= rows.size()) continue;
        const TObjectResult& row = *rows[index];
        KeptDefinitions[{row.Type, row.Name}] = text;
        job.KeptDefinitions.push_back(row.Type + " " + row.Name + ": " + text);
        Log.Warning(FormatText("%s: %s %s %s", {job.DatabaseName, row.Type, row.Name, text}));
    }
}

}  // namespace vellup
