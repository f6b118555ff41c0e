// The connection character set of the internal scripts: chosen once per job,
// before any tool has changed anything, from the database the job reads.
#include "engine/uisqlcharset.h"

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/udatavalues.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

// Character sets whose text the program decodes from isql's output.
constexpr std::string_view kDecodedCharsets[] = {"WIN1250", "WIN1251", "WIN1252", "ISO8859_1", "UTF8"};

// A condition true when a text holds a character beyond ASCII: in a
// multi-byte character set it then has more bytes than characters.
std::string NonAscii(const std::string& text) {
    return "octet_length(" + text + ") <> char_length(" + text + ")";
}

std::string NonAsciiName(const std::string& name) {
    return NonAscii("trim(" + name + ")");
}

}  // namespace

TIsqlCharsetChoice ChooseIsqlCharset(std::string_view configured, std::string_view databaseDefault, bool accentedCode) {
    const std::string chosen = Trim(configured);
    if (!chosen.empty()) return {chosen, "charset_isql", false};
    const std::string database = UpperCase(Trim(databaseDefault));
    if (database.empty() || database == "NONE") {
        if (accentedCode) return {"", "", true};
        return {"NONE", "o padrão do banco; o código dos objetos não tem texto acentuado", false};
    }
    for (const std::string_view decoded : kDecodedCharsets) {
        if (database == decoded) return {database, "o padrão do banco", false};
    }
    return {"UTF8", "o banco usa " + database + ", lido como UTF8", false};
}

std::string DefaultCharsetScript() {
    return "set list on;\n"
           "select coalesce(trim(d.rdb$character_set_name), 'NONE') as csdb from rdb$database d;\n";
}

std::string AccentedCodeScript() {
    // The sources and every name the rebuilt statements write: the objects,
    // their parameters and columns, the tables their triggers and computed
    // columns belong to, and the domains parameters are declared on.
    return "set list on;\n"
           "select first 20 x.obj as obj from (\n"
           "  select 'SP ' || trim(p.rdb$procedure_name) as obj from rdb$procedures p\n"
           "   where coalesce(p.rdb$system_flag, 0) = 0\n"
           "     and (" +
           NonAscii("p.rdb$procedure_source") + " or " + NonAsciiName("p.rdb$procedure_name") +
           ")\n"
           "  union all\n"
           "  select distinct 'SP ' || trim(pp.rdb$procedure_name) from rdb$procedure_parameters pp\n"
           "   where coalesce(pp.rdb$system_flag, 0) = 0\n"
           "     and (" +
           NonAsciiName("pp.rdb$parameter_name") + " or " + NonAsciiName("pp.rdb$field_source") +
           ")\n"
           "  union all\n"
           "  select 'TR ' || trim(t.rdb$trigger_name) from rdb$triggers t\n"
           "   where coalesce(t.rdb$system_flag, 0) = 0\n"
           "     and (" +
           NonAscii("t.rdb$trigger_source") + " or " + NonAsciiName("t.rdb$trigger_name") + " or " +
           NonAsciiName("t.rdb$relation_name") +
           ")\n"
           "  union all\n"
           "  select 'VW ' || trim(r.rdb$relation_name) from rdb$relations r\n"
           "   where r.rdb$view_source is not null\n"
           "     and (" +
           NonAscii("r.rdb$view_source") + " or " + NonAsciiName("r.rdb$relation_name") +
           " or exists(select 1 from rdb$relation_fields rf where rf.rdb$relation_name = r.rdb$relation_name\n"
           "                   and " +
           NonAsciiName("rf.rdb$field_name") +
           "))\n"
           "  union all\n"
           "  select 'CC ' || trim(f.rdb$field_name) from rdb$fields f\n"
           "    join rdb$relation_fields rf on rf.rdb$field_source = f.rdb$field_name\n"
           "   where f.rdb$computed_source is not null\n"
           "     and (" +
           NonAscii("f.rdb$computed_source") + " or " + NonAsciiName("rf.rdb$relation_name") + " or " +
           NonAsciiName("rf.rdb$field_name") +
           ")\n"
           "  union all\n"
           "  select 'CD ' || trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) from rdb$relation_fields "
           "rf\n"
           "   where rf.rdb$default_source is not null and coalesce(rf.rdb$system_flag, 0) = 0\n"
           "     and (" +
           NonAscii("rf.rdb$default_source") + " or " + NonAsciiName("rf.rdb$relation_name") + " or " +
           NonAsciiName("rf.rdb$field_name") +
           ")\n"
           ") x;\n";
}

std::string ParseDefaultCharset(std::string_view output) {
    for (const std::string& line : SplitLines(output)) {
        if (const auto value = ListModeValue(line, "CSDB")) return *value;
    }
    return {};
}

TStringList ParseAccentedCode(std::string_view output) {
    TStringList objects;
    for (const std::string& line : SplitLines(output)) {
        if (const auto value = ListModeValue(line, "OBJ"); value && !value->empty()) objects.push_back(*value);
    }
    return objects;
}

