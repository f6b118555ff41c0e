#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellup {

// What the restore of a database will build once the data are in, read from
// the source before its backup.
struct TRestoreShape {
    int Tables = 0;
    int Indexes = 0;      // active user indexes, those of the keys included
    int ForeignKeys = 0;  // foreign keys whose index is active
};

// Everything the number of restore workers is chosen from.
struct TRestoreWorkersInput {
    int32_t Share = 1;       // the job's share of the processors (TFirebirdInstall::ParallelWorkers)
    int32_t Allowed = 1;     // MaxParallelWorkers of the target's firebird.conf
    // ParallelWorkers of that firebird.conf (at most Allowed): what the
    // engine builds the indexes with when the restore names no workers.
    int32_t EngineDefault = 1;
    std::string ConfigFile;  // that firebird.conf, as the log names it
    bool MetadataOnly = false;
    bool FromBackupFile = false;  // a .fbk: its shape is known only once restored
    std::uint64_t SourceBytes = 0;
    std::optional<TRestoreShape> Shape;  // nothing when not read
    std::string ShapeProblem;            // why it could not be read
};

struct TRestoreWorkersChoice {
    int32_t Workers = 1;
    // "-par" and Workers go on the restore's command line: always for more
    // than one, and for one where the server's ParallelWorkers would
    // otherwise build the indexes with more (a gbak without -par, Firebird
    // 4.0's, then still restores where that setting is not raised).
    bool Explicit = false;
    std::string Reason;  // Portuguese, for the log
};

// The most workers a restore asks for by itself: Firebird 5.0.4 restored
// 60 tables with 300 indexes and no foreign key 4-9 % faster with two
// workers than with one, and no faster or up to 12 % slower with four or
// eight; a database with foreign keys was slower with any more than one.
inline constexpr int32_t kMostRestoreWorkers = 2;
// Below this size no table spans enough pointer pages for its index to be
// built by more than a worker or two.
inline constexpr std::uint64_t kParallelRestoreMinBytes = std::uint64_t{64} << 20;

// The workers a restore asks for so that they never cost time: one for a
// database with foreign keys (every key checked against its partner index
// from every worker contends for the same cached pages), for one without
// indexes (its data come in one stream, whatever the workers), for a small
// one, and wherever the shape is unknown; otherwise the processors' share,
// at most kMostRestoreWorkers and what MaxParallelWorkers allows.
TRestoreWorkersChoice ChooseRestoreWorkers(const TRestoreWorkersInput& input);

// Whether the choice depends on the source's shape, so that it is worth
// reading.
bool RestoreShapeMatters(const TRestoreWorkersInput& input);

// The query of the shape ("TABELAS", "INDICES", "CHAVES_ESTRANGEIRAS"), for
// the legacy isql in list mode, and the reading of its output; nothing when
// a count is missing.
std::string RestoreShapeScript();
std::optional<TRestoreShape> ParseRestoreShape(std::string_view output);

}  // namespace vellup
