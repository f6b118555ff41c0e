#include "uclisession.h"

#include <filesystem>

#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "engine/userverconfig.h"
#include "engine/uusers.h"
#include "firebird/ufirebird.h"
#include "platform/uterminal.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return PathToUtf8(Utf8Path(folder) / Utf8Path(name));
}

void LoadSettings(const TCliOptions& options, const std::string& base, TSettings& settings) {
    std::string configFile = options.ConfigFile;
    if (configFile.empty()) {
        configFile = JoinPath(base, "vellup.ini");
        if (!PathExists(configFile)) return;
    }
    try {
        settings.LoadFromFile(configFile);
    } catch (const EConfigError& error) {
        // Its message names the file already, and a refused value its line and text.
        throw ECliRefused(error.what());
    } catch (const std::system_error& error) {
        // "Não foi possível abrir/ler o arquivo de configuração <file>: <the system's reason>".
        throw ECliRefused(error.what());
    } catch (const std::exception& error) {
        throw ECliRefused(FormatText("Não foi possível ler %s: %s", {configFile, error.what()}));
    }
    // Unattended, a file that says nothing at all (the wrong file named) must
    // not quietly run with the defaults.
    if (settings.LoadedLineCount == 0 && !settings.LoadWarnings.empty()) {
        throw ECliRefused(FormatText("O arquivo de configuração %s não tem nenhuma linha válida.", {configFile}));
    }
}

void ApplyOptions(const TCliOptions& options, TSettings& settings) {
    for (const auto& [key, text] : options.Settings) {
        try {
            settings.SetValue(key, text);
        } catch (const EConfigError& error) {
            std::string option = key;
            for (char& c : option) {
                if (c == '_') c = '-';
            }
            throw ECliRefused(FormatText("%s (opção --%s \"%s\")", {error.what(), option, text}));
        }
    }
}

// The output of every source in --output-dir, under its proposed name. Two
// sources that would meet there are refused before anything else is looked at.
TStringList OutputsInFolder(const TCliOptions& options, const TSettings& settings) {
    if (options.OutputDir.empty()) return TStringList(options.Sources.size(), options.Output);
    if (!settings.UpgradeDbs) {
        throw ECliRefused(
            "--output-dir não vale com --no-upgrade-dbs: o banco escolhido é recompilado no próprio arquivo.");
    }
    TStringList outputs;
    for (std::size_t i = 0; i < options.Sources.size(); ++i) {
        const std::string name = ExtractFileName(DefaultOutputName(options.Sources[i]));
        for (std::size_t j = 0; j < i; ++j) {
            if (SameText(ExtractFileName(outputs[j]), name)) {
                throw ECliRefused(FormatText("Dois bancos de origem dariam o mesmo banco de saída %s em %s: %s e %s",
                                             {name, options.OutputDir, options.Sources[j], options.Sources[i]}));
            }
        }
        outputs.push_back(JoinPath(options.OutputDir, name));
    }
    return outputs;
}

// The start checks of every source; the questions are answered by the options.
std::vector<TStartCheck> CheckSources(const TCliOptions& options, const TSettings& settings, const std::string& base) {
    if (options.Sources.empty()) throw ECliRefused("Informe o banco de origem (veja vellup-cli --help).");
    const TStringList outputs = OutputsInFolder(options, settings);
    std::vector<TStartCheck> jobs;
    for (std::size_t index = 0; index < options.Sources.size(); ++index) {
        const std::string& source = options.Sources[index];
        std::string refusal;
        // The users are carried over once, by the first job.
        TSettings jobSettings = settings;
        if (index > 0) jobSettings.MigrateUsers = false;
        const TStartCheck check = CheckStart(
            jobSettings, base, source, outputs[index],
            [&options, &refusal](TStartQuestion question, const TStartCheck& state) {
                if (question == TStartQuestion::sqOverwriteUserPasswords) {
                    if (!options.Overwrite) {
                        refusal = FormatText(
                            "O arquivo de senhas dos usuários já existe: %s. Use --overwrite para gerar senhas novas "
                            "e substituí-lo.",
                            {UsersPasswordPath(state.Output)});
                    }
                    return options.Overwrite;
                }
                if (question == TStartQuestion::sqOverwriteForeignFile) {
                    if (!options.Overwrite) {
                        refusal = FormatText(
                            "O arquivo %s já existe e não foi gravado pelo Vellup para este banco. Use --overwrite "
                            "para substituí-lo.",
                            {state.ForeignFile});
                    }
                    return options.Overwrite;
                }
                if (question == TStartQuestion::sqOverwriteOutput) {
                    if (!options.Overwrite) {
                        refusal = FormatText("O arquivo de saída já existe: %s. Use --overwrite para substituí-lo.",
                                             {state.Output});
                    }
                    return options.Overwrite;
                }
                if (!options.YesNoRecompile) {
                    refusal =
                        "ATENÇÃO: os objetos NÃO serão recompilados. Migrar SEM RECOMPILAR é perigoso! Use "
                        "--yes-no-recompile para continuar assim.";
                }
                return options.YesNoRecompile;
            },
            options.Check);
        if (!check.Ok) {
            const std::string message =
                check.Error.empty() ? refusal : check.Error + settings.OriginText(check.ErrorKey);
            const bool nameSource = check.SourceProblem || options.Sources.size() > 1;
            throw ECliRefused(nameSource ? message + "\nBanco de origem: " + source : message);
        }
        jobs.push_back(check);
    }
    // A job must neither write where another one writes nor replace what
    // another one reads. Every path is a full one by now. Checks write nothing.
    if (options.Check) return jobs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (i == j) continue;
            const std::string& output = jobs[i].Output;
            const std::string& otherSource = jobs[j].Source.empty() ? jobs[j].Output : jobs[j].Source;
            if (SameText(output, jobs[j].Output) || SameText(output, otherSource)) {
                throw ECliRefused(FormatText("O banco %s é usado por mais de uma migração desta lista: %s",
                                             {jobs[i].Output, options.Sources[j]}));
            }
        }
    }
    return jobs;
}

