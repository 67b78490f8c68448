/*
 * Drives the module-level splash functions and checks the single TfrmSplash they keep, reached
 * through currentSplash(). cleanup() frees it after each test, so every test starts with no
 * splash. ShowSplash sets the version and resets the count; each StepSplash raises nCur up to
 * nMax, shows its text and moves the progress bar to nCur × scale / nMax; HideSplash and
 * ReshowSplash switch visibility, and a step shows a hidden splash again. ArmSplash creates
 * nothing at first: a later step, poll, reshow or show decides whether the splash appears and
 * which counted steps it carries.
 */
#include <QtTest>

#include "widgets/CircularProgress.h"
#include "widgets/Splash.h"

#include <QLabel>

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { FreeSplash(); }

    // Each function must do nothing when there is no splash, FreeSplash included, since cleanup()
    // calls it again after this test.
    void operationsWithoutSplashDoNothing() {
        QVERIFY(!currentSplash());
        StepSplash(QStringLiteral("x"));
        HideSplash();
        ReshowSplash();
        FreeSplash();
        QVERIFY(!currentSplash());
    }

    // A second ShowSplash with another maximum reuses the same widget and resets nCur and the
    // position to 0, even after a step has moved them.
    void showSetsVersionAndResets() {
        ShowSplash(QStringLiteral("1.0.0.21"), 9, 0);
        TfrmSplash* splash = currentSplash();
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->LabelVer->text(), QStringLiteral("1.0.0.21"));
        QCOMPARE(splash->LabelUser->text(), QString());
        QCOMPARE(splash->nMax, 9);
        QCOMPARE(splash->nCur, 0);
        QCOMPARE(splash->ProgressFillN->position(), 0);
        // The bar is drawn as 40 segments, while position runs on its own scale (13 at nCur = nMax
        // in the next test).
        QCOMPARE(splash->ProgressFillN->segments(), 40);
        StepSplash(QStringLiteral("a"));
        ShowSplash(QStringLiteral("2"), 4);
        QCOMPARE(currentSplash(), splash); // one splash at a time
        QCOMPARE(splash->nCur, 0);
        QCOMPARE(splash->ProgressFillN->position(), 0);
    }

    void stepsAdvanceByTheFormula() {
        ShowSplash(QStringLiteral("v"), 9);
        TfrmSplash* splash = currentSplash();
        const QList<int> expected = {1, 2, 4, 5, 7, 8, 10, 11, 13, 13, 13}; // nCur × 13 / 9, truncated
        // For example, i = 2 is the third step: nCur 3, and position 3 × 13 / 9 = 39 / 9 = 4.
        for (int i = 0; i < expected.size(); ++i) {
            StepSplash(QStringLiteral("Крок %1").arg(i));
            // nCur stops at nMax: the steps i = 9 and 10 leave it at 9 and the position at 13, yet
            // still replace the label text.
            QCOMPARE(splash->nCur, qMin(i + 1, 9));
            QCOMPARE(splash->ProgressFillN->position(), expected[i]);
            QCOMPARE(splash->LabelCur->text(), QStringLiteral("Крок %1").arg(i));
        }
        // At the full position all 40 segments are filled.
        QCOMPARE(splash->ProgressFillN->filledSegments(), 40);
    }

    // With nMax 0 a step neither raises nCur nor divides by zero; the position stays 0.
    void zeroMaximumDoesNotDivide() {
        ShowSplash(QStringLiteral("v"), 0);
        StepSplash(QStringLiteral("Ініціалізація ...."));
        QCOMPARE(currentSplash()->nCur, 0);
        QCOMPARE(currentSplash()->ProgressFillN->position(), 0);
    }

    void hideReshowAndStepShowsAgain() {
        ShowSplash(QStringLiteral("v"), 9);
        TfrmSplash* splash = currentSplash();
        HideSplash();
        QVERIFY(!splash->isVisible());
        ReshowSplash();
        QVERIFY(splash->isVisible());
        HideSplash();
        // A step on a hidden splash shows it again.
        StepSplash(QStringLiteral("Приєднання до бази даних ZQ Connect"));
        QVERIFY(splash->isVisible());
        // The QPointer turns null only if FreeSplash deletes the widget, so the check proves
        // destruction rather than hiding.
        QPointer<TfrmSplash> guard(splash);
        FreeSplash();
        QVERIFY(!guard);
        QVERIFY(!currentSplash());
    }

    void backgroundPictureIsBuiltIn() {
        ShowSplash(QStringLiteral("v"), 9);
        // The splash has a fixed size of 520 × 300, and a grabbed pixel that is not black shows
        // its background picture was painted.
        QCOMPARE(currentSplash()->size(), QSize(520, 300));
        const QImage image = currentSplash()->grab().toImage();
        QVERIFY(!image.isNull());
        QVERIFY(image.pixelColor(5, 5) != QColor(Qt::black));
    }

    // A splash armed at the start comes only when the start is slow: at a
    // step or a wait after its time, at once after a question put it off;
    // the steps counted meanwhile show on it. Delay "hour" never passes here.
    void armedSplash_data() {
        QTest::addColumn<bool>("slow");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("text");
        const bool hour = false;
        QTest::newRow("quick start") << hour << QStringList{"step:a", "step:b", "reshow", "poll"} << false
                                     << 0 << "";
        QTest::newRow("slow, at a step") << true << QStringList{"step:a", "step:b"} << true << 2 << "b";
        QTest::newRow("slow, while waiting") << true << QStringList{"step:a", "poll"} << true << 1 << "a";
        QTest::newRow("put off, waiting") << true << QStringList{"hide", "poll"} << false << 0 << "";
        QTest::newRow("put off, shown again")
            << hour << QStringList{"step:a", "hide", "reshow"} << true << 1 << "a";
        QTest::newRow("put off, next step") << hour << QStringList{"hide", "step:c"} << true << 1 << "c";
        // FreeSplash before any step ends the armed splash, so even with a zero delay the later
        // step, poll and reshow create nothing.
        QTest::newRow("window reached")
            << true << QStringList{"free", "step:a", "poll", "reshow"} << false << 0 << "";
        // ShowSplash on an armed splash shows it at once and resets the count, so the earlier step
        // is lost: 0 steps and an empty label.
        QTest::newRow("shown at once") << hour << QStringList{"step:a", "show"} << true << 0 << "";
    }
    void armedSplash() {
        QFETCH(bool, slow);
        QFETCH(QStringList, actions);
        QFETCH(bool, shown);
        QFETCH(int, steps);
        QFETCH(QString, text);
        // Slow rows arm with delay 0, so the first step or poll already comes after the delay; the
        // other rows use an hour, which never passes during the test.
        ArmSplash(QStringLiteral("1.0.0.21"), 9, slow ? 0 : 60 * 60 * 1000);
        QVERIFY(!currentSplash());
        for (const QString& action : std::as_const(actions)) {
            if (action.startsWith(QLatin1String("step:")))
                StepSplash(action.mid(5));
            else if (action == QLatin1String("hide"))
                HideSplash();
            else if (action == QLatin1String("reshow"))
                ReshowSplash();
            else if (action == QLatin1String("poll"))
                PollSplash();
            else if (action == QLatin1String("free"))
                FreeSplash();
            else if (action == QLatin1String("show"))
                ShowSplash(QStringLiteral("1.0.0.21"), 9);
        }
        TfrmSplash* splash = currentSplash();
        QCOMPARE(splash != nullptr, shown);
        // Rows that expect no splash stop here; the checks below only apply to a splash that
        // exists.
        if (!splash) return;
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->LabelVer->text(), QStringLiteral("1.0.0.21"));
        QCOMPARE(splash->nMax, 9);
        QCOMPARE(splash->nCur, steps);
        // The same truncating formula as the step test: 2 steps give 2 × ProgressScale / 9, with
        // integer division.
        QCOMPARE(splash->ProgressFillN->position(), steps * TfrmSplash::ProgressScale / 9);
        QCOMPARE(splash->LabelCur->text(), text);
        // Once shown it is the splash of before: a hide and a step bring it back.
        HideSplash();
        StepSplash(QStringLiteral("next"));
        QVERIFY(splash->isVisible());
        QCOMPARE(currentSplash(), splash);
    }
};

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