std::string DamagedSourceScript() {
    // Each object's source between "<<<" and ">>>", so that no line of it is
    // taken for one of isql's labels.
    const auto select = [](const std::string& object, const std::string& source, const std::string& blr,
                           const std::string& from) {
        return "select '<<' || " + object + " || '>>' as obj, '<<<' || " + source + " || '>>>' as src, " + blr +
               " as blr\n  from " + from + " and " + source + " containing '?';\n";
    };
    return "set blob all;\nset list on;\n" +
           select("'SP ' || trim(p.rdb$procedure_name)", "p.rdb$procedure_source", "p.rdb$procedure_blr",
                  "rdb$procedures p where coalesce(p.rdb$system_flag, 0) = 0") +
           select("'TR ' || trim(t.rdb$trigger_name)", "t.rdb$trigger_source", "t.rdb$trigger_blr",
                  "rdb$triggers t where coalesce(t.rdb$system_flag, 0) = 0") +
           select("'VW ' || trim(r.rdb$relation_name)", "r.rdb$view_source", "r.rdb$view_blr",
                  "rdb$relations r where r.rdb$view_blr is not null") +
           select("'CC ' || trim(f.rdb$field_name)", "f.rdb$computed_source", "f.rdb$computed_blr",
                  "rdb$fields f where f.rdb$computed_blr is not null") +
           select("'CD ' || trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)", "rf.rdb$default_source",
                  "rf.rdb$default_value", "rdb$relation_fields rf where coalesce(rf.rdb$system_flag, 0) = 0");
}

