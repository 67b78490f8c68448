#include <QtTest>

#include "app/StartupSteps.h"
#include "app/ui/TZQConnectFormMain.h"
#include "config/RegistrySettings.h"
#include "config/SettingKeys.h"
#include "host/HostMessages.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"
#include "widgets/FileDialogs.h"
#include "widgets/Theme.h"

#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

using SettingKeys::Key;

// How the main window looks at its default size and in touch mode: ribbon
// captions whole, icons from the desktop's theme (or the bundled set), the
// fonts of the "Інтерфейс" page where it says, a one-line status bar, and
// Ukrainian in Qt's own file dialog whatever the system's locale.
class TestWindowLook : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;
    ScriptedPrompt m_prompt;

    std::unique_ptr<TZQConnectFormMain> makeWindow() {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            return false;
        };
        auto w = std::make_unique<TZQConnectFormMain>(*m_rig.dm, *m_rig.registry, *m_rig.log, m_prompt, services);
        if (!w->create()) return nullptr;
        return w;
    }

    static QList<QToolButton*> ribbonButtons(TZQConnectFormMain& w) {
        auto* ribbon = w.findChild<QTabWidget*>(QStringLiteral("Ribbon"));
        QList<QToolButton*> buttons;
        for (int i = 0; ribbon && i < ribbon->count(); ++i)
            buttons += ribbon->widget(i)->findChildren<QToolButton*>();
        return buttons;
    }

    static void setFonts(TSystemDescription& store, const QString& interfaceFamily, int interfaceSize,
                         const QString& documentFamily, int documentSize) {
        SettingKeys::add(store, Key::ZQE_FontTest, interfaceFamily);
        SettingKeys::add(store, Key::ZQE_FontSizeTest, QString::number(interfaceSize));
        SettingKeys::add(store, Key::ZQE_FontDoc, documentFamily);
        SettingKeys::add(store, Key::ZQE_FontSizeDoc, QString::number(documentSize));
    }

