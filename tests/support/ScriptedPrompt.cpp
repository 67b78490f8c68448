/*
 * Records each question and answers with the next scripted value, or mrNone when the script is
 * used up.
 */
#include "support/ScriptedPrompt.h"

ScriptedPrompt::~ScriptedPrompt() {
    if (m_installed && defaultPrompt() == this) setDefaultPrompt(nullptr);
}

int ScriptedPrompt::ask(const QString& html, MessageKind kind, Buttons buttons) {
    m_shown.append({html, kind, buttons});
    return m_answers.isEmpty() ? mrNone : m_answers.takeFirst();
}

void ScriptedPrompt::installAsDefault() {
    setDefaultPrompt(this);
    m_installed = true;
}
