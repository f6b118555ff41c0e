#include "guitest.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <cstdlib>

namespace vellup::test {
namespace {

class TScriptedDialogs final : public TDialogs {
public:
    explicit TScriptedDialogs(std::shared_ptr<TDialogScript> script) : FScript(std::move(script)) {}

    bool Question(QWidget*, const QString& text, TQuestionIcon icon) override {
        Record(icon == TQuestionIcon::qiWarning ? "Warning" : "Question", text);
        if (FScript->OnQuestion) FScript->OnQuestion();
        if (FScript->Answers.empty()) return false;
        const bool answer = FScript->Answers.front();
        FScript->Answers.pop_front();
        return answer;
    }
    void Error(QWidget*, const QString& text) override { Record("Error", text); }
    void Info(QWidget*, const QString& text) override { Record("Info", text); }
    void Message(QWidget*, const QString& text) override { Record("Message", text); }
    QString OpenFile(QWidget*, const TFileDialogRequest& request) override { return Pick("OpenFile", request, {}); }
    QString SaveFile(QWidget*, const TFileDialogRequest& request) override { return Pick("SaveFile", request, {}); }
    QString SelectFolder(QWidget*, const QString& title, const QString& directory) override {
        TFileDialogRequest request;
        request.Title = title;
        return Pick("SelectFolder", request, directory);
    }
    void ShowText(QWidget*, const QString& caption, const QString& text) override {
        TFileDialogRequest request;
        request.Title = caption;
        FScript->Calls.push_back({QStringLiteral("Text"), text, request, {}});
    }

private:
    void Record(const char* kind, const QString& text) {
        FScript->Calls.push_back({QString::fromLatin1(kind), text, {}, {}});
    }
    QString Pick(const char* kind, const TFileDialogRequest& request, const QString& directory) {
        FScript->Calls.push_back({QString::fromLatin1(kind), request.Title, request, directory});
        if (FScript->Picks.empty()) return {};
        QString pick = FScript->Picks.front();
        FScript->Picks.pop_front();
        return pick;
    }

    std::shared_ptr<TDialogScript> FScript;
};

}  // namespace

std::vector<TDialogCall> TDialogScript::Of(const QString& kind) const {
    std::vector<TDialogCall> result;
    for (const TDialogCall& call : Calls) {
        if (call.Kind == kind) result.push_back(call);
    }
    return result;
}

std::string TDialogScript::Describe() const {
    std::string text;
    for (const TDialogCall& call : Calls) text += call.Kind.toStdString() + ": " + call.Text.toStdString() + "\n";
    return text;
}

std::unique_ptr<TDialogs> MakeScriptedDialogs(std::shared_ptr<TDialogScript> script) {
    return std::make_unique<TScriptedDialogs>(std::move(script));
}

std::unique_ptr<TfrmMain> MakeWindow(const std::shared_ptr<TDialogScript>& script, const QString& executableFolder) {
    auto window = std::make_unique<TfrmMain>(MakeScriptedDialogs(script), executableFolder);
    // Shown, so that clicks land on laid-out controls.
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) throw std::runtime_error("window not exposed");
    return window;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void TypeInto(QWidget* edit, const QString& text) {
    auto* line = qobject_cast<QLineEdit*>(edit);
    if (line != nullptr) line->clear();
    QTest::keyClicks(edit, text);
}

}  // namespace vellup::test
