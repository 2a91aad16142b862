// The main window: its controls as built, the window operations the core uses, the result
// list, the browser panel and link buttons, and the nested event pump.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineView>

#include "app/main_window.h"
#include "app/qt_event_pump.h"
#include "app/qt_text.h"
#include "app/startup.h"
#include "text/codepage.h"
#include "text/event_pump.h"

using namespace std::chrono_literals;
using sh::app::MainWindow;
using sh::harvest::Button;
using sh::harvest::EditBox;
using sh::text::gbk;

namespace {

// Object names, captions and expected texts in this file are UTF-8 literals, often Chinese, so
// every lookup and comparison goes through this conversion rather than QString's implicit one from
// const char*.
QString name(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// QTest::qExec runs the private slots in declaration order and calls init() before and cleanup()
// after each one. Each test therefore gets its own event pump, installed as currentPump(), and its
// own freshly shown main window. Slots ending in _data supply the rows that the same-named test
// runs once per row.
class AppTests : public QObject {
    Q_OBJECT
public:
    // Receives what the link buttons hand to the desktop, instead of a browser.
    Q_INVOKABLE void openUrl(const QUrl& url) { m_opened.push_back(url); }

private slots:
    // Runs once, before any test.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Checks the fixed size and the window flags. It also checks that the frame is placed by
    // whole-pixel centring on the primary screen.
    void windowFrameAndPlace();
    void controls_data();
    void controls();
    void colours_data();
    void colours();
    void suggestionLineHasPlainOnePixelFrame();
    void startsWithoutRunningAnyHandler();

    void listColumns();
    void listSelectsWholeRowsAndHeadersSortNothing();
    void listShowsResultListChanges();
    void listHoldsTenThousandRows();

    void mainActionsShowTheirPageFirst_data();
    void mainActionsShowTheirPageFirst();
    void linkButtons_data();
    void linkButtons();
    void homePageButtonOpensBundledHelp();

    void editBoxContent_data();
    void editBoxContent();
    void appendTextGoesToTheEndAndCannotBeUndone();
    void disabledButtonIgnoresClicks();
    void progressOnADisabledButtonKeepsTheTextColour();
    void messageBoxes_data();
    void messageBoxes();
    void qtTextsFollowTheLocale_data();
    void qtTextsFollowTheLocale();

    void pumpWait_data();
    void pumpWait();
    void pumpKeepsTimersAndClicksAliveDuringWait();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
    void destroyingTheNativeWindowEndsTheProgram_data();
    void destroyingTheNativeWindowEndsTheProgram();

private:
    // Finds a child of the window by object name. A missing control calls qFatal, which aborts the
    // whole run instead of failing one test, so no later line dereferences a null pointer.
    template <class T>
    T* control(const char* formName) {
        T* widget = m_window->findChild<T*>(name(formName));
        if (!widget)
            qFatal("no control %s", formName);
        return widget;
    }

    // Created first and destroyed last in every test. The window's closing signal is wired to its
    // requestClose, so closing or destroying the window is what ends QApplication::exec() in the
    // closing tests.
    std::unique_ptr<sh::app::QtEventPump> m_pump;
    // Makes m_pump the pump returned by sh::currentPump() for as long as it holds a value. It is
    // emplaced only after m_pump exists and reset before m_pump is.
    std::optional<sh::ScopedPump> m_installed;
    std::unique_ptr<MainWindow> m_window;
    // URLs handed to QDesktopServices for the https and file schemes, appended in the order they
    // were opened. Cleared in init() so each test sees only its own.
    std::vector<QUrl> m_opened;
};

// Test mode points QStandardPaths at test locations. The URL handlers are called by method name
// through Qt's meta-object system, which is why openUrl is Q_INVOKABLE; from here on no test
// starts a real browser.
void AppTests::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
}

// Removes the handlers so nothing calls openUrl on this object after the tests end.
void AppTests::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Order matters: the pump must be installed before the window is built, so anything the window
// does while being constructed or shown already finds currentPump(). The connection to
// requestClose is what lets closing the window end a running exec().
void AppTests::init() {
    m_pump = std::make_unique<sh::app::QtEventPump>();
    m_installed.emplace(*m_pump);
    m_window = std::make_unique<MainWindow>();
    QObject::connect(m_window.get(), &MainWindow::closing, m_pump.get(),
                     &sh::app::QtEventPump::requestClose);
    m_window->centreOnPrimaryScreen();
    m_window->show();
    // Geometry, grabbing and mouse clicks are only reliable once the window is really mapped, so
    // every test starts after exposure.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_opened.clear();
}

// Tears down in the reverse order of init(): the window goes first, so none of its handlers can
// reach a pump that is no longer installed. The ScopedPump is dropped before the pump it was built
// from.
void AppTests::cleanup() {
    m_window.reset();
    m_installed.reset();
    m_pump.reset();
}

void AppTests::windowFrameAndPlace() {
    MainWindow& w = *m_window;
    QCOMPARE(w.windowTitle(), name("SiteHarvest — 输入关键词，一键收集搜索结果中的网站地址"));
    // Fixed size: the client area cannot grow or shrink.
    QCOMPARE(w.size(), QSize(sh::app::kClientWidth, sh::app::kClientHeight));
    QCOMPARE(w.minimumSize(), w.size());
    QCOMPARE(w.maximumSize(), w.size());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.isModal());
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(48, 48)));
    // The outer frame is centred, in whole pixels.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The expected top-left uses integer division, like the placement it checks. On a 1920x1080
    // primary screen at 0,0 this gives ((1920-849)/2, (1080-573)/2) = (535, 253), with the half
    // pixels dropped.
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(screen.x() + (screen.width() - 849) / 2,
                                                 screen.y() + (screen.height() - 573) / 2));
}

