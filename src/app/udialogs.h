#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

namespace vellup {

enum class TQuestionIcon { qiQuestion, qiWarning };

// One entry of a file dialog's filter list: the caption shown and the masks
// it stands for, separated by ";" ("*.fdb;*.fbk").
struct TFileFilter {
    QString Caption;
    QString Mask;
};

// What a file dialog is opened with. The first filter is the selected one.
struct TFileDialogRequest {
    QString Title;
    std::vector<TFileFilter> Filters;
    QString Directory;      // folder the dialog starts in; empty: the toolkit's choice
    QString FileName;       // file name filled in; empty: none
    QString DefaultSuffix;  // without the dot; empty: none
    bool MustExist = false;
    bool ConfirmOverwrite = false;
};

// Every message box and file dialog of the window goes through this one
// interface, so that a test can answer questions and pick files. Every box
// carries the title "Vellup". Texts may hold CR LF line breaks.
class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Yes/No question; true for Yes.
    virtual bool Question(QWidget* parent, const QString& text, TQuestionIcon icon) = 0;
    // Error icon, one OK button.
    virtual void Error(QWidget* parent, const QString& text) = 0;
    // Information icon, one OK button.
    virtual void Info(QWidget* parent, const QString& text) = 0;
    // No icon, one OK button.
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // The chosen path in native form, or empty when the user cancelled.
    virtual QString OpenFile(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual QString SaveFile(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual QString SelectFolder(QWidget* parent, const QString& title, const QString& directory) = 0;
    // A long text in a read-only box with an OK button; the caption names what it shows.
    virtual void ShowText(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The real Qt message boxes and file dialogs.
std::unique_ptr<TDialogs> CreateQtDialogs();

inline constexpr const char* kAppTitle = "Vellup";

}  // namespace vellup
