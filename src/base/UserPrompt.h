#pragma once

#include <QFlags>
#include <QList>
#include <QString>

// The kind of a question or message; the number is what the dialog function
// receives.
enum class MessageKind : int {
    Warning = 0,
    Error = 1,
    Information = 2,
    Confirmation = 3,
    Plain = 4,
};

// One bit per button; the dialog creates them in this bit order, left to right.
enum class MessageButton : quint32 {
    Yes = 1u << 0,
    No = 1u << 1,
    Ok = 1u << 2,
    Cancel = 1u << 3,
    Close = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
    All = 1u << 7,
    NoToAll = 1u << 8,
    YesToAll = 1u << 9,
    Help = 1u << 10,
};
Q_DECLARE_FLAGS(Buttons, MessageButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(Buttons)

// Modal results: the number a dialog returns for the pressed button.
// None (0) also means "closed without a button".
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

struct MessageButtonSpec {
    MessageButton button;
    QString caption;
    int result;
};

// The eleven buttons in creation order with their captions and results.
const QList<MessageButtonSpec>& messageButtonTable();
// The buttons of a set, in creation order.
QList<MessageButtonSpec> messageButtonsOf(Buttons buttons);
// Window caption of a kind ("Попередження", …); empty for Plain or unknown.
QString messageCaption(MessageKind kind);
// Icon resource name of a kind ("ZQ_WAR" / "ZQ_WAR64"); empty for Plain.
QString messageIconName(MessageKind kind, bool largeIcon);

// The seam through which logic code asks the user or warns. The program
// answers with the message dialog; tests answer from a script.
class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    // html: a fragment such as "<font size=\"2\">…<br>…"; returns the modal
    // result of the pressed button, mrNone when closed without one.
    virtual int ask(const QString& html, MessageKind kind, Buttons buttons) = 0;
};

// Process-wide prompt used by code that is not handed one explicitly.
// Not owned; whoever installs it uninstalls it (nullptr) before it dies.
void setDefaultPrompt(UserPrompt* prompt);
UserPrompt* defaultPrompt();
// Asks through the default prompt; mrNone when none is installed.
int askUser(const QString& html, MessageKind kind, Buttons buttons);