// One row per control, tagged with its object name. Each row gives the class it must inherit, the
// object name of its parent, its geometry in parent coordinates, its text, whether it is shown,
// and whether Tab reaches it.
void AppTests::controls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("tabStop");

    // Plain C strings keep the table a compact literal. They become QStrings through name() only
    // when each row is handed to QTest.
    struct Row {
        const char* control;
        const char* kind;
        const char* container;
        QRect place;
        const char* text;
        bool visible;
        bool tabStop;
    };
    // The last four edit boxes are hidden, have zero height and hold qrc help-page addresses.
    // These are the same four addresses that mainActionsShowTheirPageFirst expects the panel to
    // show.
    const Row rows[] = {
        {"分组框1", "QGroupBox", "MainWindow", {9, 0, 831, 56}, "", true, false},
        {"标签1", "QLabel", "分组框1", {10, 19, 77, 24}, "搜索关键词：", true, false},
        {"编辑框1", "QLineEdit", "分组框1", {82, 19, 213, 20}, "北京公司", true, true},
        {"标签2", "QLabel", "分组框1", {298, 11, 48, 37}, "搜索页数", true, false},
        {"编辑框3", "QLineEdit", "分组框1", {346, 19, 45, 20}, "50", true, true},
        {"按钮1", "QPushButton", "分组框1", {394, 19, 64, 20}, "搜索", true, true},
        {"按钮2", "QPushButton", "分组框1", {463, 19, 64, 20}, "网址保存", true, true},
        {"按钮3", "QPushButton", "分组框1", {535, 16, 96, 24}, "网址加标题保存", true, true},
        {"按钮4", "QPushButton", "分组框1", {639, 16, 56, 24}, "采集清空", true, true},
        {"按钮9", "QPushButton", "分组框1", {703, 16, 112, 24}, "官方网站", true, true},
        {"超级列表框1", "QTableView", "MainWindow", {8, 64, 624, 400}, "", true, true},
        {"分组框2", "QGroupBox", "MainWindow", {632, 56, 264, 408}, "", true, false},
        {"超文本浏览框1", "QWebEngineView", "分组框2", {0, 8, 328, 3500}, "", true, true},
        {"编辑框2",
         "QLineEdit",
         "MainWindow",
         {8, 472, 832, 24},
         "SiteHarvest — 输入关键词，一键收集搜索结果中的网站地址。使用帮助：点右上角“官方网站”。",
         true,
         true},
        {"分组框3", "QGroupBox", "MainWindow", {0, 496, 840, 40}, "", true, false},
        {"按钮5", "QPushButton", "分组框3", {8, 8, 96, 24}, "网站收录查询", true, true},
        {"按钮6", "QPushButton", "分组框3", {112, 8, 96, 24}, "外链建设技巧", true, true},
        {"按钮7", "QPushButton", "分组框3", {216, 8, 128, 24}, "关键词排名优化", true, true},
        {"按钮8", "QPushButton", "分组框3", {352, 8, 120, 24}, "SiteHarvest", true, true},
        {"标签3",
         "QLabel",
         "分组框3",
         {488, 8, 376, 24},
         "感谢使用 SiteHarvest！问题与建议：点“官方网站”查看帮助。",
         true,
         false},
        {"编辑框4",
         "QLineEdit",
         "MainWindow",
         {8, 504, 208, 0},
         "qrc:/help/search.html",
         false,
         true},
        {"编辑框5",
         "QLineEdit",
         "MainWindow",
         {240, 504, 176, 0},
         "qrc:/help/save.html",
         false,
         true},
        {"编辑框6",
         "QLineEdit",
         "MainWindow",
         {432, 504, 176, 0},
         "qrc:/help/save-titles.html",
         false,
         true},
        {"编辑框7",
         "QLineEdit",
         "MainWindow",
         {624, 504, 192, 0},
         "qrc:/help/clear.html",
         false,
         true},
    };
    for (const Row& r : rows)
        QTest::newRow(r.control) << name(r.control) << name(r.kind) << name(r.container) << r.place
                                 << name(r.text) << r.visible << r.tabStop;
}

