/*
 * Maps message kinds and button sets to the captions, icon names and modal results the message
 * dialog needs, and sends questions through one process-wide prompt pointer. messageButtonsOf
 * filters the fixed table by the flag set, so its order always follows the table, not the order in
 * which the caller combined the bits. askUser forwards to the prompt that setDefaultPrompt
 * installed last and answers mrNone while none is installed.
 */
#include "base/UserPrompt.h"

namespace {
// Not owned; it stays null until setDefaultPrompt is called, and askUser checks it on every call.
UserPrompt* g_defaultPrompt = nullptr;
}

const QList<MessageButtonSpec>& messageButtonTable() {
    // A function-local static built on the first call; the row order here is the creation order
    // that messageButtonsOf returns.
    static const QList<MessageButtonSpec> table = {
        {MessageButton::Yes, QStringLiteral("&Так"), mrYes},
        {MessageButton::No, QStringLiteral("&Ні"), mrNo},
        {MessageButton::Ok, QStringLiteral("ОК"), mrOk},
        {MessageButton::Cancel, QStringLiteral("Відміна"), mrCancel},
        {MessageButton::Close, QStringLiteral("&Вихід"), mrClose},
        {MessageButton::Retry, QStringLiteral("&Повторити"), mrRetry},
        {MessageButton::Ignore, QStringLiteral("&Ігнорувати"), mrIgnore},
        {MessageButton::All, QStringLiteral("Всі"), mrAll},
        {MessageButton::NoToAll, QStringLiteral("Не всі"), mrNoToAll},
        {MessageButton::YesToAll, QStringLiteral("Так всі"), mrYesToAll},
        // Help only closes the dialog: its result is "none".
        {MessageButton::Help, QStringLiteral("Допомога"), mrNone},
    };
    return table;
}

// Example: Cancel|Yes gives the Yes entry and then the Cancel entry.
QList<MessageButtonSpec> messageButtonsOf(Buttons buttons) {
    QList<MessageButtonSpec> result;
    for (const MessageButtonSpec& entry : messageButtonTable())
        if (buttons.testFlag(entry.button)) result.append(entry);
    return result;
}

QString messageCaption(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return QStringLiteral("Попередження");
    case MessageKind::Error:
        return QStringLiteral("Помилка");
    case MessageKind::Information:
        return QStringLiteral("Інформація");
    case MessageKind::Confirmation:
        return QStringLiteral("Підтвердження");
    case MessageKind::Plain:
        break;
    }
    return {};
}

QString messageIconName(MessageKind kind, bool largeIcon) {
    QString base;
    switch (kind) {
    case MessageKind::Warning:
        base = QStringLiteral("ZQ_WAR");
        break;
    case MessageKind::Error:
        base = QStringLiteral("ZQ_ERR");
        break;
    case MessageKind::Information:
        base = QStringLiteral("ZQ_INFO");
        break;
    case MessageKind::Confirmation:
        base = QStringLiteral("ZQ_QST");
        break;
    case MessageKind::Plain:
        return {};
    }
    // A kind outside the enumerators passes through the switch with base still empty and, like
    // Plain, gets no icon name.
    if (base.isEmpty()) return {};
    return largeIcon ? base + QStringLiteral("64") : base;
}

void setDefaultPrompt(UserPrompt* prompt) {
    g_defaultPrompt = prompt;
}

UserPrompt* defaultPrompt() {
    return g_defaultPrompt;
}

int askUser(const QString& html, MessageKind kind, Buttons buttons) {
    return g_defaultPrompt ? g_defaultPrompt->ask(html, kind, buttons) : mrNone;
}
