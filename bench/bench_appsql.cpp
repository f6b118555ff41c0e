// Times the check of the application's statements: a WIN1252 database of a
// sales screen is made with the legacy tools and copied to the target by the
// two gbak, then STATEMENTS distinct statements (selects with joins and
// sums, parameters, inserts, updates, deletes, EXECUTE BLOCK, some that fail
// on the target or on both) are prepared on both sides by the step a job
// runs.
//   bench_appsql BASE_FOLDER [STATEMENTS] [ROUNDS]
// Prints each round's wall time, the median, the time per statement and the
// counts the step found. Aim: 5,000 statements in under a minute.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/uappsql.h"
#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"

namespace {

using namespace vellup;

class TAppSqlBench : public TMigrator {
public:
    using TMigrator::CheckAppSql;
    using TMigrator::TMigrator;
};

constexpr const char* kSchema =
    "create table cliente (id integer not null primary key, nome varchar(60) not null, cidade varchar(40),\n"
    "  local varchar(30), limite numeric(18, 2));\n"
    "create index ix_cliente_nome on cliente (nome);\n"
    "create table pedido (id integer not null primary key, cliente_id integer not null references cliente (id),\n"
    "  emissao date, total numeric(18, 2), nome varchar(60));\n"
    "create table item_pedido (pedido_id integer not null references pedido (id), produto varchar(40),\n"
    "  qtd numeric(15, 3), preco numeric(18, 2));\n"
    "create generator gen_pedido;\n"
    "insert into cliente values (1, 'José Antônio Conceição', 'São José', 'Balcão', 1500.00);\n"
    "commit;\n";

// The i-th statement: ten shapes, each with its own literal so that every one is distinct.
std::string Statement(int i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
        case 0:
            return "select c.id, c.nome, sum(p.total) as total_vendido from cliente c join pedido p on p.cliente_id = "
                   "c.id where c.cidade = 'São José " +
                   n + "' group by c.id, c.nome";
        case 1:
            return "select id, nome, local from cliente where id = :id and limite > " + n;
        case 2:
            return "select nome, total from cliente c join pedido p on p.cliente_id = c.id where p.id = " + n;
        case 3:
            return "select id, nome, cidade from cliente where nome = :nome and id <> " + n;
        case 4:
            return "insert into pedido (id, cliente_id, emissao, total, nome) values (" + n +
                   ", ?, current_date, ?, 'Pedido do balcão – ação')";
        case 5:
            return "update cliente set limite = limite * 1.10 where cidade = 'Jundiaí' and id = " + n;
        case 6:
            return "delete from item_pedido where pedido_id = " + n;
        case 7:
            return "select p.id, p.emissao, (select count(*) from item_pedido i where i.pedido_id = p.id) as itens "
                   "from pedido p where p.cliente_id = ? and p.total > " +
                   n;
        case 8:
            return "execute block (p integer = ?) as begin update cliente set limite = " + n + " where id = :p; end";
        default:
            return "select first 10 skip " + n +
                   " i.produto, sum(i.qtd * i.preco) from item_pedido i group by i.produto order by 2 desc";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s BASE_FOLDER [STATEMENTS] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    try {
        TSettings settings;
        std::unique_ptr<TFirebirdInstall> source, target;
        LocateFirebird(argv[1], settings.VersionOutKey(), source, target);
        const std::string dir = TMigrationThread::CreateTempDir();
        const std::string legacy = dir + "/VENDAS.FDB";
        const std::string migrated = dir + "/VENDAS_fb5.fdb";
        TProcessRunner runner;
        TCommandOutcome outcome;
        WriteTextFile(dir + "/schema.sql",
                      "create database '" + legacy + "' default character set win1252;\n" + std::string(kSchema));
        TToolCommand create{{source->ToolPath("isql"), "-q", "-ch", "UTF8", "-i", dir + "/schema.sql"}, ""};
        AddCredentials(create, settings.SysdbaUser, settings.SysdbaPassword);
        runner.Run(create, "utf8", outcome);
        if (outcome.ExitCode != 0) throw std::runtime_error("schema: " + outcome.ErrorOutput);
        TToolCommand backup{{source->ToolPath("gbak"), "-b", "-g", legacy, "stdout"}, ""};
        AddCredentials(backup, settings.SysdbaUser, settings.SysdbaPassword);
        TToolCommand restore{{target->ToolPath("gbak"), "-c", "stdin", migrated}, ""};
        AddCredentials(restore, settings.OwnerUser, settings.OwnerPassword);
        TCommandOutcome restored;
        runner.RunPiped(backup, restore, "utf8", outcome, restored);
        if (outcome.ExitCode != 0 || restored.ExitCode != 0) {
            throw std::runtime_error("backup/restore: " + outcome.ErrorOutput + restored.ErrorOutput);
        }
        // The EXECUTE BLOCKs hold ";": the file ends its statements with "^".
        std::string file = "set term ^ ;\n";
        for (int i = 0; i < count; ++i) file += Statement(i) + "^\n";
        WriteTextFile(dir + "/aplicacao.sql", file);
        settings.AppSql = dir + "/aplicacao.sql";

        std::vector<double> times;
        TAppSqlResult last;
        for (int round = 0; round < rounds; ++round) {
            TMigLog log(dir + "/bench.log", false);
            TAppSqlBench step(settings, *source, *target, log, runner, dir + "/job" + std::to_string(round));
            std::filesystem::create_directories(Utf8Path(step.TempDir));
            step.SourceFile = legacy;
            step.TargetDatabase = migrated;
            TJobResult job;
            job.DatabaseName = "VENDAS_fb5.fdb";
            const auto started = std::chrono::steady_clock::now();
            step.CheckAppSql(job);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            std::printf("rodada %d: %8.2f s\n", round + 1, times.back());
            last = job.AppSql;
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf(
            "%s comandos, mediana %.2f s (%.2f ms por comando, %.0f comandos/s; meta: 5.000 em menos de 60 s)\n",
            BrazilianNumber(count).c_str(), median, 1000.0 * median / count, count / median);
        std::printf("%s\n", AppSqlSummaryLine(last).c_str());
        std::error_code ignored;
        std::filesystem::remove_all(Utf8Path(dir), ignored);
        return last.Ran ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
