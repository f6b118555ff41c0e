// "Aplicar configuração do servidor": the databases.conf entry of the database
// the last run published, added to the file of the Firebird 5 installation
// folder the user picks. A small file read and written at once: it runs on
// the window's thread.
#include <QLabel>
#include <QPushButton>

#include "config/ulog.h"
#include "engine/userverconfig.h"
#include "firebird/ufirebird.h"
#include "umain.h"

namespace vellup {

bool TfrmMain::CanApplyServerConfig() const {
    // Only for the database the run published: there is nothing else to point at.
    if (!FLastRun || !FLastRun->Job || !FLastRun->Job->Published) return false;
    const TServerConfigResult& config = FLastRun->Job->ServerConfig;
    return config.Ran && !config.Prospective && !config.Entry.empty();
}

void TfrmMain::btnApplyServerConfigClick() {
    if (!CanApplyServerConfig() || FThread || FApplyThread.joinable()) return;
    TServerConfigResult& config = FLastRun->Job->ServerConfig;
    QString start = FServerConfigFolder;
    if (start.isEmpty()) {
        try {
            start = FromUtf8(TFirebirdInstall(FLastRun->Base, FLastRun->Settings.VersionOutKey()).RootDir);
        } catch (const std::exception&) {
            start = FromUtf8(FLastRun->Base);
        }
    }
    const QString picked = FDialogs->SelectFolder(
        this, QStringLiteral("Pasta de instalação do servidor Firebird 5 (a do databases.conf)"), start);
    if (picked.isEmpty()) return;
    FServerConfigFolder = WithoutTrailingSeparator(picked);
    const std::string folder = ToUtf8(FServerConfigFolder);
    QString entry;
    for (const std::string& line : config.Entry) entry += QStringLiteral("\r\n") + FromUtf8(line);
    if (!FDialogs->Question(this,
                            QStringLiteral("Acrescentar ao databases.conf de\r\n") + FServerConfigFolder +
                                QStringLiteral("\r\na entrada do novo banco?\r\n") + entry +
                                QStringLiteral("\r\n\r\nUma cópia do arquivo atual fica ao lado dele; o servidor lê o "
                                               "arquivo na próxima conexão a este banco, sem reiniciar."),
                            TQuestionIcon::qiQuestion)) {
        return;
    }
    ApplyServerConfig(config, folder);
    if (!FLog) FLog = std::make_unique<TMigLog>(FLastRun->Base + "/migra.log", FLastRun->Settings.Debug);
    if (config.InForce()) {
        FLog->Info(config.ApplyMessage);
    } else {
        FLog->Warning(config.ApplyMessage);
    }
    DrainLog();
    RefreshResultPage();
    if (config.InForce()) {
        lblStatus->setText(QStringLiteral("Configuração do servidor aplicada"));
        FDialogs->Info(this, FromUtf8(config.ApplyMessage));
    } else {
        lblStatus->setText(QStringLiteral("Configuração do servidor não aplicada"));
        ShowError(FromUtf8(config.ApplyMessage));
    }
}

}  // namespace vellup
