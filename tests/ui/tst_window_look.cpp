/*
 * Drives the main window and a few stand-alone Qt widgets offscreen and measures what they draw:
 * caption widths, icon sizes and colours, text contrast, layout sizes, fonts and the file dialog's
 * model text. One shared rig creates the database and connects once for the whole run. Each test
 * builds its own window through makeWindow. cleanup puts touch mode and the sheet fonts back after
 * every test, so no test inherits another's look. The contrast figure comes from textContrast,
 * which the disabled-text and menu checks share, and the queue test deletes the rows it adds
 * before it ends.
 */
#include <QtTest>

#include "app/StartupSteps.h"
#include "app/ui/TZQConnectFormMain.h"
#include "config/RegistrySettings.h"
#include "config/SettingKeys.h"
#include "data/fb/FbQuery.h"
#include "data/ui/OrganisationsPage.h"
#include "host/HostMessages.h"
#include "mail/ui/MailTab.h"
#include "portal/ui/QueuePage.h"
#include "support/MainWindowRig.h"
#include "support/ScriptedPrompt.h"
#include "widgets/FileDialogs.h"
#include "widgets/TFlatHTMLHint.h"
#include "widgets/Theme.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <cmath>
#include <functional>

using SettingKeys::Key;

// How the main window looks at its default size and in touch mode: ribbon
// captions whole, icons from the desktop's theme (or the bundled set), the
// fonts of the "Інтерфейс" page where it says, a one-line status bar, and
// Ukrainian in Qt's own file dialog whatever the system's locale.
class TestWindowLook : public QObject {
    Q_OBJECT

    MainWindowRig m_rig;
    // Handed by reference to each window built here, so it must outlive those windows; as a member
    // of the test object it does.
    ScriptedPrompt m_prompt;

    // Builds a fresh main window over the rig's data module, registry and log. The organisation
    // loader writes a code into the store and returns false. A failed create() gives nullptr,
    // which every caller checks with QVERIFY before touching the window.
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

    // Collects the tool buttons of every ribbon tab, in tab order. If there is no ribbon, the loop
    // stops at once and the list is empty, which the callers' count checks then catch.
    static QList<QToolButton*> ribbonButtons(TZQConnectFormMain& w) {
        auto* ribbon = w.findChild<QTabWidget*>(QStringLiteral("Ribbon"));
        QList<QToolButton*> buttons;
        for (int i = 0; ribbon && i < ribbon->count(); ++i)
            buttons += ribbon->widget(i)->findChildren<QToolButton*>();
        return buttons;
    }

    // Writes the interface and document fonts into the store as text, with the sizes converted
    // through QString::number; nothing changes on screen until ApplyFonts is sent.
    static void setFonts(TSystemDescription& store, const QString& interfaceFamily, int interfaceSize,
                         const QString& documentFamily, int documentSize) {
        SettingKeys::add(store, Key::ZQE_FontTest, interfaceFamily);
        SettingKeys::add(store, Key::ZQE_FontSizeTest, QString::number(interfaceSize));
        SettingKeys::add(store, Key::ZQE_FontDoc, documentFamily);
        SettingKeys::add(store, Key::ZQE_FontSizeDoc, QString::number(documentSize));
    }

private slots:
    // Runs once before all tests. The theme goes on the application first, so every window built
    // later is polished with it. The one database is then created and connected for the whole run.
    void initTestCase() {
        Theme::apply(*qApp);
        m_rig.createDatabase();
        m_rig.connect();
    }
    // Runs once after all tests and disconnects before the environment is reset.
    void cleanupTestCase() {
        m_rig.disconnect();
        m_rig.env.reset();
    }
    // Runs after each test, so the touch mode and fonts that one test set cannot change what the
    // next one measures.
    void cleanup() {
        Theme::setTouchMode(false);
        Theme::setSheetFonts({});
    }

