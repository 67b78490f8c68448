/*
 * Drives the connection dialog TfrmConnectPassword against a database server fixture and an empty
 * temporary program folder, catching messages with a ScriptedPrompt or a real WidgetUserPrompt.
 * The cases cover a wrong and then a right password through makeConnectionDialog, and the
 * Ukrainian explanation when the folder's default database file is absent. They also cover the
 * connection test that reports attached users, Cancel after a language switch, and the drop-down
 * ConnectionEditor panel keeping a typed path across a message until Save. Modal windows are
 * handled by timers that fire inside their event loops.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/ui/ConnectionEditor.h"
#include "data/ui/TfrmConnectPassword.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

// The connection dialog: OK opens the connection with the typed values.
class TestConnectDialog : public QObject {
    Q_OBJECT

private slots:
    void okOpensWithTypedCredentials() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        const ConnectorSite site{dir.path(), FbTestEnv::sysdbaPassword(), false};
        ScriptedPrompt prompt;
        FbDatabase db;
        ConnectionFields fields{env.connectionString(), QStringLiteral("SYSDBA"),
                                QStringLiteral("Wrong-Typed-Pw")};

        int round = 0;
        ConnectionDialog dialog = makeConnectionDialog(site, &prompt, 0);
        // the first OK fails and keeps the dialog; the second, with the right password, closes it
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TfrmConnectPassword*>(QApplication::activeModalWidget());
            QVERIFY(form);
            QCOMPARE(form->windowTitle(), QStringLiteral("Приєднання до бази даних ZQ Connect"));
            QCOMPARE(form->Password->echoMode(), QLineEdit::Password);
            QCOMPARE(form->ServerI->text(), env.connectionString());
            // The failed login shows one error message, so its answer is queued just before the
            // click that triggers it.
            prompt.addAnswer(mrOk);
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
            ++round;
            // After the failed OK the form is still open and db is not connected, which lets the
            // second round retype only the password.
            QVERIFY(form->isVisible());
            QVERIFY(!db.connected());
            form->Password->clear();
            QTest::keyClicks(form->Password, FbTestEnv::sysdbaPassword());
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
            ++round;
        });
        QVERIFY(dialog(db, fields));
        QCOMPARE(round, 2);
        QVERIFY(db.connected());
        // The password typed in the second round is written back into fields.
        QCOMPARE(fields.password, FbTestEnv::sysdbaPassword());
        // The connection parameters come in this order: lc_ctype=UTF8, then the user name, then
        // the typed password.
        QCOMPARE(db.params(),
                 (QStringList{QStringLiteral("lc_ctype=UTF8"), QStringLiteral("USER_NAME=SYSDBA"),
                              QStringLiteral("PASSWORD=") + FbTestEnv::sysdbaPassword()}));
        QCOMPARE(prompt.shown().size(), 1);
        const QString error = prompt.shown().first().html;
        // The Ukrainian text names the database in bold, and the engine's English text follows
        // after <br> in parentheses.
        QVERIFY2(error.startsWith(QStringLiteral("<font size=\"2\">Помилка приєднання до бази даних. Ім'я "
                                                 "користувача або пароль не підходять для бази даних <b>") +
                                  env.connectionString() +
                                  QStringLiteral("</b>.<br>(Your user name and password")),
                 qPrintable(error));
        QVERIFY(error.endsWith(QLatin1Char(')')));
        // The error text must not contain the wrongly typed password.
        QVERIFY(!error.contains(QStringLiteral("Wrong-Typed-Pw")));
        db.close();
    }

    // The program folder's database is not there: OK and the connection
    // test both say so in Ukrainian and name the commands that make it,
    // the engine's text only after that, in parentheses.
    void missingDefaultDatabaseIsExplained() {
        QTemporaryDir dir;
        const ConnectorSite site{dir.path(), FbTestEnv::sysdbaPassword(), false};
        // The default database name is never created here, so both OK and the panel's Test hit a
        // missing file.
        const QString path = site.defaultDatabaseName();
        ScriptedPrompt prompt({mrOk, mrOk});
        TfrmConnectPassword form(site, &prompt);
        FbDatabase db;
        form.setConnection(&db);
        form.setFields({path, QStringLiteral("SYSDBA"), QString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.OkButton, Qt::LeftButton);
        // The drop-down panel is initialised first, because the Test button belongs to it.
        form.ServerI->PropertiesInitPopup();
        QTest::mouseClick(form.ServerI->TestButton, Qt::LeftButton);
        QCOMPARE(prompt.shown().size(), 2);
        const QStringList starts{QStringLiteral("Помилка приєднання до бази даних. "),
                                 QStringLiteral("Помилка при тестуванні приєднання. ")};
        for (int i = 0; i < 2; ++i) {
            const ScriptedPrompt::Shown& shown = prompt.shown().at(i);
            QCOMPARE(shown.kind, MessageKind::Error);
            QVERIFY2(shown.html.startsWith(
                         QStringLiteral("<font size=\"2\">") + starts.at(i) +
                         QStringLiteral("Файл бази даних <b>") + path +
                         QStringLiteral("</b> не знайдено.<br>Це база даних теки програми, її ще "
                                        "не створено. Створіть її командами:<br><b>zqc-admin "
                                        "create-db ") +
                         path),
                     qPrintable(shown.html));
            QVERIFY(shown.html.contains(QStringLiteral("<b>zqc-admin update-db ") + path +
                                        QStringLiteral("</b>")));
            // the engine's English text is there, after the Ukrainian one and in parentheses
            const qsizetype open = shown.html.indexOf(QStringLiteral("<br>(I/O error"));
            QVERIFY2(open > 0, qPrintable(shown.html));
            QVERIFY(shown.html.endsWith(QLatin1Char(')')));
        }
        QVERIFY(!db.connected());
        // Neither OK nor Test creates the missing database file.
        QVERIFY(!QFileInfo::exists(path));
    }

    void cancelAndTest() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        ScriptedPrompt prompt;
        TfrmConnectPassword form({dir.path(), FbTestEnv::sysdbaPassword(), false}, &prompt);
        // The form starts 480 pixels wide.
        QCOMPARE(form.width(), 480);
        FbDatabase db;
        form.setConnection(&db);
        form.setFields({env.connectionString(), QStringLiteral("SYSDBA"), QString()});
        form.show();

        // the dialog's test reports the attached users: the fixture's and the test's
        form.ServerI->PropertiesInitPopup();
        prompt.addAnswer(mrOk);
        QTest::mouseClick(form.ServerI->TestButton, Qt::LeftButton);
        QCOMPARE(prompt.shown().last().kind, MessageKind::Information);
        QVERIFY2(prompt.shown().last().html.contains(QStringLiteral("Користувачів: 2<br>")),
                 qPrintable(prompt.shown().last().html));
        // The dialog's separate TestDatabase connection is closed again once the report is shown.
        QVERIFY(!form.TestDatabase.connected());

        // Language index 1 changes the Cancel caption to "Отмена".
        form.SetLangNum(1);
        QCOMPARE(form.CancelButton->text(), QStringLiteral("Отмена"));
        QTest::mouseClick(form.CancelButton, Qt::LeftButton);
        // Cancel rejects the dialog and leaves db unconnected.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!db.connected());
    }

    // The drop-down panel's "Тест" with a real message window over it: the
    // path typed into the panel is still there after the message (the
    // panel shows again if the message closed it); the field keeps its text
    // until "Записати".
    void panelTestKeepsTheTypedPath() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        // A real WidgetUserPrompt opens a modal MessageForm, so a repeating timer is needed to
        // close it.
        WidgetUserPrompt prompt;
        TfrmConnectPassword form({dir.path(), FbTestEnv::sysdbaPassword(), false}, &prompt);
        prompt.setParent(&form);
        FbDatabase db;
        form.setConnection(&db);
        // The field holds "localhost:" plus a path. The panel's path box shows only the part after
        // the prefix.
        form.setFields({QStringLiteral("localhost:/old/place.fd2"), QStringLiteral("SYSDBA"), QString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ConnectionEditor* editor = form.ServerI;
        editor->PropertiesInitPopup();
        QCOMPARE(editor->tPath->text(), QStringLiteral("/old/place.fd2"));
        const QString typed = QStringLiteral("/no/such/folder/typed.fd2");
        editor->tPath->setText(typed);
        int messages = 0;
        QTimer answer;
        // Every 20 ms the timer looks for a modal MessageForm and rejects it. The count shows that
        // the test of the nonexistent path produced exactly one message.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* m = qobject_cast<MessageForm*>(QApplication::activeModalWidget())) {
                ++messages;
                m->reject();
            }
        });
        answer.start(20);
        // The click returns only after the message's own loop ends, which is why the timer, not
        // code after the click, dismisses it.
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        answer.stop();
        QCOMPARE(messages, 1);
        QVERIFY(editor->isPanelOpen());
        QCOMPARE(editor->tPath->text(), typed);
        // The panel's Test does not change the field text. Only Save copies the panel path in,
        // giving "localhost:" plus the typed path.
        QCOMPARE(editor->text(), QStringLiteral("localhost:/old/place.fd2"));
        QTest::mouseClick(editor->SaveButton, Qt::LeftButton);
        QCOMPARE(editor->text(), QStringLiteral("localhost:") + typed);
    }
};

QTEST_MAIN(TestConnectDialog)
#include "tst_connect_dialog.moc"
