/*
 * Checks the message layer in UserPrompt: the fixed table that maps each button bit to a caption
 * and a modal result, the caption and icon names chosen for each message kind, and how askUser is
 * routed through an installed prompt. With no prompt installed, askUser returns mrNone. A
 * ScriptedPrompt installed as the default records each text, kind and button set it is shown, and
 * answers from the list it was given. It stops being the default when it goes out of scope.
 */
#include <QtTest>

#include "base/UserPrompt.h"
#include "support/ScriptedPrompt.h"

class TestUserPrompt : public QObject {
    Q_OBJECT
private slots:
    void buttonTable() {
        const QList<MessageButtonSpec>& table = messageButtonTable();
        QCOMPARE(table.size(), 11);
        const QStringList captions{"&Так",        "&Ні", "ОК",     "Відміна", "&Вихід",  "&Повторити",
                                   "&Ігнорувати", "Всі", "Не всі", "Так всі", "Допомога"};
        // Results pair with captions by index, for example &Так gives 6, ОК gives 1 and the last
        // entry, Допомога, gives 0.
        const QList<int> results{6, 7, 1, 2, 8, 4, 5, 12, 13, 14, 0};
        for (int bit = 0; bit < 11; ++bit) {
            // The entry at index bit carries the flag 1 << bit, for example index 4 (&Вихід) is
            // 16, so table position and flag bit agree.
            QCOMPARE(quint32(table[bit].button), 1u << bit);
            QCOMPARE(table[bit].caption, captions[bit]);
            QCOMPARE(table[bit].result, results[bit]);
        }
        // Any order of bits gives the table's order.
        const QList<MessageButtonSpec> yesNo = messageButtonsOf(MessageButton::No | MessageButton::Yes);
        QCOMPARE(yesNo.size(), 2);
        QCOMPARE(yesNo[0].result, int(mrYes));
        QCOMPARE(yesNo[1].result, int(mrNo));
    }

    void kinds_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("icon64");
        QTest::newRow("warning") << 0 << "Попередження"
                                 << "ZQ_WAR"
                                 << "ZQ_WAR64";
        QTest::newRow("error") << 1 << "Помилка"
                               << "ZQ_ERR"
                               << "ZQ_ERR64";
        QTest::newRow("information") << 2 << "Інформація"
                                     << "ZQ_INFO"
                                     << "ZQ_INFO64";
        QTest::newRow("confirmation") << 3 << "Підтвердження"
                                      << "ZQ_QST"
                                      << "ZQ_QST64";
        // Both kind 4 and the out-of-range kind 9 get an empty caption and empty icon names for
        // either size.
        QTest::newRow("plain") << 4 << ""
                               << ""
                               << "";
        QTest::newRow("unknown") << 9 << ""
                                 << ""
                                 << "";
    }
    void kinds() {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(QString, icon);
        QFETCH(QString, icon64);
        QCOMPARE(messageCaption(MessageKind(kind)), caption);
        QCOMPARE(messageIconName(MessageKind(kind), false), icon);
        QCOMPARE(messageIconName(MessageKind(kind), true), icon64);
    }

    void scriptedPromptRecordsAndAnswers() {
        // No prompt is installed yet, so nothing is shown and the answer is mrNone.
        QCOMPARE(askUser(QStringLiteral("x"), MessageKind::Warning, MessageButton::Ok), int(mrNone));
        {
            ScriptedPrompt prompt({mrYes});
            prompt.installAsDefault();
            QCOMPARE(askUser(QStringLiteral("<font size=\"2\">Бажаєте?"), MessageKind::Confirmation,
                             MessageButton::Yes | MessageButton::No),
                     int(mrYes));
            // The scripted list held only mrYes, which the first question used, so this second
            // question gets mrNone but is still recorded as shown.
            QCOMPARE(askUser(QStringLiteral("ще"), MessageKind::Warning, MessageButton::Ok), int(mrNone));
            QCOMPARE(prompt.shown().size(), 2);
            QCOMPARE(prompt.shown()[0].html, QStringLiteral("<font size=\"2\">Бажаєте?"));
            QCOMPARE(prompt.shown()[0].kind, MessageKind::Confirmation);
            QCOMPARE(prompt.shown()[0].buttons, MessageButton::Yes | MessageButton::No);
        }
        QVERIFY(!defaultPrompt()); // uninstalled with the prompt
    }
};

QTEST_GUILESS_MAIN(TestUserPrompt)
#include "tst_user_prompt.moc"