void AskPassword(const TPasswordPrompt& prompt, const std::string& question, std::string& password) {
    if (!password.empty()) return;
    const std::optional<std::string> answer = prompt(question);
    if (!answer) throw ECliRefused("A senha não foi informada.");
    password = *answer;
}

// The report goes into an existing folder, never onto a file the run reads
// or writes, and replaces nothing but an earlier report.
void CheckReportFile(const TCliPlan& plan) {
    const std::string folder = PathToUtf8(Utf8Path(plan.ReportFile).parent_path());
    if (DirectoryExists(plan.ReportFile)) throw ECliRefused("O relatório é uma pasta: " + plan.ReportFile);
    if (!DirectoryExists(folder)) throw ECliRefused("A pasta do relatório não existe: " + folder);
    TStringList taken = {plan.LogFile};
    for (const TStartCheck& job : plan.Jobs) taken.insert(taken.end(), {job.Source, job.Output});
    for (const std::string& path : taken) {
        if (!path.empty() && SameText(FullPath(path), plan.ReportFile)) {
            throw ECliRefused("O relatório não pode ser gravado sobre " + path);
        }
    }
    const std::string problem = ReportTargetProblem(plan.ReportFile);
    if (!problem.empty()) throw ECliRefused(problem + " Escolha outro arquivo para --report.");
}

// Paths of the command line are relative to the folder the program was
// started in; the tools run elsewhere, so each becomes a full path first.
TCliOptions WithFullPaths(TCliOptions options) {
    const auto full = [](std::string& path) {
        if (!Trim(path).empty()) path = FullPath(path);
    };
    full(options.Base);
    full(options.ConfigFile);
    full(options.PasswordFile);
    full(options.Output);
    full(options.OutputDir);
    full(options.ReportFile);
    full(options.ServerConfigFolder);
    for (std::string& source : options.Sources) full(source);
    return options;
}

}  // namespace

void ReadPasswordFile(const std::string& fileName, TSettings& settings) {
    std::string problem;
    if (!platform::IsPrivateFile(fileName, problem)) {
        throw ECliRefused("O arquivo de senhas não pode ser usado: " + problem);
    }
    std::string text;
    try {
        text = ReadTextFile(fileName);
    } catch (const std::exception& error) {
        throw ECliRefused(error.what());
    }
    const TStringList lines = SplitLines(text);
    if (!lines.empty()) settings.SysdbaPassword = lines[0];
    if (lines.size() > 1) settings.OwnerPassword = lines[1];
}

TCliPlan PrepareCliRun(const TCliOptions& givenOptions, const std::string& executableFolder,
                       const TPasswordPrompt& prompt) {
    const TCliOptions options = WithFullPaths(givenOptions);
    TCliPlan plan;
    plan.Base =
        options.Base.empty() ? DefaultBaseFolder(executableFolder) : WithoutTrailingDelimiter(Trim(options.Base));
    LoadSettings(options, plan.Base, plan.Settings);
    ApplyOptions(options, plan.Settings);
    if (!options.PasswordFile.empty()) ReadPasswordFile(options.PasswordFile, plan.Settings);
    plan.ApplyUsers = options.ApplyUsers;
    if (plan.ApplyUsers && !plan.Settings.MigrateUsers) {
        throw ECliRefused("--apply-users precisa de --migrate-users (ou migrate_users = true na configuração).");
    }
    if (!options.ServerConfigFolder.empty()) {
        plan.ServerConfigFolder = WithoutTrailingDelimiter(options.ServerConfigFolder);
        // Found out before a long migration, not after it.
        if (const std::string problem = ServerConfigFolderProblem(plan.ServerConfigFolder); !problem.empty()) {
            throw ECliRefused("--apply-server-config: " + problem + ".");
        }
    }
    plan.Jobs = CheckSources(options, plan.Settings, plan.Base);
    plan.CheckOnly = options.Check;
    plan.LogFile = JoinPath(plan.Base, "migra.log");
    plan.JobsAtOnce = options.Jobs > 0 ? options.Jobs : CpuCount();
    plan.ReportFile = options.ReportFile;
    if (!plan.ReportFile.empty()) CheckReportFile(plan);
    std::string lockError;
    plan.BaseLock = LockBaseFolder(plan.Base, lockError);
    if (!plan.BaseLock) throw ECliRefused(lockError);
    if (!LockDatabases(plan.Jobs, plan.DatabaseLocks, lockError)) throw ECliRefused(lockError);

    // Asked only when the file has none, and never when a password file was
    // named: it says which passwords there are.
    if (prompt && options.PasswordFile.empty()) {
        // The users are read with the 2.5 tools too.
        if (plan.Settings.UpgradeDbs || plan.Settings.MigrateUsers) {
            AskPassword(prompt,
                        FormatText("Senha de %s no Firebird 2.5 (Enter para nenhuma): ", {plan.Settings.SysdbaUser}),
                        plan.Settings.SysdbaPassword);
        }
        AskPassword(prompt,
                    FormatText("Senha de %s no Firebird %s (Enter para nenhuma): ",
                               {plan.Settings.OwnerUser, plan.Settings.VersionOut}),
                    plan.Settings.OwnerPassword);
    }
    return plan;
}

}  // namespace vellup