// The checks for every control come first. Then a type-specific block runs for line edits,
// buttons, labels and group boxes; the table view and the web view only get the common checks, and
// their empty text column goes unused.
void AppTests::controls() {
    QFETCH(QString, control);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(bool, tabStop);

    QWidget* w = m_window->findChild<QWidget*>(control);
    QVERIFY(w);
    // inherits() also accepts subclasses. On failure the actual class name becomes the test
    // message.
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    // The container is matched by object name, so the main window itself must carry the object
    // name "MainWindow".
    QCOMPARE(w->parentWidget()->objectName(), container);
    QCOMPARE(w->geometry(), place);
    QCOMPARE(w->isVisible(), visible);
    QVERIFY(w->isEnabled());
    // Only the TabFocus bit is compared, so StrongFocus and TabFocus both count as a tab stop and
    // ClickFocus or NoFocus do not.
    QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), tabStop);
    QCOMPARE(w->font(), QApplication::font());

    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(edit->text(), text);
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        // QLineEdit's default maxLength is 32767. Each edit box must allow far more, which
        // editBoxContent exercises with 40,000 characters.
        QVERIFY(edit->maxLength() > 1'000'000);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(!label->wordWrap());
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        QVERIFY(box->title().isEmpty());
    }
}

// Both the Active and the Inactive palette groups are checked, so the colours must not change when
// the window loses focus.
void AppTests::colours_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");

    const QColor black(0, 0, 0), white(255, 255, 255);
    QTest::newRow("keyword text") << name("编辑框1") << QPalette::Text << black;
    QTest::newRow("keyword ground") << name("编辑框1") << QPalette::Base << white;
    QTest::newRow("page count text") << name("编辑框3") << QPalette::Text << black;
    QTest::newRow("suggestion text") << name("编辑框2") << QPalette::Text << QColor(0, 0, 255);
    QTest::newRow("suggestion ground") << name("编辑框2") << QPalette::Base << white;
    QTest::newRow("keyword caption") << name("标签1") << QPalette::WindowText << black;
    QTest::newRow("page caption") << name("标签2") << QPalette::WindowText << black;
    QTest::newRow("notice") << name("标签3") << QPalette::WindowText << QColor(255, 0, 0);
    QTest::newRow("list text") << name("超级列表框1") << QPalette::Text << black;
    QTest::newRow("list ground") << name("超级列表框1") << QPalette::Base << white;
}

void AppTests::colours() {
    QFETCH(QString, control);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);
    QWidget* w = m_window->findChild<QWidget*>(control);
    QVERIFY(w);
    QCOMPARE(w->palette().color(QPalette::Active, role), colour);
    QCOMPARE(w->palette().color(QPalette::Inactive, role), colour);
}

// The line is cleared so that no text pixels fall on the sampled points. For this 24-pixel-high
// line mid is 12; it serves as the row for the left and right edges and as the column for the top
// edge, which is well inside the 832-pixel width.
void AppTests::suggestionLineHasPlainOnePixelFrame() {
    auto* line = control<QLineEdit>("编辑框2");
    line->clear();
    const QImage image = line->grab().toImage();
    const int mid = image.height() / 2;
    // A one-pixel black line, then the white inside: no sunken (shaded) edge.
    QCOMPARE(image.pixelColor(0, mid), QColor(Qt::black));
    QCOMPARE(image.pixelColor(image.width() - 1, mid), QColor(Qt::black));
    QCOMPARE(image.pixelColor(1, mid), QColor(Qt::white));
    QCOMPARE(image.pixelColor(mid, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(mid, 1), QColor(Qt::white));
}

// A 50 ms wait lets queued events run, so a handler fired by construction or showing would already
// have left its trace.
void AppTests::startsWithoutRunningAnyHandler() {
    QTest::qWait(50);
    // Every main action would have pointed the panel somewhere; the keyword handler would
    // have emptied the suggestion line.
    QVERIFY(control<QWebEngineView>("超文本浏览框1")->url().isEmpty());
    QVERIFY(control<QLineEdit>("编辑框2")->text().startsWith(name("SiteHarvest")));
    QCOMPARE(m_window->resultList().rowCount(), 0);
    QVERIFY(m_opened.empty());
}

// The header must accept clicks while sorting stays off. The next test shows that such a click
// changes nothing.
void AppTests::listColumns() {
    auto* list = control<QTableView>("超级列表框1");
    QAbstractItemModel* model = list->model();
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->rowCount(), 0);
    const char* headers[] = {"排名", "网址", "网站标题"};
    const int widths[] = {50, 300, 270};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), name(headers[c]));
        QCOMPARE(list->columnWidth(c), widths[c]);
        QCOMPARE(list->horizontalHeader()->visualIndex(c), c);
    }
    QVERIFY(list->horizontalHeader()->isVisible());
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->isSortingEnabled());
    QVERIFY(list->horizontalHeader()->sectionsClickable());
}

