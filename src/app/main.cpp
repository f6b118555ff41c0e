// Entry point: the application and its single window. Takes no arguments of its own.
#include <QApplication>

#include "umain.h"

int main(int argc, char* argv[]) {
    // Qt 6 scales to the screen's DPI by itself; fractional factors are kept as they are.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellup"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellup"));
    vellup::TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