    // Every caption of both ribbon tabs fits its button at the default size,
    // in normal and in touch mode, on at most two lines, and every button
    // has an icon.
    void ribbonCaptionsFit_data() {
        // One row per mode, so the same window checks run with touch off and on.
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
        // Resized after the first show has settled, so the size the test later checks is the one
        // set here and not the one fitted to the screen.
        w->resize(1000, 700);
        sendHostMessage(HostMsg::ApplyFonts);
        // The mode comes from the data row; with false the window stays in normal mode.
        w->bTouchClick(touch);
        auto* ribbon = w->findChild<QTabWidget*>(QStringLiteral("Ribbon"));
        QVERIFY(ribbon);
        const QList<QToolButton*> buttons = ribbonButtons(*w);
        // Six buttons over both tabs; an extra or a lost button fails here, before any per-button
        // check.
        QCOMPARE(buttons.size(), 6);
        for (int tab = 0; tab < ribbon->count(); ++tab) {
            // Each tab is made current and events are processed, so its buttons are laid out
            // before they are measured. The width check that follows shows that switching tabs did
            // not widen the window.
            ribbon->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            QCOMPARE(w->width(), 1000);
            for (QToolButton* b : ribbon->widget(tab)->findChildren<QToolButton*>()) {
                // Names the button in failure messages and marks the touch row.
                const QString what = b->defaultAction()->text() + (touch ? QStringLiteral(" (touch)") : QString());
                QVERIFY2(!b->icon().isNull(), qPrintable(what));
                // A caption may be wrapped into lines, but joining them with spaces must give back
                // the action's text, so wrapping may only turn spaces into line breaks. Example:
                // "A B C" may show as "A B\nC", but never as "AB\nC" or on three lines.
                const QStringList lines = b->text().split(QLatin1Char('\n'));
                QVERIFY2(lines.size() <= 2, qPrintable(what));
                QCOMPARE(lines.join(QLatin1Char(' ')), b->defaultAction()->text());
                // The button must get at least its own size hint. Each line must also be strictly
                // narrower than the button, so no glyph reaches its edge.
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

    // The main commands show the bundled full-colour pictures at the
    // ribbon's one icon size (48 px in touch mode), never a smaller glyph
    // or a grey outline; check and radio indicators grow with them. Other
    // icons still come from the desktop's theme or the bundled fallback set,
    // which carries its licence as the command pictures do.
    // A bundled picture's icon has every size of its files; a missing file
    // is left out rather than making an empty entry, and without a warning
    // on the terminal (most commands come in two of the three sizes).
    void bundledIconHasEachSize() {
        // The pattern "." matches any message, so any warning during this test fails it, including
        // one for the nonexistent picture.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // Three paths, the last of which names no file in the resources.
        const QIcon icon = Theme::pngIcon({QStringLiteral(":/icons/app/zqconnect-16.png"),
                                           QStringLiteral(":/icons/app/zqconnect-48.png"),
                                           QStringLiteral(":/icons/app/no-such-picture.png")});
        // Only the two existing files give sizes; the nonexistent one adds no entry.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(48, 48)}));
        // With only the nonexistent path, the icon is null rather than an icon holding an empty
        // entry.
        QVERIFY(Theme::pngIcon({QStringLiteral(":/icons/app/no-such-picture.png")}).isNull());
        // Each size is read when it is drawn: the nearest larger picture,
        // scaled down; the disabled look comes from the style.
        QCOMPARE(icon.actualSize(QSize(32, 32)), QSize(32, 32));
        QCOMPARE(icon.actualSize(QSize(8, 8)), QSize(8, 8));
        // Icons are not scaled up: asking for 64 gives the largest picture, 48.
        QCOMPARE(icon.actualSize(QSize(64, 64)), QSize(48, 48));
        // At 16 px the drawn picture matches the 16 px file pixel for pixel, once both share a
        // format.
        const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        const QImage file(QStringLiteral(":/icons/app/zqconnect-16.png"));
        QCOMPARE(normal, file.convertToFormat(normal.format()));
        // The disabled pixmap must differ from the normal one, which shows the style changes it.
        QVERIFY(icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage() != normal);
    }

    // The expected sizes come from Theme's own constants, so the test follows them if they change.
    void ribbonIconsOneSizeAndColour_data() {
        QTest::addColumn<bool>("touch");
        QTest::addColumn<int>("size");
        QTest::newRow("normal") << false << int(Theme::RibbonIconSize);
        QTest::newRow("touch") << true << int(Theme::TouchRibbonIconSize);
    }
    void ribbonIconsOneSizeAndColour() {
        QFETCH(bool, touch);
        QFETCH(int, size);
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // On a new window, bTouchClick(false) keeps normal mode, so both rows go through the same
        // steps.
        w->bTouchClick(touch);
        QCoreApplication::processEvents();
        QCOMPARE(Theme::ribbonIconSize(), size);
        const QList<QToolButton*> buttons = ribbonButtons(*w);
        QCOMPARE(buttons.size(), 6);
        for (QToolButton* b : buttons) {
            const QString what = b->defaultAction()->text();
            // The button asks for the full square, and the icon can fill it instead of giving a
            // smaller picture centred in it.
            QCOMPARE(b->iconSize(), QSize(size, size));
            QVERIFY2(b->icon().actualSize(QSize(size, size)) == QSize(size, size), qPrintable(what));
            // Coloured, and filling its square: not a small grey glyph.
            const QImage image = b->icon().pixmap(QSize(size, size), 1.0).toImage();
            int coloured = 0, drawn = 0;
            int left = size, right = -1, top = size, bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Pixels under half opacity count as background; they are neither drawn nor
                    // part of the bounding box.
                    if (c.alpha() < 128) continue;
                    ++drawn;
                    // On Qt's 0–255 scales, a saturation above 90 and a value above 60 count as
                    // coloured; grey or dark pixels do not.
                    if (c.hsvSaturation() > 90 && c.value() > 60) ++coloured;
                    left = qMin(left, x), right = qMax(right, x), top = qMin(top, y),
                    bottom = qMax(bottom, y);
                }
            // The touch toggle is left out of the colour check but must still fill its square
            // below. For the other buttons at least a fifth of the drawn pixels must be coloured:
            // of 1000 drawn pixels, 200.
            if (b->defaultAction()->objectName() != QLatin1String("bTouch")) // the main commands
                QVERIFY2(coloured * 5 >= drawn, qPrintable(what));
            // The bounding box of the drawn pixels must span at least three quarters of the square
            // in one direction. At 48 px that is 36 px wide or 36 px tall.
            QVERIFY2(right - left + 1 >= size * 3 / 4 || bottom - top + 1 >= size * 3 / 4, qPrintable(what));
        }
        // Fresh widgets, polished under the current mode, show the indicator size the style now
        // gives check and radio boxes.
        QCheckBox check(QStringLiteral("SSL"));
        QRadioButton radio(QStringLiteral("BackUp"));
        check.ensurePolished();
        radio.ensurePolished();
        QStyleOptionButton option;
        option.initFrom(&check);
        // The indicator's width comes from the style, with the option filled in from the widget as
        // it would be for drawing.
        const int checkSize =
            check.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &check).width();
        option.initFrom(&radio);
        const int radioSize =
            radio.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &radio).width();
        // Touch mode needs indicators of at least 20 px and normal mode needs smaller ones, so the
        // same limit tells the two modes apart.
        if (touch) {
            QVERIFY2(checkSize >= 20 && radioSize >= 20,
                     qPrintable(QStringLiteral("%1 %2").arg(checkSize).arg(radioSize)));
        } else {
            QVERIFY(checkSize < 20 && radioSize < 20);
        }

        // Names missing from the desktop theme are looked up in the bundled fallback theme, whose
        // index and licence files must be in the resources.
        QCOMPARE(QIcon::fallbackThemeName(), QString::fromLatin1(Theme::FallbackIconTheme));
        for (const char* file : {":/icons/ZQConnect/index.theme", ":/icons/ZQConnect/COPYING",
                                 ":/icons/ribbon/COPYING", ":/icons/ribbon/COPYING.GPL-3"})
            QVERIFY2(QFile::exists(QString::fromLatin1(file)), file);
        // The desktop theme is saved and a basic theme is set, so the four names below must
        // resolve through the fallback set. The desktop theme is put back afterwards for the later
        // tests.
        const QString desktopTheme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("hicolor"));
        for (const char* name : {"dialog-information", "document-save", "edit-undo", "document-open"}) {
            const QIcon icon = Theme::icon({name});
            // A null 32 px pixmap means the name found no picture in either theme.
            QVERIFY2(!icon.pixmap(32, 32).isNull(), name);
        }
        QIcon::setThemeName(desktopTheme);
    }

    // Disabled text is plainly paler than enabled text for every kind of
    // control that shows text; enabled text and the menu item under the
    // pointer keep at least 4.5:1 against their background.
    void disabledTextAndMenuContrast_data() {
        // One row per kind of control; the combo box is tested both read-only and editable.
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"QLineEdit", "QComboBox", "editable QComboBox", "QSpinBox", "QCheckBox",
                                 "QRadioButton", "QLabel", "QPushButton", "QToolButton"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void disabledTextAndMenuContrast() {
        QFETCH(QString, kind);
        // The holder owns each control as its parent and deletes it when the test ends. The
        // lambdas below keep raw pointers, which stay valid until then.
        QWidget holder;
        holder.resize(420, 80);
        QWidget* control = nullptr;
        // Gives the rectangle, in the control's own coordinates, where its text is drawn. It is
        // called after each repaint, because the style may lay the control out differently when it
        // is disabled.
        std::function<QRect()> textArea;
        // Mixes Cyrillic and Latin letters, so glyphs of both scripts fall inside the measured
        // area.
        const QString text = QStringLiteral("Файл BackUp ЖШЩ");
        if (kind == QLatin1String("QLineEdit")) {
            auto* e = new QLineEdit(text, &holder);
            control = e;
            // An inset of a few pixels keeps the frame's edge lines out of the area, so they are
            // not taken as the text colour.
            textArea = [e] { return e->rect().adjusted(3, 3, -3, -3); };
        } else if (kind.endsWith(QLatin1String("QComboBox"))) {
            auto* c = new QComboBox(&holder);
            c->setEditable(kind.startsWith(QLatin1String("editable")));
            c->addItem(text);
            control = c;
            // The edit field's rectangle as the style lays it out, which leaves out the drop-down
            // arrow.
            textArea = [c] {
                QStyleOptionComboBox o;
                o.initFrom(c);
                o.editable = c->isEditable();
                return c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
            };
        } else if (kind == QLatin1String("QSpinBox")) {
            auto* sp = new QSpinBox(&holder);
            sp->setRange(0, 99999);
            sp->setValue(88888);
            control = sp;
            // Cutting off the right third keeps the step buttons out of the measured area.
            textArea = [sp] { return sp->rect().adjusted(3, 3, -sp->width() / 3, -3); };
        } else if (kind == QLatin1String("QCheckBox") || kind == QLatin1String("QRadioButton")) {
            QAbstractButton* b = kind == QLatin1String("QCheckBox")
                                     ? static_cast<QAbstractButton*>(new QCheckBox(text, &holder))
                                     : new QRadioButton(text, &holder);
            control = b;
            // The contents rectangle holds the label text beside the indicator, not the indicator
            // itself.
            textArea = [b, kind] {
                QStyleOptionButton o;
                o.initFrom(b);
                return b->style()->subElementRect(kind == QLatin1String("QCheckBox")
                                                      ? QStyle::SE_CheckBoxContents
                                                      : QStyle::SE_RadioButtonContents,
                                                  &o, b);
            };
        } else if (kind == QLatin1String("QLabel")) {
            control = new QLabel(text, &holder);
            textArea = [control] { return control->rect(); };
        } else if (kind == QLatin1String("QPushButton")) {
            control = new QPushButton(text, &holder);
            textArea = [control] { return control->rect().adjusted(4, 4, -4, -4); };
        } else {
            auto* b = new QToolButton(&holder);
            b->setText(text);
            control = b;
            textArea = [b] { return b->rect().adjusted(4, 4, -4, -4); };
        }
        // 380 px wide, as tall as the control asks, and 10 px in from the holder's corner.
        control->setGeometry(10, 10, 380, control->sizeHint().height());
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QColor background;
        // Repaints, grabs the control and measures it. The background it finds is left in
        // background for the field checks.
        const auto measured = [&] {
            QCoreApplication::processEvents();
            return textContrast(control->grab().toImage(), textArea(), &background);
        };
        // a field is white while it can be typed into, grey when not
        const bool field = kind.contains(QLatin1String("QLineEdit")) || kind.contains(QLatin1String("QComboBox")) ||
                           kind == QLatin1String("QSpinBox");
        // The control is measured enabled first and then disabled, so the two figures differ only
        // by state.
        const double enabled = measured();
        if (field) QCOMPARE(background, QColor(Qt::white));
        control->setEnabled(false);
        const double disabled = measured();
        if (field) QVERIFY2(background != QColor(Qt::white), qPrintable(kind));
        const QString what =
            QStringLiteral("%1: enabled %2:1, disabled %3:1").arg(kind).arg(enabled).arg(disabled);
        QVERIFY2(enabled >= 4.5, qPrintable(what));
        // Disabled contrast must be at most half the enabled contrast and still at least 1.8:1.
        // Example: an enabled 9:1 allows 1.8:1 up to 4.5:1 when disabled.
        QVERIFY2(disabled <= enabled / 2 && disabled >= 1.8, qPrintable(what));

        // Only the QLabel row goes on, so the menu is checked once over the whole data set.
        if (kind != QLatin1String("QLabel")) return; // the menu once
        QMenu menu;
        QAction* show = menu.addAction(QStringLiteral("Показати вікно"));
        QAction* stop = menu.addAction(QStringLiteral("Зупинити обмін"));
        QAction* start = menu.addAction(QStringLiteral("Запустити обмін"));
        // The third item is disabled, so the disabled look inside the menu can be measured.
        start->setEnabled(false);
        // popup shows the menu at a fixed point, and the active action is then set in code, as if
        // it were under the pointer.
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        menu.setActiveAction(show);
        QCoreApplication::processEvents();
        const QImage image = menu.grab().toImage();
        // Each item is measured in its own rectangle of one grab, so only the first item's area
        // has the highlight as its background.
        const double selected = textContrast(image, menu.actionGeometry(show));
        const double plain = textContrast(image, menu.actionGeometry(stop));
        const double off = textContrast(image, menu.actionGeometry(start));
        const QString menuWhat = QStringLiteral("menu: selected %1:1, enabled %2:1, disabled %3:1")
                                     .arg(selected)
                                     .arg(plain)
                                     .arg(off);
        QVERIFY2(selected >= 4.5 && plain >= 4.5, qPrintable(menuWhat));
        // The same rule as for the controls: the disabled item has at most half an enabled item's
        // contrast, yet at least 1.8:1.
        QVERIFY2(off <= plain / 2 && off >= 1.8, qPrintable(menuWhat));
        menu.close();
    }

    // Touch mode at 1000×700 and 1366×768: every backstage item whole, the
    // mail host, port and user fields wide enough for an address, and the
    // organisations grid with several rows in sight.
    void touchModeKeepsPagesUsable_data() {
        // Two window sizes; each one goes through the whole check.
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000x700") << QSize(1000, 700);
        QTest::newRow("1366x768") << QSize(1366, 768);
    }
    void touchModeKeepsPagesUsable() {
        QFETCH(QSize, size);
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Events are processed before the resize, so the fit to the offscreen screen from the
        // first show cannot undo the size set here.
        QCoreApplication::processEvents();
        w->resize(size);
        w->bTouchClick(true);
        w->openBackstage(0);
        QCoreApplication::processEvents();
        auto* tabs = w->findChild<QListWidget*>(QStringLiteral("BackstageTabs"));
        QVERIFY(tabs);
        const QFontMetrics fm(tabs->font());
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect item = tabs->visualItemRect(tabs->item(i));
            const QString text = tabs->item(i)->text();
            // Each backstage item must hold its text plus 18 px on both sides and must end inside
            // the viewport. Example: a caption 150 px wide needs an item at least 186 px wide.
            QVERIFY2(fm.horizontalAdvance(text) + 2 * 18 <= item.width() &&
                         item.right() < tabs->viewport()->width(),
                     qPrintable(text));
        }

        auto* mail = w->findChild<MailTab*>();
        QVERIFY(mail);
        w->settingsTabs()->setCurrentIndex(w->settingsTabs()->indexOf(mail));
        QCoreApplication::processEvents();
        const QFontMetrics fieldFont(mail->MS_EMAIL_IN_HOST->font());
        // The host and user fields need room for a typical address plus 16 px; the port field
        // needs room for five digits plus 16 px.
        for (QLineEdit* e : {mail->MS_EMAIL_IN_HOST, mail->MS_EMAIL_OUT_HOST, mail->MS_EMAIL_IN_USER,
                             mail->MS_EMAIL_OUT_USER})
            QVERIFY2(e->width() >= fieldFont.horizontalAdvance(QStringLiteral("pop3.example.com.ua")) + 16,
                     qPrintable(e->objectName() + QStringLiteral(" %1 px").arg(e->width())));
        QVERIFY(mail->MS_EMAIL_IN_PORT->width() >= fieldFont.horizontalAdvance(QStringLiteral("65535")) + 16);

        auto* organisations = w->findChild<OrganisationsPage*>();
        QVERIFY(organisations);
        w->settingsTabs()->setCurrentIndex(w->settingsTabs()->indexOf(organisations));
        QCoreApplication::processEvents();
        QTableWidget* grid = organisations->EntGrid;
        // A row is taken as the font height plus 8 px, and three rows must fit in the viewport.
        // With a 17 px font, that means at least 75 px.
        const int row = grid->fontMetrics().height() + 8;
        QVERIFY2(
            grid->viewport()->height() >= 3 * row,
            qPrintable(QStringLiteral("%1 px for rows of %2 px").arg(grid->viewport()->height()).arg(row)));
        // every page fits the window: none makes it taller than the screen
        for (int i = 0; i < w->settingsTabs()->count(); ++i)
            QVERIFY2(w->settingsTabs()->widget(i)->minimumSizeHint().height() < size.height() / 2,
                     qPrintable(w->settingsTabs()->tabText(i)));
        QVERIFY(w->layout()->minimumSize().height() <= size.height());
        // The window stays at the size set here, so neither touch mode nor the pages resized it.
        QCOMPARE(w->size(), size);
        // nor do the maintenance and queue pages make it wider
        for (int tab : {1, 2}) {
            w->openBackstage(tab);
            QCoreApplication::processEvents();
            // The window reports the tab that was asked for, so the width check below is made on
            // that page.
            QCOMPARE(w->backstageTab(), tab);
            QVERIFY2(w->layout()->minimumSize().width() <= size.width(), qPrintable(tabs->item(tab)->text()));
            QCOMPARE(w->size(), size);
        }
        w->closeBackstage();
    }

    // "Відмова: N" in the status bar opens the queue page with the refused
    // messages, the first of them chosen.
    void refusedBadgeOpensTheQueue() {
        {
            // The rows are written and committed in their own scope, so they are in the database
            // before the window reads the queue.
            FbTransaction tr(m_rig.dm->CDatabase, FbTransaction::ReadWrite);
            FbQuery q(tr);
            // Four rows, two of them with state 4; the badge and the page below count only those
            // two.
            for (int state : {3, 4, 0, 4})
                q.exec(QStringLiteral("Insert Into ZQC_IO_OUT (MO_OUT_STAT, MO_DATA) Values (?, ?)"),
                       {state, QByteArray("x")});
            tr.commit();
        }
        auto w = makeWindow();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* badge = w->findChild<QLabel*>(QStringLiteral("RefusedBadge"));
        QVERIFY(badge);
        // The badge may appear only after the window shows, so the test waits for it.
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("Відмова: 2"));
        QTest::mouseClick(badge, Qt::LeftButton);
        // A click opens backstage at tab 2, the queue page.
        QVERIFY(w->isBackstageOpen());
        QCOMPARE(w->backstageTab(), 2);
        QueuePage* page = w->queuePage();
        QCOMPARE(page->rows().size(), 2);
        for (const QueueView::Row& r : page->rows())
            QCOMPARE(r.state, 4);
        // Exactly one row is chosen, and it is the first.
        const QModelIndexList chosen = page->table()->selectionModel()->selectedRows();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().row(), 0);
        QVERIFY(!page->detail()->toPlainText().isEmpty());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("QueueListTitle"))->text(),
                 QStringLiteral("Повідомлення з відмовою:"));
        // "Лише з відмовою" off: the failed message is listed again
        auto* onlyRefused = page->findChild<QCheckBox*>(QStringLiteral("QueueOnlyRefused"));
        QVERIFY(onlyRefused && onlyRefused->isChecked());
        // Unchecking widens the list to three of the four rows.
        onlyRefused->click();
        QCOMPARE(page->rows().size(), 3);
        w->closeBackstage();
        {
            // Removes every row of ZQC_IO_OUT, so later tests start without queued messages.
            FbTransaction tr(m_rig.dm->CDatabase, FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.exec(QStringLiteral("Delete From ZQC_IO_OUT"));
            tr.commit();
        }
    }

    // The ribbon's hints say more than the caption; a disabled command's
    // hint says why.
    void ribbonHintsSayMore() {
        // The window is never shown; the hints are checked as create() left them.
        auto w = makeWindow();
        QVERIFY(w);
        for (QToolButton* b : ribbonButtons(*w)) {
            QAction* a = b->defaultAction();
            // An empty hint, or one equal to the caption, fails and names the action.
            QVERIFY2(!a->toolTip().isEmpty() && a->toolTip() != a->text(), qPrintable(a->text()));
        }
        // Each of these three actions must carry text in the property named by
        // TFlatHTMLHint::DisabledHintProperty.
        for (QAction* a : {w->ServisStop, w->findChild<QAction*>(QStringLiteral("UpdateLargeButton")),
                           w->findChild<QAction*>(QStringLiteral("TarvoInitLargeButton"))})
            QVERIFY2(!a->property(TFlatHTMLHint::DisabledHintProperty).toString().isEmpty(),
                     qPrintable(a->text()));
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
        // True when the widget has the interface family at the given point size.
        auto interfaceFontIs = [&](QWidget* widget, int size) {
            return widget->font().family() == QStringLiteral("Lato") && widget->font().pointSize() == size;
        };
        for (QToolButton* b : ribbonButtons(*w)) QVERIFY2(interfaceFontIs(b, 11), qPrintable(b->font().toString()));
        auto* queue = w->findChild<QLabel*>(QStringLiteral("QueueStatus"));
        QVERIFY(queue);
        QVERIFY2(interfaceFontIs(queue, 11), qPrintable(queue->font().toString()));
        // A menu created after the fonts were applied must still get the interface font once it is
        // polished.
        QMenu menu;
        menu.addAction(QStringLiteral("Пункт"));
        menu.ensurePolished();
        QVERIFY2(interfaceFontIs(&menu, 11), qPrintable(menu.font().toString()));
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w->LogMemo->font().pointSize(), 10);

        // Touch mode moves the ribbon to Theme::TouchPointSize but must leave the log pane's
        // document font alone.
        w->bTouchClick(true);
        QCoreApplication::processEvents();
        QCOMPARE(w->LogMemo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w->LogMemo->font().pointSize(), 10);
        for (QToolButton* b : ribbonButtons(*w))
            QVERIFY2(interfaceFontIs(b, Theme::TouchPointSize), qPrintable(b->font().toString()));
        // Leaving touch mode brings the ribbon back to 11 pt.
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
        // Cleared, so the new window cannot get its fonts from what the old window set on the
        // theme.
        Theme::setSheetFonts({});
        auto again = makeWindow();
        QVERIFY(again);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        // The fonts may be applied only once the window first shows, so the check waits for them.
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
        // Waits until the server information is filled in, because the long hint below is built
        // from it.
        QTRY_VERIFY(!w->serverInformation().isEmpty());
        w->resize(1000, 700);
        auto* queue = w->findChild<QLabel*>(QStringLiteral("QueueStatus"));
        auto* hint = w->findChild<QLabel*>(QStringLiteral("HintPanel"));
        QVERIFY(queue && hint);
        // A short hint first, which gives the bar's height for one line.
        w->ShowHint(QStringLiteral("Старт сервісу відправлення та отримання повідомлень"));
        // Short waits let the hint and the layout update before anything is measured.
        QTest::qWait(50);
        const int height = w->statusBar()->height();
        // A line-break tag and 300 characters would wrap the bar or widen it unless the hint is
        // kept to one line.
        w->ShowHint(w->serverInformation() + QStringLiteral("<br>") + QString(300, QLatin1Char('x')));
        QTest::qWait(50);
        QVERIFY(!hint->text().contains(QLatin1Char('\n')));
        QVERIFY2(hint->text().startsWith(QStringLiteral("Інформація по серверу ZQ Office™. ZQ Connect, Версія серверу")),
                 qPrintable(hint->text()));
        QCOMPARE(w->statusBar()->height(), height);
        QCOMPARE(w->width(), 1000);
        QVERIFY(queue->isVisible());
        QVERIFY(queue->width() >= queue->sizeHint().width());
        // The queue label must lie wholly inside the bar and must start to the right of where the
        // hint ends.
        const QRect onBar(queue->mapTo(w->statusBar(), QPoint(0, 0)), queue->size());
        QVERIFY(w->statusBar()->rect().contains(onBar));
        QVERIFY(hint->geometry().right() < queue->geometry().left());
    }

    // The contrast of the text in `area`: the commonest colour there is the
    // background, the text the colour farthest from it.
    static double textContrast(const QImage& image, const QRect& area, QColor* backgroundOut = nullptr) {
        // WCAG relative luminance: each 0–255 channel is linearised, then weighted 0.2126, 0.7152
        // and 0.0722. White gives 1 and black gives 0.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) {
                v /= 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
        };
        // The lighter luminance plus 0.05, divided by the darker plus 0.05. White on black gives
        // 1.05 / 0.05 = 21, and equal colours give 1.
        const auto ratio = [&](const QColor& a, const QColor& b) {
            const double la = luminance(a), lb = luminance(b);
            return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
        };
        // Clipped to the image, so an area reaching past the grab reads only real pixels; an area
        // with no pixels gives 1.0.
        const QRect inside = area.intersected(image.rect());
        QHash<QRgb, int> counts;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++counts[image.pixel(x, y) | 0xff000000];
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) most = it.value(), background = it.key();
        if (backgroundOut) *backgroundOut = QColor(background);
        // Starts at 1.0, a colour against itself. The text colour is then whichever colour differs
        // most from the background, so lighter antialiased shades do not lower the result.
        double best = 1.0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            best = qMax(best, ratio(QColor(it.key()), QColor(background)));
        return best;
    }

    // Qt's file dialog of the program, under a system locale that is not
    // Ukrainian (ctest runs under C unless told otherwise): Ukrainian column
    // names, folder type, dates and sizes in the program's locale.
    void fileDialogInUkrainian() {
        // Applies the process formats from the startup steps before the dialog and its model are
        // built.
        startup::applyProcessFormats();
        // Under a Ukrainian system locale the check could not tell the program's locale from the
        // system's, so it is skipped.
        if (QLocale::system().language() == QLocale::Ukrainian) QSKIP("the system's locale is Ukrainian already");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Архів")));
        QFile file(dir.filePath(QStringLiteral("копія.fbk")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3000 bytes should show as "2,9 КБ": 3000 / 1024 ≈ 2.93, shown with one decimal and the
        // Ukrainian decimal comma.
        file.write(QByteArray(3000, 'x'));
        file.close();
        QFileDialog dialog(nullptr, QStringLiteral("Файл"), dir.path());
        dialog.setFileMode(QFileDialog::ExistingFile);
        FileDialogs::prepare(dialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        // Looks up the tree view of Qt's own dialog by object name. A native dialog has no such
        // child, and the test would stop here.
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(view);
        QAbstractItemModel* model = view->model();
        QStringList headers;
        // The first four column headers, read from whichever model sits behind the view.
        for (int c = 0; c < 4; ++c) headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{QStringLiteral("Ім'я"), QStringLiteral("Розмір"), QStringLiteral("Тип"),
                                       QStringLiteral("Змінено")}));
        // The file system model is filled in the background, so the test waits for both the folder
        // and the file.
        QTRY_COMPARE(model->rowCount(view->rootIndex()), 2);
        const QLocale uk(QLocale::Ukrainian, QLocale::Ukraine);
        for (int row = 0; row < 2; ++row) {
            const QString name = model->index(row, 0, view->rootIndex()).data().toString();
            const QString size = model->index(row, 1, view->rootIndex()).data().toString();
            const QString type = model->index(row, 2, view->rootIndex()).data().toString();
            const QString time = model->index(row, 3, view->rootIndex()).data().toString();
            const QFileInfo info(dir.filePath(name));
            // The date must match the Ukrainian short format of the entry's own modification time.
            QCOMPARE(time, uk.toString(info.lastModified(), QLocale::ShortFormat));
            if (info.isDir()) {
                QCOMPARE(type, QStringLiteral("Тека"));
                // A folder shows the Ukrainian folder type and no size.
                QVERIFY(size.isEmpty());
            } else {
                QCOMPARE(size, QStringLiteral("2,9 КБ"));
            }
        }
        dialog.close();
    }
};

// QTEST_MAIN creates the QApplication the widgets need and then runs every private slot in order.
QTEST_MAIN(TestWindowLook)
#include "tst_window_look.moc"
