// How many parallel workers a restore asks for. Firebird 5's gbak loads the
// data with that many connections and has the engine build every index with
// that many workers, each scanning its own pointer pages. The data of a
// migration come through one stream from the legacy gbak, whatever the
// workers; the index builds are what they can speed up. The index of a
// foreign key, though, looks every key up in its partner index, and every
// worker walks the same few pages of it from the root: they contend for the
// same buffers of the page cache, and eight workers built such indexes three
// times as slowly as one.
#include "engine/urestoreworkers.h"

#include <algorithm>
#include <charconv>

#include "common/ustrutil.h"
#include "engine/umigrator.h"

namespace vellup {

namespace {

TRestoreWorkersChoice One(const TRestoreWorkersInput& input, std::string reason) {
    return {1, input.EngineDefault > 1, std::move(reason)};
}

// The count after a list-mode column name, or nothing.
std::optional<int> ListCount(const std::string& rawLine, std::string_view column) {
    const std::optional<std::string> found = ListModeValue(rawLine, column);
    if (!found) return std::nullopt;
    const std::string& value = *found;
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 0) return std::nullopt;
    return count;
}

}  // namespace

bool RestoreShapeMatters(const TRestoreWorkersInput& input) {
    return input.Share >= 2 && !input.MetadataOnly && !input.FromBackupFile &&
           input.SourceBytes >= kParallelRestoreMinBytes;
}

TRestoreWorkersChoice ChooseRestoreWorkers(const TRestoreWorkersInput& input) {
    if (input.Share < 2) {
        return {1, false, "os processadores à disposição desta restauração não comportam mais de um processo"};
    }
    if (input.MetadataOnly) return One(input, "a análise prévia restaura só os metadados");
    if (input.FromBackupFile) {
        return One(
            input,
            "o que um backup (.fbk) contém só se sabe depois de restaurado, e com chaves estrangeiras mais processos "
            "podem deixar a restauração mais lenta");
    }
    if (!RestoreShapeMatters(input)) {
        return One(input, FormatText("banco de %s MB: pequeno demais para ganhar com mais processos",
                                     {std::to_string(input.SourceBytes >> 20)}));
    }
    if (!input.Shape) {
        return One(input, FormatText("a estrutura do banco de origem não foi lida (%s)", {input.ShapeProblem}));
    }
    const TRestoreShape& shape = *input.Shape;
    if (shape.ForeignKeys > 0) {
        return One(input, FormatText("o banco tem %s chave(s) estrangeira(s), cujos índices o Firebird 5 cria mais "
                                     "devagar com mais processos",
                                     {std::to_string(shape.ForeignKeys)}));
    }
    if (shape.Indexes == 0) {
        return One(input, "o banco não tem índices a criar, e os dados chegam num único fluxo do backup");
    }
    const int32_t wanted = std::min(input.Share, kMostRestoreWorkers);
    std::string reason = FormatText("sem chaves estrangeiras, os %s índice(s) das %s tabela(s) são criados em paralelo",
                                    {std::to_string(shape.Indexes), std::to_string(shape.Tables)});
    if (input.Allowed >= wanted) return {wanted, true, std::move(reason)};
    // Asking for more than the server allows fails the restore or silently
    // restores with one worker, depending on the release.
    const int32_t allowed = std::max(input.Allowed, 1);
    return {allowed, allowed > 1 || input.EngineDefault > 1,
            FormatText("%s; MaxParallelWorkers em %s permite %s", {reason, input.ConfigFile, std::to_string(allowed)})};
}

std::string RestoreShapeScript() {
    // Only what the restore builds: an index restored inactive is not built,
    // and the foreign key of one is not checked.
    return "set list on;\n"
           "select\n"
           "  (select count(*) from rdb$relations r\n"
           "    where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null) as tabelas,\n"
           "  (select count(*) from rdb$indices i\n"
           "    where coalesce(i.rdb$system_flag, 0) = 0 and coalesce(i.rdb$index_inactive, 0) = 0) as indices,\n"
           "  (select count(*) from rdb$relation_constraints c\n"
           "    join rdb$indices i on i.rdb$index_name = c.rdb$index_name\n"
           "    where c.rdb$constraint_type = 'FOREIGN KEY' and coalesce(i.rdb$index_inactive, 0) = 0)\n"
           "    as chaves_estrangeiras\n"
           "from rdb$database;\n";
}

std::optional<TRestoreShape> ParseRestoreShape(std::string_view output) {
    std::optional<int> tables, indexes, foreignKeys;
    for (const std::string& line : SplitLines(output)) {
        if (const auto count = ListCount(line, "TABELAS")) tables = count;
        if (const auto count = ListCount(line, "INDICES")) indexes = count;
        if (const auto count = ListCount(line, "CHAVES_ESTRANGEIRAS")) foreignKeys = count;
    }
    if (!tables || !indexes || !foreignKeys) return std::nullopt;
    return TRestoreShape{*tables, *indexes, *foreignKeys};
}

}  // namespace vellup