// The sites are appended out of alphabetical order, so any sort caused by the header click would
// move site-b off row 0.
void AppTests::listSelectsWholeRowsAndHeadersSortNothing() {
    auto& results = m_window->resultList();
    for (const char* site : {"site-b", "site-a", "site-c"}) {
        const int row = results.appendRow();
        results.setCellText(row, 0, sh::text::Text(std::to_string(row)));
        results.setCellText(row, 1, site);
        results.setCellText(row, 2, gbk("标题"));
    }
    auto* list = control<QTableView>("超级列表框1");
    auto clickCell = [list](int row, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, column)).center());
    };
    auto selectedRows = [list] {
        std::vector<int> rows;
        for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
        return rows;
    };

    clickCell(1, 2);
    QCOMPARE(selectedRows(), std::vector<int>{1});
    // Three selected indexes for one selected row means all three columns of the row are selected.
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 3);  // the whole row
    clickCell(2, 0);
    QCOMPARE(selectedRows(), std::vector<int>{2});

    // A header click presses the header and changes nothing: no order, no selection.
    QHeaderView* header = list->horizontalHeader();
    QSignalSpy clicked(header, &QHeaderView::sectionClicked);
    // The point lies 20 pixels into section 1, which is 300 wide, so the click lands on that
    // header section and not on a border.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 20, header->height() / 2));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(selectedRows(), std::vector<int>{2});
    // Unchanged visual indexes in the vertical header mean the rows were not reordered in the
    // view. The next line shows the model was not reordered either.
    for (int row = 0; row < 3; ++row) QCOMPARE(list->verticalHeader()->visualIndex(row), row);
    QCOMPARE(list->model()->index(0, 1).data().toString(), name("site-b"));

    // Double-clicking opens no editor.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       list->visualRect(list->model()->index(0, 1)).center());
    QVERIFY(!list->viewport()->findChild<QLineEdit*>());
    QVERIFY(!(list->model()->index(0, 1).flags() & Qt::ItemIsEditable));
}

// Spies on the view's model record which signal each change to the result list emits. This is what
// keeps the view current without a full reset on every cell.
void AppTests::listShowsResultListChanges() {
    auto& results = m_window->resultList();
    QAbstractItemModel* model = control<QTableView>("超级列表框1")->model();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    // A row shows as soon as it is appended, empty.
    QCOMPARE(results.appendRow(), 0);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 2).data().toString(), QString());

    // A cell shows its text as soon as it is set; GBK cells show as Chinese.
    results.setCellText(0, 2, gbk("北京网站建设公司"));
    QCOMPARE(changed.size(), 1);
    // The first argument of dataChanged is the top-left index, which here must be exactly the one
    // changed cell.
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model->index(0, 2));
    QCOMPARE(model->index(0, 2).data().toString(), name("北京网站建设公司"));

    // A cell that ends in half a double-byte character still shows, as converted.
    results.setCellText(0, 2, sh::text::Text("abc\xB1"));
    QVERIFY(model->index(0, 2).data().toString().startsWith(name("abc")));

    results.appendRow();
    QCOMPARE(inserted.size(), 2);
    // The arguments of rowsInserted are (parent, first, last), so argument 1 being 1 means the
    // second row went in at index 1.
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);

    // Clearing emits modelReset rather than rowsRemoved. Numbering restarts afterwards, so the
    // next appendRow returns 0 again.
    results.deleteAllRows();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(results.appendRow(), 0);
    QCOMPARE(model->rowCount(), 1);
}

