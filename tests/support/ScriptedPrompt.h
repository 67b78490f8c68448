#pragma once

#include "base/UserPrompt.h"

#include <QList>
#include <QString>

// A UserPrompt that answers from a script and records every question shown,
// so a test can check the exact text, kind and buttons. When the script runs
// out the answer is mrNone (as if the dialog were closed).
class ScriptedPrompt : public UserPrompt {
public:
    struct Shown {
        QString html;
        MessageKind kind;
        Buttons buttons;
    };

    explicit ScriptedPrompt(QList<int> answers = {}) : m_answers(std::move(answers)) {}
    ~ScriptedPrompt() override;

    void addAnswer(int answer) { m_answers.append(answer); }
    int ask(const QString& html, MessageKind kind, Buttons buttons) override;

    const QList<Shown>& shown() const { return m_shown; }
    qsizetype remainingAnswers() const { return m_answers.size(); }

    // Installs this prompt as the process default for its lifetime.
    void installAsDefault();

private:
    QList<int> m_answers;
    QList<Shown> m_shown;
    bool m_installed = false;
};
