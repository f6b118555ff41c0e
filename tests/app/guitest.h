#pragma once

// Support for the window tests: a QApplication on the offscreen platform, a
// scripted stand-in for the message boxes and file dialogs, and lookups of the
// window's controls by object name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "udialogs.h"
#include "umain.h"

namespace vellup::test {

// One box or dialog the window opened.
struct TDialogCall {
    // "Question", "Warning", "Error", "Info", "Message", "OpenFile", "SaveFile", "SelectFolder", "Text"
    QString Kind;
    QString Text;  // message text, the dialog's title, or the text shown (its caption in Request.Title)
    TFileDialogRequest Request;
    QString Directory;
};

// What the test has scripted and what the window did. Shared between the test
// and the dialogs object the window owns.
struct TDialogScript {
    std::vector<TDialogCall> Calls;
    std::deque<bool> Answers;   // questions; an unscripted question is answered No
    std::deque<QString> Picks;  // file and folder dialogs; an unscripted one is cancelled
    // Runs inside a question box, before it is answered.
    std::function<void()> OnQuestion;

    // The calls of one kind, in order.
    std::vector<TDialogCall> Of(const QString& kind) const;
    // "Kind: text" of every call, for failure messages.
    std::string Describe() const;
};

std::unique_ptr<TDialogs> MakeScriptedDialogs(std::shared_ptr<TDialogScript> script);

// A window with scripted dialogs; executableFolder decides the base folder.
std::unique_ptr<TfrmMain> MakeWindow(const std::shared_ptr<TDialogScript>& script, const QString& executableFolder);

// The window's control of that name and type; throws when there is none.
template <typename T>
T* Control(const QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return control;
}

// Serves the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Replaces the text of an edit as typing would.
void TypeInto(QWidget* edit, const QString& text);

}  // namespace vellup::test