std::vector<std::string> BlrTextLiterals(std::string_view listing) {
    std::vector<std::string> literals;
    size_t at = 0;
    const auto blank = [&] {
        const char c = listing[at];
        return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    // The next number or quoted character of the listing, as a byte; false
    // at anything else (the next verb).
    const auto next = [&](int& value) {
        while (at < listing.size() && blank()) ++at;
        if (at + 2 < listing.size() && listing[at] == '\'' && listing[at + 2] == '\'') {
            value = static_cast<unsigned char>(listing[at + 1]);
            at += 3;
            return true;
        }
        const size_t start = at;
        if (at < listing.size() && listing[at] == '-') ++at;
        while (at < listing.size() && IsAsciiDigit(listing[at])) ++at;
        if (at == start || (at == start + 1 && listing[start] == '-')) return false;
        value = ParseIntOr(listing.substr(start, at - start), 0) & 0xFF;
        return true;
    };
    constexpr std::string_view kLiteral = "blr_literal,";
    for (size_t found = listing.find(kLiteral); found != std::string_view::npos;
         found = listing.find(kLiteral, found + kLiteral.size())) {
        at = found + kLiteral.size();
        while (at < listing.size() && blank()) ++at;
        int header = 0;
        if (listing.substr(at).starts_with("blr_text2,")) {
            header = 4;  // character set and length, two bytes each
            at += 10;
        } else if (listing.substr(at).starts_with("blr_text,")) {
            header = 2;
            at += 9;
        } else {
            continue;
        }
        int bytes[4] = {0, 0, 0, 0};
        bool complete = true;
        for (int i = 0; i < header && complete; ++i) complete = next(bytes[i]);
        if (!complete) continue;
        const int length = header == 4 ? bytes[2] + 256 * bytes[3] : bytes[0] + 256 * bytes[1];
        std::string literal;
        int value = 0;
        while (static_cast<int>(literal.size()) < length && next(value)) literal += static_cast<char>(value);
        if (static_cast<int>(literal.size()) == length) literals.push_back(std::move(literal));
    }
    return literals;
}

bool SourceLostLiteral(std::string_view source, std::string_view literal) {
    std::string kept;
    std::string damaged;
    bool beyondAscii = false;
    for (const char c : literal) {
        const bool high = static_cast<unsigned char>(c) >= 0x80;
        beyondAscii = beyondAscii || high;
        kept += c == '\'' ? std::string("''") : std::string(1, c);
        damaged += high ? std::string("?") : c == '\'' ? std::string("''") : std::string(1, c);
    }
    if (!beyondAscii || source.find("'" + kept + "'") != std::string_view::npos) return false;
    return source.find("'" + damaged + "'") != std::string_view::npos;
}

TStringList ParseDamagedSources(std::string_view output) {
    TStringList objects;
    size_t at = 0;
    while (true) {
        const size_t label = output.find("OBJ", at);
        if (label == std::string_view::npos) break;
        if (label > 0 && output[label - 1] != '\n') {
            at = label + 3;
            continue;
        }
        const size_t nameStart = output.find("<<", label);
        const size_t nameEnd = nameStart == std::string_view::npos ? nameStart : output.find(">>", nameStart);
        const size_t sourceStart = nameEnd == std::string_view::npos ? nameEnd : output.find("<<<", nameEnd);
        if (sourceStart == std::string_view::npos) break;
        size_t sourceEnd = output.find(">>>\n", sourceStart + 3);
        while (sourceEnd != std::string_view::npos && !output.substr(sourceEnd + 4).starts_with("BLR")) {
            sourceEnd = output.find(">>>\n", sourceEnd + 1);
        }
        if (sourceEnd == std::string_view::npos) break;
        const size_t blrEnd = output.find("\nOBJ", sourceEnd);
        const std::string_view source = output.substr(sourceStart + 3, sourceEnd - sourceStart - 3);
        const std::string_view blr =
            output.substr(sourceEnd, blrEnd == std::string_view::npos ? blrEnd : blrEnd - sourceEnd);
        for (const std::string& literal : BlrTextLiterals(blr)) {
            if (SourceLostLiteral(source, literal)) {
                objects.push_back(std::string(output.substr(nameStart + 2, nameEnd - nameStart - 2)));
                break;
            }
        }
        at = blrEnd == std::string_view::npos ? output.size() : blrEnd + 1;
    }
    return objects;
}

bool TMigrator::SelectIsqlCharset(TJobResult& job, bool onSource) {
    if (!RunsScripts()) return true;
    IsqlCharset = Trim(Settings.CharsetIsql);
    TIsqlCharsetChoice choice = ChooseIsqlCharset(IsqlCharset, "", false);
    // Read through UTF8, which both versions' isql speak and which holds
    // every name, from the database the job starts from.
    const TFirebirdInstall& install = onSource ? SourceInstall : TargetInstall;
    const std::string& database = onSource ? SourceFile : TargetDatabase;
    // The problem when isql failed, otherwise empty.
    const auto query = [&](const std::string& fileName, const std::string& script, std::string& output) {
        const std::string folder = IncludeTrailingPathDelimiter(TempDir) + "charset";
        std::filesystem::create_directories(Utf8Path(folder));
        const std::string path = IncludeTrailingPathDelimiter(folder) + fileName;
        WriteTextFile(path, script);
        TToolCommand isql{{install.ToolPath("isql"), "-q", "-ch", "UTF8", "-nod", "-i", path}, ""};
        AddCredentials(isql, onSource ? Settings.SysdbaUser : Settings.OwnerUser,
                       onSource ? Settings.SysdbaPassword : Settings.OwnerPassword);
        isql.Args.push_back(database);
        TCommandOutcome outcome;
        RunTool(isql, "utf8", outcome);
        output = std::move(outcome.Output);
        const std::string errors = Trim(outcome.ErrorOutput);
        if (outcome.ExitCode == 0 && (errors.empty() || ContainsText(errors, "warning"))) return std::string();
        return errors.empty() ? "isql exit code " + std::to_string(outcome.ExitCode) : errors;
    };
    // The sources that lost letters are looked for in the same run as the
    // default character set; they refuse the job whatever the connection.
    std::string output;
    std::string problem = query("padrao.sql", DefaultCharsetScript() + DamagedSourceScript(), output);
    if (!problem.empty()) {
        // A database isql cannot read fails the steps that need it, with
        // their own messages; UTF8 loses no character meanwhile.
        Log.Warning(FormatText("%s: conjunto de caracteres do banco não lido: %s", {job.DatabaseName, problem}));
        if (IsqlCharset.empty()) choice = {"UTF8", "o conjunto de caracteres do banco não foi lido", false};
    } else {
        const TStringList damaged = ParseDamagedSources(output);
        if (!damaged.empty()) {
            const std::string message = FormatText(kDamagedSourceMessage, {JoinStrings(damaged, ", ")});
            Log.Error(job.DatabaseName + ": " + message);
            AddJobError(job, message);
            return false;
        }
        const std::string databaseDefault = ParseDefaultCharset(output);
        // Only a NONE database needs to know whether its code is plain ASCII.
        const std::string upper = UpperCase(databaseDefault);
        if (IsqlCharset.empty() && (upper.empty() || upper == "NONE")) {
            problem = query("acentos.sql", AccentedCodeScript(), output);
            if (!problem.empty()) {
                AddJobError(job, FormatText("não foi possível ler o código dos objetos do banco NONE: %s", {problem}));
                return false;
            }
            const TStringList accented = ParseAccentedCode(output);
            choice = ChooseIsqlCharset("", databaseDefault, !accented.empty());
            if (choice.Refused) {
                Log.Error(
                    FormatText("%s: objetos com texto acentuado: %s", {job.DatabaseName, JoinStrings(accented, ", ")}));
                AddJobError(job, kNoneCharsetMessage);
                return false;
            }
        } else if (IsqlCharset.empty()) {
            choice = ChooseIsqlCharset("", databaseDefault, false);
        }
    }
    IsqlCharset = choice.Charset;
    IsqlCodePage = CharsetToCodePage(IsqlCharset);
    Log.Info(FormatText("%s: conjunto de caracteres das conexões do isql com o novo banco: %s (%s)",
                        {job.DatabaseName, IsqlCharset, choice.Reason}));
    return true;
}

}  // namespace vellup
