#pragma once

#include <QString>
#include <QStringList>

// zqc-admin test-mail: the mail connection test without a window.
namespace MailCommands {
QString usageText();
// zqc-admin test-mail DB [options]: the incoming and the outgoing test on
// the stored mail settings of the current organisation, each value
// overridable; prints both results and returns 0 only when both succeed.
int testMail(const QStringList& args);
} // namespace MailCommands
