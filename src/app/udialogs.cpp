/*
 * Shows the window's questions, messages, file choosers and long texts as modal Qt boxes, so a
 * call returns only after the user has answered. File requests pass through one routine that turns
 * their masks into Qt's filter syntax and the chosen path into native form, while message texts
 * first have their line breaks adapted. The implementing class keeps no state between calls and
 * stays private to this unit; callers get it through the factory and know only the interface.
 */
#include "udialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vellup {
namespace {

// Qt boxes break lines at LF; a CR would show as a stray character.
QString BoxText(const QString& text) {
    // Only the CR LF pair is replaced; a CR standing alone stays in the text.
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// Qt reads the masks from the last parenthesis of a filter, separated by
// blanks. "*.*" on POSIX would skip files without an extension.
QString QtFilter(const TFileFilter& filter) {
    QStringList masks = filter.Mask.split(QLatin1Char(';'), Qt::SkipEmptyParts);
#ifndef Q_OS_WIN
    for (QString& mask : masks) {
        if (mask == QStringLiteral("*.*")) mask = QStringLiteral("*");
    }
#endif
    QString caption = filter.Caption;
    const QString shown = QStringLiteral("(") + filter.Mask + QStringLiteral(")");
    // A caption that already ends with its masks loses them here, so they are not shown twice:
    // "Bancos (*.fdb;*.fbk)" with the mask "*.fdb;*.fbk" becomes "Bancos (*.fdb *.fbk)".
    if (caption.endsWith(shown)) caption.chop(shown.size());
    return caption.trimmed() + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QStringLiteral(")");
}

// Serves both opening and saving; the mode and the request make the difference. A cancelled dialog
// gives an empty string, which callers take as "nothing chosen".
QString RunFileDialog(QWidget* parent, const TFileDialogRequest& request, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, request.Title, request.Directory);
    dialog.setAcceptMode(mode);
    // AnyFile also accepts a name that does not exist yet, which saving needs.
    dialog.setFileMode(request.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::Detail);
    // Qt's option is the negative of the request's field, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.ConfirmOverwrite);
    QStringList filters;
    for (const TFileFilter& filter : request.Filters) filters << QtFilter(filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
    // Qt appends this suffix only to a typed name that has none.
    if (!request.DefaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

class TQtDialogs final : public TDialogs {
public:
    bool Question(QWidget* parent, const QString& text, TQuestionIcon icon) override {
        QMessageBox box(icon == TQuestionIcon::qiWarning ? QMessageBox::Warning : QMessageBox::Question,
                        QString::fromLatin1(kAppTitle), BoxText(text), QMessageBox::Yes | QMessageBox::No, parent);
        // Anything but the Yes button, closing the box with Escape included, counts as No.
        return box.exec() == QMessageBox::Yes;
    }
    void Error(QWidget* parent, const QString& text) override { Show(parent, QMessageBox::Critical, text); }
    void Info(QWidget* parent, const QString& text) override { Show(parent, QMessageBox::Information, text); }
    void Message(QWidget* parent, const QString& text) override { Show(parent, QMessageBox::NoIcon, text); }
    QString OpenFile(QWidget* parent, const TFileDialogRequest& request) override {
        return RunFileDialog(parent, request, QFileDialog::AcceptOpen);
    }
    QString SaveFile(QWidget* parent, const TFileDialogRequest& request) override {
        return RunFileDialog(parent, request, QFileDialog::AcceptSave);
    }
    QString SelectFolder(QWidget* parent, const QString& title, const QString& directory) override {
        const QString folder = QFileDialog::getExistingDirectory(parent, title, directory);
        return folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder);
    }
    void ShowText(QWidget* parent, const QString& caption, const QString& text) override {
        QDialog box(parent);
        box.setWindowTitle(QString::fromLatin1(kAppTitle));
        box.resize(720, 420);
        // The layout and the widgets below have the box as parent and go with it when it leaves
        // the stack, so none is deleted by hand.
        auto* layout = new QVBoxLayout(&box);  // owned by the box
        layout->addWidget(new QLabel(caption, &box));
        auto* memo = new QPlainTextEdit(BoxText(text), &box);
        memo->setReadOnly(true);
        // Long lines scroll sideways instead of wrapping and, with the fixed-width font, columns
        // stay aligned.
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // The stretch factor gives the text the extra height when the box is enlarged.
        layout->addWidget(memo, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
        layout->addWidget(buttons);
        box.exec();
    }

private:
    static void Show(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, QString::fromLatin1(kAppTitle), BoxText(text), QMessageBox::Ok, parent);
        box.exec();
    }
};

}  // namespace

// The caller owns the result. TfrmMain uses it when it is constructed without dialogs of its own.
std::unique_ptr<TDialogs> CreateQtDialogs() {
    return std::make_unique<TQtDialogs>();
}

}  // namespace vellup