// With 10,000 rows, equal row heights and a scroll to the bottom, the row under the viewport's
// last pixel line must be row 9,999. It must also show that row's text.
void AppTests::listHoldsTenThousandRows() {
    auto& results = m_window->resultList();
    for (int i = 0; i < 10'000; ++i) {
        const int row = results.appendRow();
        results.setCellText(row, 0, sh::text::Text(std::to_string(row)));
        results.setCellText(row, 1, sh::text::Text("site-" + std::to_string(row)));
        results.setCellText(row, 2, gbk("网站标题"));
    }
    auto* list = control<QTableView>("超级列表框1");
    QCOMPARE(list->model()->rowCount(), 10'000);
    // Uniform rows: the view finds any row by arithmetic.
    QCOMPARE(list->rowHeight(9'999), list->rowHeight(0));
    list->scrollToBottom();
    QApplication::processEvents();
    // x = 5 is inside column 0, which is 50 wide. Two pixels above the viewport's bottom edge hits
    // the last visible row.
    const QModelIndex last = list->indexAt(QPoint(5, list->viewport()->height() - 2));
    QCOMPARE(last.row(), 9'999);
    QCOMPARE(last.siblingAtColumn(1).data().toString(), name("site-9999"));
}

void AppTests::mainActionsShowTheirPageFirst_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QUrl>("page");
    QTest::newRow("search") << name("按钮1") << QUrl("qrc:/help/search.html");
    QTest::newRow("save addresses") << name("按钮2") << QUrl("qrc:/help/save.html");
    QTest::newRow("save with titles") << name("按钮3") << QUrl("qrc:/help/save-titles.html");
    QTest::newRow("clear") << name("按钮4") << QUrl("qrc:/help/clear.html");
}

// After the click the panel must show the page from the data row, and nothing must be handed to
// the desktop.
void AppTests::mainActionsShowTheirPageFirst() {
    QFETCH(QString, button);
    QFETCH(QUrl, page);
    auto* view = control<QWebEngineView>("超文本浏览框1");
    auto* pressed = m_window->findChild<QPushButton*>(button);
    // The list is empty, so the saves have nothing else to do: the page changes anyway.
    QTest::mouseClick(pressed, Qt::LeftButton);
    QCOMPARE(view->url(), page);
    QVERIFY(m_opened.empty());
    // Each page is about the action that shows it: its heading is the button's caption.
    QFile html(QLatin1Char(':') + page.path());
    QVERIFY2(html.open(QIODevice::ReadOnly), qPrintable(html.fileName()));
    const QString text = QString::fromUtf8(html.readAll());
    const QRegularExpressionMatch heading =
        QRegularExpression(QStringLiteral("<h1>(.*)</h1>")).match(text);
    QVERIFY(heading.hasMatch());
    QCOMPARE(heading.captured(1), pressed->text());
}

void AppTests::linkButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QUrl>("address");
    QTest::newRow("5") << name("按钮5") << QUrl(name("https://www.baidu.com/s?wd=网站收录查询"));
    QTest::newRow("6") << name("按钮6") << QUrl(name("https://www.baidu.com/s?wd=外链建设技巧"));
    QTest::newRow("7") << name("按钮7") << QUrl(name("https://www.baidu.com/s?wd=关键词排名优化"));
    QTest::newRow("8") << name("按钮8") << QUrl(name("https://www.baidu.com/s?wd=SiteHarvest"));
}

// Exactly one URL must reach openUrl, and it must be equal to the expected one. QUrl compares them
// after its own percent-encoding of the Chinese query.
void AppTests::linkButtons() {
    QFETCH(QString, button);
    QFETCH(QUrl, address);
    QTest::mouseClick(m_window->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(m_opened.size(), size_t(1));
    QCOMPARE(m_opened.front(), address);
    // Links leave the panel alone.
    QVERIFY(control<QWebEngineView>("超文本浏览框1")->url().isEmpty());
}

// The home-page button must open a local file through the file handler, not a web address. The
// file's text must name the help page and the exclusion list file.
void AppTests::homePageButtonOpensBundledHelp() {
    QTest::mouseClick(control<QPushButton>("按钮9"), Qt::LeftButton);
    QCOMPARE(m_opened.size(), size_t(1));
    QVERIFY(m_opened.front().isLocalFile());
    QFile page(m_opened.front().toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.contains(name("SiteHarvest 使用帮助")));
    QVERIFY(html.contains(name("排除网址.txt")));
}

void AppTests::editBoxContent_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << name("50");
    QTest::newRow("chinese") << name("北京 公司|招聘|");
    // 40,000 characters is more than QLineEdit's default limit of 32767.
    QTest::newRow("beyond QLineEdit's default limit") << QString(40'000, QChar('k'));
}

// The round trip goes QString → GBK Text → edit box → GBK Text. It must leave both the shown text
// and the bytes read back unchanged, including for the empty string.
void AppTests::editBoxContent() {
    QFETCH(QString, text);
    const sh::text::Text asGbk = sh::app::toText(text);
    m_window->setEditText(EditBox::编辑框3, asGbk);
    QCOMPARE(control<QLineEdit>("编辑框3")->text(), text);
    QCOMPARE(m_window->editText(EditBox::编辑框3), asGbk);
}

// The caret is moved to position 0 before appending, so the check that the text ends up at the end
// does not rely on where the caret already was.
void AppTests::appendTextGoesToTheEndAndCannotBeUndone() {
    auto* line = control<QLineEdit>("编辑框2");
    m_window->setEditText(EditBox::编辑框2, {});
    line->setFocus();
    QTest::keyClicks(line, "ab");
    line->setCursorPosition(0);
    m_window->appendText(EditBox::编辑框2, gbk("北京|"));
    // 200 'x' plus '|' is 201 characters. With "ab北京|" (5 characters) the expected text and caret
    // position come to 206.
    const QString tail = QString(200, QChar('x')) + QChar('|');  // wider than the box
    m_window->appendText(EditBox::编辑框2, sh::app::toText(tail));
    const QString expected = name("ab北京|") + tail;
    QCOMPARE(line->text(), expected);
    QCOMPARE(line->cursorPosition(), expected.size());
    // undo() changes nothing, not even the typed "ab". After an append the line therefore has no
    // edit history left to undo.
    line->undo();
    QCOMPARE(line->text(), expected);
}

// While the save button is disabled a click must not reach its handler, and its handler is what
// would point the panel at the save page. Once it is enabled again the same click does.
void AppTests::disabledButtonIgnoresClicks() {
    auto* view = control<QWebEngineView>("超文本浏览框1");
    auto* save = control<QPushButton>("按钮2");
    m_window->setButtonDisabled(Button::按钮2, true);
    QVERIFY(!save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(view->url().isEmpty());
    m_window->setButtonDisabled(Button::按钮2, false);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(view->url(), QUrl("qrc:/help/save.html"));

    // setButtonText takes plain Text; for ASCII the bytes are the same in GBK and UTF-8.
    m_window->setButtonText(Button::按钮1, "3/50");
    QCOMPARE(control<QPushButton>("按钮1")->text(), name("3/50"));
}

namespace {

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each sRGB channel in 0 to 1 is linearised, below 0.03928 by dividing by
    // 12.92 and above by the power curve, then weighted. For black against white the luminances
    // are 0 and 1, so the ratio is (1 + 0.05) / (0 + 0.05) = 21.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The core disables the search button for a run and writes "2/5" on it page by page,
// then writes its caption back and enables it.
void AppTests::progressOnADisabledButtonKeepsTheTextColour() {
    // Follows the button through a whole run: disabled with its caption, progress texts, caption
    // written back, enabled again.
    auto* search = control<QPushButton>("按钮1");
    auto disabledText = [&] {
        return search->palette().color(QPalette::Disabled, QPalette::ButtonText);
    };
    const QColor grey = disabledText();
    const QColor normal = search->palette().color(QPalette::Active, QPalette::ButtonText);
    // If the disabled and normal text colours were equal, the checks below could not tell the
    // states apart.
    QVERIFY(grey != normal);

    m_window->setButtonDisabled(Button::按钮1, true);
    QCOMPARE(disabledText(), grey);  // disabled, with its caption: looks disabled
    m_window->setButtonText(Button::按钮1, "2/5");
    // Once the disabled button shows text other than its caption, the Disabled text colour becomes
    // the normal one, so the progress stays readable.
    QCOMPARE(disabledText(), normal);
    const QColor ground = search->palette().color(QPalette::Disabled, QPalette::Button);
    // 4.5:1 is the WCAG minimum contrast for normal-size text. The measured ratio becomes the
    // failure message.
    QVERIFY2(contrast(disabledText(), ground) >= 4.5,
             QByteArray::number(contrast(disabledText(), ground)));
    m_window->setButtonText(Button::按钮1, "3/5");
    QCOMPARE(disabledText(), normal);

    // Writing the caption back and enabling the button must restore the grey disabled colour for
    // any later disabling.
    m_window->setButtonText(Button::按钮1, gbk("搜索"));
    m_window->setButtonDisabled(Button::按钮1, false);
    QCOMPARE(disabledText(), grey);
    // A button disabled with its own caption stays grey.
    m_window->setButtonDisabled(Button::按钮2, true);
    QCOMPARE(
        control<QPushButton>("按钮2")->palette().color(QPalette::Disabled, QPalette::ButtonText),
        grey);
}

void AppTests::messageBoxes_data() {
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("information") << false << QMessageBox::NoIcon;
    QTest::newRow("warning") << true << QMessageBox::Warning;
}

// The message box blocks in its own event loop. A 10 ms timer runs inside that loop, finds the box
// as the active modal widget, records its properties and accepts it, which lets the call return.
void AppTests::messageBoxes() {
    QFETCH(bool, warning);
    QFETCH(QMessageBox::Icon, icon);
    QString text, caption;
    std::optional<QMessageBox::Icon> shownIcon;
    int buttons = 0;
    bool ownerless = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        caption = box->windowTitle();
        shownIcon = box->icon();
        buttons = int(box->buttons().size());
        ownerless = box->parentWidget() == nullptr;
        box->accept();
    });
    poll.start(10);
    if (warning)
        m_window->warningBox(gbk("保存失败"), gbk("警告："));
    else
        m_window->messageBox(gbk("保存成功"), gbk("信息："));
    QCOMPARE(text, warning ? name("保存失败") : name("保存成功"));
    QCOMPARE(caption, warning ? name("警告：") : name("信息："));
    QCOMPARE(shownIcon, icon);
    QCOMPARE(buttons, 1);
    // The box must have no parent widget.
    QVERIFY(ownerless);
}

void AppTests::qtTextsFollowTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("ok");
    QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China) << true << name("确定");
    QTest::newRow("zh_TW") << QLocale(QLocale::Chinese, QLocale::Taiwan) << true << name("確定");
    // Qt's own texts are English: there is nothing to load.
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << false
                           << name("OK");
}

// As start-up sets them up, for the language of QLocale(), which follows LANG even where
// that locale was never generated for the C library.
void AppTests::qtTextsFollowTheLocale() {
    // The default locale is switched only for the call to installQtTranslations and restored right
    // away, so the other tests keep the locale they started with.
    QFETCH(QLocale, locale);
    QFETCH(bool, translated);
    QFETCH(QString, ok);
    const QLocale before;
    QLocale::setDefault(locale);
    QTranslator* translator = sh::app::installQtTranslations();
    QLocale::setDefault(before);
    // A null translator means nothing was loaded, which is the expected result for English.
    QCOMPARE(translator != nullptr, translated);

    // The Ok button's text is translated when the box is built, so the box is created while the
    // translator is still installed.
    QMessageBox box(QMessageBox::NoIcon, name("信息："), name("保存成功"), QMessageBox::Ok);
    const QString shown = box.button(QMessageBox::Ok)->text();
    // The translator is removed before the comparison. QCOMPARE returns early on a mismatch, and a
    // translator left installed would carry over into later tests.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QCOMPARE(shown, ok);
}

// Each row gives when the worker signals, the wait's limit, whether the signal must be done
// afterwards, and the least time the wait may take.
void AppTests::pumpWait_data() {
    QTest::addColumn<int>("notifyAfterMs");  // -1: the worker never ends
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("worker ends first") << 100 << 30'000 << true << 50;
    QTest::newRow("worker already done") << 0 << 30'000 << true << 0;
    // Only 250 ms is required for a 300 ms limit, which leaves slack for timer granularity.
    QTest::newRow("limit passes first") << -1 << 300 << false << 250;
}

void AppTests::pumpWait() {
    QFETCH(int, notifyAfterMs);
    QFETCH(int, limitMs);
    QFETCH(bool, done);
    QFETCH(int, atLeastMs);
    // The worker captures the signal by reference, so it is joined before the signal goes out of
    // scope.
    sh::WorkSignal signal;
    std::thread worker;
    if (notifyAfterMs == 0)
        signal.notify();
    else if (notifyAfterMs > 0)
        worker = std::thread([&signal, notifyAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(notifyAfterMs));
            signal.notify();
        });
    QElapsedTimer clock;
    clock.start();
    // waitFor returns on whichever comes first, the notify or the limit. A signal already notified
    // must end the wait without a delay.
    sh::currentPump().waitFor(signal, std::chrono::milliseconds(limitMs));
    const qint64 elapsed = clock.elapsed();
    // The join comes before any QCOMPARE. A failing comparison returns early, and destroying a
    // joinable std::thread calls std::terminate.
    if (worker.joinable())
        worker.join();
    QCOMPARE(signal.isDone(), done);
    QVERIFY2(elapsed >= atLeastMs, QByteArray::number(elapsed));
    QVERIFY2(elapsed < 10'000, QByteArray::number(elapsed));  // never the whole 30 s
}

// Timeline: the ticker fires every 20 ms, the click comes at 200 ms, a nested 200 ms wait runs
// from 300 ms to about 500 ms, and the worker notifies at 1200 ms. The nested wait therefore ends
// well before the outer one, and the ticker should fire about 60 times; only 10 are required.
void AppTests::pumpKeepsTimersAndClicksAliveDuringWait() {
    auto* view = control<QWebEngineView>("超文本浏览框1");
    sh::WorkSignal slow;
    std::thread worker([&slow] {
        std::this_thread::sleep_for(1200ms);
        slow.notify();
    });
    std::vector<std::string> events;
    bool waiting = true;
    int ticks = 0;

    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // A click during the wait runs its handler at once, nested.
    QTimer::singleShot(200, [&] {
        QTest::mouseClick(control<QPushButton>("按钮4"), Qt::LeftButton);
        // "clear ran" is recorded only if the clear handler changed the panel while the outer wait
        // was still in progress. This proves the click was handled during the wait, not after it.
        events.push_back(waiting && view->url() == QUrl("qrc:/help/clear.html") ? "clear ran"
                                                                                : "clear late");
    });
    // A nested handler that waits itself runs to its end before the outer wait goes on.
    QTimer::singleShot(300, [&] {
        sh::WorkSignal never;
        sh::currentPump().waitFor(never, 200ms);
        events.push_back("inner wait ended");
    });
    sh::currentPump().waitFor(slow, 30s);
    // Cleared only once the outer wait has returned, so any event that runs after that point
    // records itself as late.
    waiting = false;
    events.push_back("outer wait ended");
    worker.join();

    QVERIFY(slow.isDone());
    QVERIFY2(ticks >= 10, QByteArray::number(ticks));
    const std::vector<std::string> expected = {"clear ran", "inner wait ended", "outer wait ended"};
    QCOMPARE(events, expected);
}

void AppTests::closingEndsTheProgram_data() {
    QTest::addColumn<bool>("duringWait");
    QTest::newRow("idle") << false;
    QTest::newRow("while a handler waits") << true;
}

// With duringWait, a handler starts a 60 s wait inside exec(). Closing the window at 300 ms must
// end that wait and the event loop within 5 s, and a second wait by the same handler must return
// at once.
void AppTests::closingEndsTheProgram() {
    QFETCH(bool, duringWait);
    std::vector<std::string> events;
    if (duringWait)
        QTimer::singleShot(0, [&] {
            sh::WorkSignal never;
            sh::currentPump().waitFor(never, 60s);
            events.push_back(sh::currentPump().isClosing() ? "wait ended by close" : "wait ended");
            // Later waits of the unwinding handler give up at once.
            QElapsedTimer clock;
            clock.start();
            sh::currentPump().waitFor(never, 60s);
            events.push_back(clock.elapsed() < 1000 ? "second wait at once" : "second wait slow");
        });
    // close() emits the window's closing signal, and the connection made in init() turns that into
    // requestClose on the pump.
    QTimer::singleShot(300, m_window.get(), &QWidget::close);

    QElapsedTimer clock;
    clock.start();
    // exec() must end normally, with 0, because of the close and not because of a time-out.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY2(clock.elapsed() < 5'000, QByteArray::number(clock.elapsed()));
    if (duringWait) {
        const std::vector<std::string> expected = {"wait ended by close", "second wait at once"};
        QCOMPARE(events, expected);
    }
    // The window outlives the loop, and nothing new starts once it has closed.
    QVERIFY(!m_window->isVisible());
    // Even after the loop has ended, a click on the search button must not start its action.
    control<QPushButton>("按钮1")->click();
    QVERIFY(control<QWebEngineView>("超文本浏览框1")->url().isEmpty());
}

void AppTests::destroyingTheNativeWindowEndsTheProgram_data() {
    QTest::addColumn<bool>("duringWait");
    QTest::newRow("idle") << false;
    QTest::newRow("while a handler waits") << true;
}

// Another X client destroys the window outright ("xdotool windowclose"): no close event
// comes, only the X server's DestroyNotify, here handed over as the xcb platform would.
void AppTests::destroyingTheNativeWindowEndsTheProgram() {
    QFETCH(bool, duringWait);
    std::vector<std::string> events;
    if (duringWait)
        QTimer::singleShot(0, [&] {
            sh::WorkSignal never;
            sh::currentPump().waitFor(never, 60s);
            events.push_back(sh::currentPump().isClosing() ? "wait ended" : "wait timed out");
        });
    // internalWinId gives the native X window id. The fake events below are built for this id and
    // for one that differs from it.
    const WId id = m_window->internalWinId();
    QVERIFY(id != 0);
    QTimer::singleShot(300, [&] {
        // Another window's end changes nothing.
        xcb_destroy_notify_event_t other{};
        other.response_type = XCB_DESTROY_NOTIFY;
        // id + 1 names some other window. Its DestroyNotify must not end the program; the lower
        // bound of 350 ms on exec's duration shows that nothing ended it at 300 ms.
        other.event = other.window = static_cast<xcb_window_t>(id + 1);
        qintptr result = 0;
        // The event is passed through the application's event dispatcher, as the xcb platform
        // would pass it. The type name "xcb_generic_event_t" is what native event filters are
        // matched on.
        QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &other,
                                                                &result);
        // The real window's DestroyNotify comes 100 ms later, at about 400 ms, and that is what
        // must end exec() with 0.
        QTimer::singleShot(100, [&] {
            xcb_destroy_notify_event_t destroyed{};
            destroyed.response_type = XCB_DESTROY_NOTIFY;
            destroyed.event = destroyed.window = static_cast<xcb_window_t>(id);
            qintptr ignored = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t",
                                                                    &destroyed, &ignored);
        });
    });
    // Should the program not end, this ends the test instead of hanging it.
    QTimer fallback;
    fallback.setSingleShot(true);
    // exit(1) makes the QCOMPARE on exec's result fail instead of leaving the run stuck.
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(10'000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY2(clock.elapsed() > 350 && clock.elapsed() < 5'000, QByteArray::number(clock.elapsed()));
    if (duringWait) {
        const std::vector<std::string> expected = {"wait ended"};
        QCOMPARE(events, expected);
    }
    // Nothing new starts afterwards.
    control<QPushButton>("按钮1")->click();
    QVERIFY(control<QWebEngineView>("超文本浏览框1")->url().isEmpty());
}

// prepareWebEngine runs before QApplication is constructed. Qt WebEngine settings such as
// application attributes only take effect when they are set before the application object exists.
int main(int argc, char** argv) {
    sh::app::prepareWebEngine();
    QApplication app(argc, argv);
    AppTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "app_tests.moc"