private slots:
    void initTestCase() {
        Theme::apply(*qApp);
        m_rig.createDatabase();
        m_rig.connect();
    }
    void cleanupTestCase() {
        m_rig.disconnect();
        m_rig.env.reset();
    }
    void cleanup() {
        Theme::setTouchMode(false);
        Theme::setSheetFonts({});
    }

    // Every caption of both ribbon tabs fits its button at the default size,
    // in normal and in touch mode, on at most two lines, and every button
    // has an icon.
    void ribbonCaptionsFit_data() {
        QTest::addColumn<bool>("touch");
        QTest::newRow("normal") << false;
        QTest::newRow("touch") << true;
    }
    void ribbonCaptionsFit() {
        QFETCH(bool, touch);
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The first show fits the window to the (small) offscreen screen.
        QCoreApplication::processEvents();
        w->resize(1000, 700);
        sendHostMessage(HostMsg::ApplyFonts);
        w->bTouchClick(touch);
        auto* ribbon = w->findChild<QTabWidget*>(QStringLiteral("Ribbon"));
        QVERIFY(ribbon);
        const QList<QToolButton*> buttons = ribbonButtons(*w);
        QCOMPARE(buttons.size(), 6);
        for (int tab = 0; tab < ribbon->count(); ++tab) {
            ribbon->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            QCOMPARE(w->width(), 1000);
            for (QToolButton* b : ribbon->widget(tab)->findChildren<QToolButton*>()) {
                const QString what = b->defaultAction()->text() + (touch ? QStringLiteral(" (touch)") : QString());
                QVERIFY2(!b->icon().isNull(), qPrintable(what));
                const QStringList lines = b->text().split(QLatin1Char('\n'));
                QVERIFY2(lines.size() <= 2, qPrintable(what));
                QCOMPARE(lines.join(QLatin1Char(' ')), b->defaultAction()->text());
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(what));
                const QFontMetrics fm(b->font());
                for (const QString& line : lines)
                    QVERIFY2(fm.horizontalAdvance(line) < b->width(), qPrintable(what + QStringLiteral(": ") + line));
                // Wholly inside the window, not cut at its right edge.
                const QRect onWindow(b->mapTo(w.get(), QPoint(0, 0)), b->size());
                QVERIFY2(w->rect().contains(onWindow), qPrintable(what));
            }
        }
    }

    // The commands' icons are the desktop theme's by freedesktop name; a
    // desktop theme without them (plain hicolor) falls back on the bundled
    // set, which carries its licence.
    void iconsFromTheTheme() {
        auto w = makeWindow();
        QVERIFY(w);
        const QList<QPair<QAction*, QString>> expected = {
            {w->ServisStart, QStringLiteral("media-playback-start")},
            {w->ServisStop, QStringLiteral("media-playback-stop")},
            {w->findChild<QAction*>(QStringLiteral("UpdateLargeButton")), QStringLiteral("system-software-update")},
            {w->findChild<QAction*>(QStringLiteral("UpFolderButton")), QStringLiteral("document-open")},
            {w->findChild<QAction*>(QStringLiteral("Exit")), QStringLiteral("application-exit")},
        };
        for (const auto& [action, name] : expected) {
            QVERIFY2(action, qPrintable(name));
            QCOMPARE(action->icon().name(), name);
        }
        for (const QToolButton* b : ribbonButtons(*w)) {
            QVERIFY2(!b->icon().name().isEmpty(), qPrintable(b->text()));
            QVERIFY2(!b->icon().pixmap(32, 32).isNull(), qPrintable(b->text()));
        }

        QCOMPARE(QIcon::fallbackThemeName(), QString::fromLatin1(Theme::FallbackIconTheme));
        QVERIFY(QFile::exists(QStringLiteral(":/icons/ZQConnect/index.theme")));
        QVERIFY(QFile::exists(QStringLiteral(":/icons/ZQConnect/COPYING")));
        const QString desktopTheme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("hicolor"));
        for (const char* name : {"media-playback-start", "media-playback-stop", "system-software-update",
                                 "document-open", "application-exit", "document-save", "edit-undo",
                                 "network-transmit-receive", "input-touchpad"}) {
            const QIcon icon = Theme::icon({name});
            QVERIFY2(!icon.pixmap(32, 32).isNull(), name);
        }
        QIcon::setThemeName(desktopTheme);
    }

    // The "Інтерфейс" font reaches the ribbon, the menus and the status bar;
    // the "Документ" font the log pane, and touch mode on and off keeps it.
    void interfaceAndDocumentFonts() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        setFonts(w->controller().store(), QStringLiteral("Lato"), 11, QStringLiteral("DejaVu Serif"), 10);
        sendHostMessage(HostMsg::ApplyFonts);
        QCoreApplication::processEvents();
        auto interfaceFontIs = [&](QWidget* widget, int size) {
            return widget->font().family() == QStringLiteral("Lato") && widget->font().pointSize() == size;
        };
        for (QToolButton* b : ribbonButtons(*w)) QVERIFY2(interfaceFontIs(b, 11), qPrintable(b->font().toString()));
        auto* queue = w->findChild<QLabel*>(QStringLiteral("QueueStatus"));
        QVERIFY(queue);
        QVERIFY2(interfaceFontIs(queue, 11), qPrintable(queue->font().toString()));
        QMenu menu;
        menu.addAction(QStringLiteral("Пункт"));
        menu.ensurePolished();
        QVERIFY2(interfaceFontIs(&menu, 11), qPrintable(menu.font().toString()));
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w->LogMemo->font().pointSize(), 10);

        w->bTouchClick(true);
        QCoreApplication::processEvents();
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w->LogMemo->font().pointSize(), 10);
        for (QToolButton* b : ribbonButtons(*w))
            QVERIFY2(interfaceFontIs(b, Theme::TouchPointSize), qPrintable(b->font().toString()));
        w->bTouchClick(false);
        QCoreApplication::processEvents();
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w->LogMemo->font().pointSize(), 10);
        for (QToolButton* b : ribbonButtons(*w)) QVERIFY2(interfaceFontIs(b, 11), qPrintable(b->font().toString()));

        // After a restart: the saved fonts are read back and applied when the
        // window first shows.
        RegistrySettings::saveInterfaceSettings(*m_rig.registry, w->controller().store());
        m_rig.registry->sync();
        w.reset();
        Theme::setSheetFonts({});
        auto again = makeWindow();
        QVERIFY(again);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        QTRY_COMPARE(again->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(again->LogMemo->font().pointSize(), 10);
        for (QToolButton* b : ribbonButtons(*again)) QVERIFY2(interfaceFontIs(b, 11), qPrintable(b->font().toString()));
    }

    // The server information as hint: one line in the bar, which keeps its
    // height, and "Черга" stays in sight.
    void statusBarStaysOneLine() {
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY(!w->serverInformation().isEmpty());
        w->resize(1000, 700);
        auto* queue = w->findChild<QLabel*>(QStringLiteral("QueueStatus"));
        auto* hint = w->findChild<QLabel*>(QStringLiteral("HintPanel"));
        QVERIFY(queue && hint);
        w->ShowHint(QStringLiteral("Старт сервісу відправлення та отримання повідомлень"));
        QTest::qWait(50);
        const int height = w->statusBar()->height();
        w->ShowHint(w->serverInformation() + QStringLiteral("<br>") + QString(300, QLatin1Char('x')));
        QTest::qWait(50);
        QVERIFY(!hint->text().contains(QLatin1Char('\n')));
        QVERIFY2(hint->text().startsWith(QStringLiteral("Інформація по серверу ZQ Office™. ZQ Connect, Версія серверу")),
                 qPrintable(hint->text()));
        QCOMPARE(w->statusBar()->height(), height);
        QCOMPARE(w->width(), 1000);
        QVERIFY(queue->isVisible());
        QVERIFY(queue->width() >= queue->sizeHint().width());
        const QRect onBar(queue->mapTo(w->statusBar(), QPoint(0, 0)), queue->size());
        QVERIFY(w->statusBar()->rect().contains(onBar));
        QVERIFY(hint->geometry().right() < queue->geometry().left());
    }

    // Qt's file dialog of the program, under a system locale that is not
    // Ukrainian (ctest runs under C unless told otherwise): Ukrainian column
    // names, folder type, dates and sizes in the program's locale.
    void fileDialogInUkrainian() {
        startup::applyProcessFormats();
        if (QLocale::system().language() == QLocale::Ukrainian) QSKIP("the system's locale is Ukrainian already");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Архів")));
        QFile file(dir.filePath(QStringLiteral("копія.fbk")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
        file.close();
        QFileDialog dialog(nullptr, QStringLiteral("Файл"), dir.path());
        dialog.setFileMode(QFileDialog::ExistingFile);
        FileDialogs::prepare(dialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(view);
        QAbstractItemModel* model = view->model();
        QStringList headers;
        for (int c = 0; c < 4; ++c) headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{QStringLiteral("Ім'я"), QStringLiteral("Розмір"), QStringLiteral("Тип"),
                                       QStringLiteral("Змінено")}));
        QTRY_COMPARE(model->rowCount(view->rootIndex()), 2);
        const QLocale uk(QLocale::Ukrainian, QLocale::Ukraine);
        for (int row = 0; row < 2; ++row) {
            const QString name = model->index(row, 0, view->rootIndex()).data().toString();
            const QString size = model->index(row, 1, view->rootIndex()).data().toString();
            const QString type = model->index(row, 2, view->rootIndex()).data().toString();
            const QString time = model->index(row, 3, view->rootIndex()).data().toString();
            const QFileInfo info(dir.filePath(name));
            QCOMPARE(time, uk.toString(info.lastModified(), QLocale::ShortFormat));
            if (info.isDir()) {
                QCOMPARE(type, QStringLiteral("Тека"));
                QVERIFY(size.isEmpty());
            } else {
                QCOMPARE(size, QStringLiteral("2,9 КБ"));
            }
        }
        dialog.close();
    }
};

QTEST_MAIN(TestWindowLook)
#include "tst_window_look.moc"
