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
            prompt.addAnswer(mrOk);
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
            ++round;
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
        QCOMPARE(fields.password, FbTestEnv::sysdbaPassword());
        QCOMPARE(db.params(),
                 (QStringList{QStringLiteral("lc_ctype=UTF8"), QStringLiteral("USER_NAME=SYSDBA"),
                              QStringLiteral("PASSWORD=") + FbTestEnv::sysdbaPassword()}));
        QCOMPARE(prompt.shown().size(), 1);
        const QString error = prompt.shown().first().html;
        QVERIFY(error.startsWith(
            QStringLiteral("<font size=\"2\">Помилка приєднання до бази даних. Детальна інформація:<br>")));
        QVERIFY(error.contains(QStringLiteral("password")));
        QVERIFY(!error.contains(QStringLiteral("Wrong-Typed-Pw")));
        db.close();
    }

    void cancelAndTest() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        ScriptedPrompt prompt;
        TfrmConnectPassword form({dir.path(), FbTestEnv::sysdbaPassword(), false}, &prompt);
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
        QVERIFY(!form.TestDatabase.connected());

        form.SetLangNum(1);
        QCOMPARE(form.CancelButton->text(), QStringLiteral("Отмена"));
        QTest::mouseClick(form.CancelButton, Qt::LeftButton);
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
        WidgetUserPrompt prompt;
        TfrmConnectPassword form({dir.path(), FbTestEnv::sysdbaPassword(), false}, &prompt);
        prompt.setParent(&form);
        FbDatabase db;
        form.setConnection(&db);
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
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* m = qobject_cast<MessageForm*>(QApplication::activeModalWidget())) {
                ++messages;
                m->reject();
            }
        });
        answer.start(20);
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        answer.stop();
        QCOMPARE(messages, 1);
        QVERIFY(editor->isPanelOpen());
        QCOMPARE(editor->tPath->text(), typed);
        QCOMPARE(editor->text(), QStringLiteral("localhost:/old/place.fd2"));
        QTest::mouseClick(editor->SaveButton, Qt::LeftButton);
        QCOMPARE(editor->text(), QStringLiteral("localhost:") + typed);
    }
};

QTEST_MAIN(TestConnectDialog)
#include "tst_connect_dialog.moc"
