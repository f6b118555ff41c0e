// The pending script: beside the output, "<output name>_pendentes.sql" holds
// for every object that did not recompile or was not restored its original
// code as an isql script the administrator can edit and run against the new
// database, each preceded by Firebird's error and the rewritten text that
// was tried. The code is read from the migration schema after the summary,
// before the clean-up script drops it.
#include <filesystem>
#include <map>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "platform/ufiles.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRowColumn = "VELLUP_ROW";
constexpr char kSeparator = '\x1f';

// Every failed object as rows of one column: "H", number, type, name,
// result; then its tried text ("T" ... 1) and its original text (... 2) in
// pieces short enough for one row each. Texts are escaped as the result
// rows are (UnescapeResultField); every row ends with "|", so that no
// trailing blank of a piece is lost.
constexpr const char* kPendingQuery = R"(set list on;
set term ^ ;
execute block returns (vellup_row varchar(8000) character set utf8)
as
  declare n integer = 0;
  declare tp varchar(2);
  declare nm varchar(63) character set utf8;
  declare res varchar(3000) character set utf8;
  declare tentado blob sub_type text character set utf8;
  declare original blob sub_type text character set utf8;
  declare texto blob sub_type text character set utf8;
  declare parte smallint;
  declare p integer;
  declare tamanho integer;
  declare pedaco varchar(1000) character set utf8;
  declare function esc (t varchar(3000) character set utf8) returns varchar(6000) character set utf8
  as
  begin
    return replace(replace(replace(replace(t, '\', '\\'), ascii_char(10), '\n'), ascii_char(13), '\r'),
                   ascii_char(31), '\u');
  end
begin
  for select o.tipo, o.nome, substring(coalesce(o.resultado, '') from 1 for 3000),
             coalesce(o.ddlh, '') || coalesce(o.ddlb, ''),
             coalesce(o.ddlh_original, '') || coalesce(o.ddlb_original, '')
        from xolt_objetos o
       where o.resultado is null or o.resultado not starting with 'OK'
       order by o.tipo, o.nome
        into :tp, :nm, :res, :tentado, :original
  do
  begin
    n = n + 1;
    vellup_row = 'H' || ascii_char(31) || n || ascii_char(31) || tp || ascii_char(31) || esc(nm)
                 || ascii_char(31) || esc(res) || '|';
    suspend;
    parte = 1;
    while (parte <= 2) do
    begin
      texto = iif(parte = 1, tentado, original);
      tamanho = coalesce(char_length(texto), 0);
      p = 1;
      while (p <= tamanho) do
      begin
        pedaco = substring(texto from p for 1000);
        vellup_row = 'T' || ascii_char(31) || n || ascii_char(31) || parte || ascii_char(31) || esc(pedaco) || '|';
        suspend;
        p = p + 1000;
      end
      parte = parte + 1;
    end
  end
end^
set term ; ^
)";

TStringList Fields(std::string_view row) {
    TStringList fields;
    size_t from = 0;
    while (true) {
        const size_t to = row.find(kSeparator, from);
        fields.emplace_back(row.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos) return fields;
        from = to + 1;
    }
}

// The stored result without its error marker.
std::string FirebirdError(const std::string& result) {
    std::string text = Trim(WithoutMigrationTrace(result));
    if (text.starts_with("#ERRO#")) text = Trim(text.substr(6));
    if (text.starts_with("N2")) text = Trim(text.substr(2));
    if (text.starts_with(":")) text = Trim(text.substr(1));
    return text.empty() ? "não recompilado" : text;
}

// The header of a stored DDL made into one that creates the object as well
// as replacing it, so the script runs whether or not the object exists.
std::string CreateOrAlter(std::string text) {
    static const std::pair<std::string_view, std::string_view> kForms[] = {
        {"ALTER PROCEDURE ", "CREATE OR ALTER PROCEDURE "}, {"ALTER FUNCTION ", "CREATE OR ALTER FUNCTION "},
        {"ALTER PACKAGE ", "CREATE OR ALTER PACKAGE "},     {"RECREATE VIEW ", "CREATE OR ALTER VIEW "},
        {"CREATE VIEW ", "CREATE OR ALTER VIEW "},
    };
    for (const auto& [from, to] : kForms) {
        if (text.starts_with(from)) return std::string(to) + text.substr(from.size());
    }
    return text;
}

// Each line of the text as a comment line, indented.
void AddCommentLines(std::string& script, const std::string& text) {
    for (const std::string& line : SplitLines(text)) script += "--   " + TrimRight(line) + "\n";
}

// The first line of the script: it names the output it was written for.
std::string PendingScriptFirstLine(const std::string& database) {
    return "-- Objetos não migrados do banco " + OneLineText(database);
}

// database: the output the script was written for; target: where the new
// database is (the output, or the work file a failed job kept).
std::string PendingScriptText(const std::string& database, const std::string& target, const std::string& path,
                              const std::vector<TMigrator::TPendingObject>& objects,
                              const std::vector<TObjectResult>& notRestored,
                              const std::map<std::string, std::string>& notRestoredCode,
                              const std::map<std::pair<std::string, std::string>, std::string>& kept) {
    std::string script;
    script += PendingScriptFirstLine(database) + "\n";
    if (target != database) {
        script +=
            "--\n"
            "-- O novo banco não foi publicado: a migração terminou com ERRO e o banco ficou em\n"
            "--   " +
            OneLineText(target) +
            "\n"
            "-- (veja os erros no log). O script abaixo vale para esse arquivo.\n";
    }
    script +=
        "--\n"
        "-- Para cada objeto que não compilou no Firebird 5, o código original como estava no banco de\n"
        "-- origem, precedido do erro do Firebird e do texto reescrito que foi tentado. Corrija o que for\n"
        "-- preciso e execute este script no novo banco, com o conjunto de caracteres UTF8:\n"
        "--\n"
        "--   isql -ch UTF8 -i \"" +
        OneLineText(path) + "\" \"" + OneLineText(target) +
        "\"\n"
        "--\n"
        "-- Até ser recriado, cada procedimento ou trigger destes levanta, quando chamado ou disparado, a\n"
        "-- exceção " +
        std::string(kStubException) +
        " com o seu nome; um campo calculado dá NULL.\n"
        "-- Quando nenhum objeto depender mais dela, remova a exceção:\n"
        "--\n"
        "--   DROP EXCEPTION " +
        std::string(kStubException) + ";\n\n";
    script += "SET TERM ^ ;\n";
    for (const TObjectResult& object : notRestored) {
        script += "\n-- " + std::string(72, '=') + "\n";
        script += "-- " + OneLineText(object.Type + " " + object.Name + ": " + object.Result.value_or("")) + "\n";
        const auto code = notRestoredCode.find(object.Name);
        if (code != notRestoredCode.end()) {
            // As a comment: Firebird 5 refuses it as it stands.
            script +=
                "-- O Firebird 5 não aceita este objeto, e a restauração o deixou de fora; um trigger de DDL\n"
                "-- (ON ... DDL STATEMENT) pode fazer o mesmo papel. O código original, no banco de origem:\n";
            AddCommentLines(script, code->second);
            continue;
        }
        script +=
            "-- O Firebird 5 não aceita este objeto, e a restauração o deixou de fora. O código original está\n"
            "-- no banco de origem (num backup: no banco que o gbak do Firebird 2.5 restaurar dele), em\n"
            "-- RDB$TRIGGERS, RDB$TRIGGER_NAME = '" +
            OneLineText(ReplaceAll(object.Name, "'", "''")) +
            "';\n"
            "-- um trigger de DDL (ON ... DDL STATEMENT) pode fazer o mesmo papel.\n";
    }
    for (const TMigrator::TPendingObject& object : objects) {
        script += "\n-- " + std::string(72, '=') + "\n";
        script += "-- " + OneLineText(object.Type + " " + object.Name) + "\n";
        if (const auto found = kept.find({object.Type, object.Name}); found != kept.end()) {
            script += "-- No novo banco o objeto " + found->second + ".\n";
        }
        script += "-- Erro do Firebird:\n";
        AddCommentLines(script, FirebirdError(object.Error));
        if (!Trim(object.Tried).empty()) {
            script += "-- Texto reescrito que foi tentado:\n";
            AddCommentLines(script, object.Tried);
        }
        // Line breaks of the script's own kind: the stored headers end their lines with CR LF.
        std::string original = TrimRight(JoinStrings(SplitLines(object.Original), "\n"));
        if (Trim(original).empty()) {
            script += "-- O código original deste objeto não pôde ser montado.\n";
            continue;
        }
        // A view's stored text ends with its own terminator.
        if (original.ends_with(";")) original = TrimRight(original.substr(0, original.size() - 1));
        script += CreateOrAlter(original) + "^\n";
    }
    script += "\nSET TERM ; ^\nCOMMIT;\n";
    return script;
}

}  // namespace

std::string PendingScriptFile(const std::string& outputDatabase) {
    return RemoveFileExtension(outputDatabase) + "_pendentes.sql";
}

bool IsPendingScriptOf(const std::string& path, const std::string& outputDatabase) {
    return ReadFirstLine(path) == PendingScriptFirstLine(outputDatabase);
}

std::string TMigrator::PendingScriptPath() const {
    if (OutputDatabase.empty()) return {};
    return PendingScriptFile(OutputDatabase);
}

void TMigrator::ReadPendingObjects(TJobResult& job, const std::string& summaryFile) {
    PendingObjects.clear();
    // Every object's result is in hand and none failed: nothing is pending,
    // and no isql needs to start to say so.
    if (job.ResultData.Read && job.ResultData.FailedCount() == 0) return;
    const std::string path = PathToUtf8(Utf8Path(summaryFile).parent_path() / "pendentes.sys");
    try {
        WriteTextFile(path, kPendingQuery);
        TCommandOutcome outcome;
        RunVerifyIsql(VerifyIsqlCommand(false, path), outcome);
        // The results read hold the error marker: only isql's own errors count.
        if (outcome.ExitCode != 0 || ContainsText(outcome.ErrorOutput, "Statement failed")) {
            throw std::runtime_error(Trim(outcome.ErrorOutput));
        }
        std::map<int, TPendingObject> objects;
        for (const std::string& line : SplitLines(outcome.Output)) {
            if (!line.starts_with(kRowColumn) || line.size() == kRowColumn.size()) continue;
            const size_t start = line.find_first_not_of(" \t", kRowColumn.size());
            if (start == std::string::npos || line.back() != '|') continue;
            const TStringList fields = Fields(std::string_view(line).substr(start, line.size() - 1 - start));
            const int number = fields.size() > 1 ? ParseIntOr(fields[1], -1) : -1;
            if (fields[0] == "H" && fields.size() == 5) {
                TPendingObject& object = objects[number];
                object.Type = fields[2];
                object.Name = UnescapeResultField(fields[3]);
                object.Error = UnescapeResultField(fields[4]);
            } else if (fields[0] == "T" && fields.size() == 4 && objects.contains(number)) {
                TPendingObject& object = objects[number];
                (fields[2] == "1" ? object.Tried : object.Original) += UnescapeResultField(fields[3]);
            }
        }
        for (auto& [number, object] : objects) PendingObjects.push_back(std::move(object));
    } catch (const std::exception& error) {
        PendingObjects.clear();
        Log.Warning(FormatText("%s: código dos objetos com erro não lido: %s", {job.DatabaseName, error.what()}));
    }
}

bool TMigrator::WritePendingScript(TJobResult& job) {
    const std::string path = PendingScriptPath();
    if (path.empty()) return true;
    if (PendingObjects.empty() && job.NotRestored.empty()) {
        // A script of an earlier run would name objects this output no longer lacks.
        const bool newOutput =
            Settings.UpgradeDbs ? Publishable && job.KeptWorkFile.empty() : RunsScripts() && !StepFailed;
        if (newOutput && PathExists(path)) {
            std::error_code error;
            if (fs::remove(Utf8Path(path), error)) Log.Info("Script de objetos pendentes antigo removido: " + path);
        }
        return true;
    }
    std::string problem;
    if (!platform::PublishFile(
            path,
            PendingScriptText(OutputDatabase, job.KeptWorkFile.empty() ? OutputDatabase : job.KeptWorkFile, path,
                              PendingObjects, job.NotRestored, NotRestoredCode, KeptDefinitions),
            platform::TNewFileAccess::nfaPlain, problem)) {
        AddJobError(job, FormatText("Não foi possível gravar o script de objetos pendentes %s: %s", {path, problem}));
        return false;
    }
    job.PendingScript = path;
    Log.Info(FormatText("%s: código original dos objetos não migrados em: %s", {job.DatabaseName, path}));
    return true;
}

}  // namespace vellup
