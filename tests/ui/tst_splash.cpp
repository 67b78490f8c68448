#include <QtTest>

#include "widgets/CircularProgress.h"
#include "widgets/Splash.h"

#include <QLabel>

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { FreeSplash(); }

    void operationsWithoutSplashDoNothing() {
        QVERIFY(!currentSplash());
        StepSplash(QStringLiteral("x"));
        HideSplash();
        ReshowSplash();
        FreeSplash();
        QVERIFY(!currentSplash());
    }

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
        for (int i = 0; i < expected.size(); ++i) {
            StepSplash(QStringLiteral("Крок %1").arg(i));
            QCOMPARE(splash->nCur, qMin(i + 1, 9));
            QCOMPARE(splash->ProgressFillN->position(), expected[i]);
            QCOMPARE(splash->LabelCur->text(), QStringLiteral("Крок %1").arg(i));
        }
        QCOMPARE(splash->ProgressFillN->filledSegments(), 40);
    }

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
        StepSplash(QStringLiteral("Приєднання до бази даних ZQ Connect"));
        QVERIFY(splash->isVisible());
        QPointer<TfrmSplash> guard(splash);
        FreeSplash();
        QVERIFY(!guard);
        QVERIFY(!currentSplash());
    }

    void backgroundPictureIsBuiltIn() {
        ShowSplash(QStringLiteral("v"), 9);
        QCOMPARE(currentSplash()->size(), QSize(520, 300));
        const QImage image = currentSplash()->grab().toImage();
        QVERIFY(!image.isNull());
        QVERIFY(image.pixelColor(5, 5) != QColor(Qt::black));
    }
};

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
