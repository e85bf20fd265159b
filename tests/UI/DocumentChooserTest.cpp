// The document picker of the context editor: the desktop portal's file chooser when one answers
// on the session bus (a stand-in portal on a private bus here), else a file dialog in a window of
// its own. Either way file names match in any case, the chosen file is imported, and a sign-out
// closes the picker so that the panel is no longer held open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "AppDriver/PrivateBus.h"
#include "UI/DocumentChooser.h"
#include "tests/UI/FakeFileChooserPortal.h"
#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

const QStringList kTypes = ContextEditor::documentTypes();

// The names the fallback dialog lists in its current folder, once it has read it.
QStringList listedNames(QFileDialog& dialog) {
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return {};
    const QModelIndex folder = model->index(dialog.directory().absolutePath());
    if (!QTest::qWaitFor([&] { return !model->canFetchMore(folder) && model->rowCount(folder) > 0; }, 60000)) return {};
    // A file the name filter leaves out is either missing or shown disabled.
    QStringList names;
    for (int row = 0; row < model->rowCount(folder); ++row) {
        const QModelIndex index = model->index(row, 0, folder);
        if (model->isDir(index)) continue;
        if (!(model->flags(index) & Qt::ItemIsEnabled)) continue;
        names.append(model->fileName(index));
    }
    names.sort();
    return names;
}

// Types a name into the dialog's file-name field, as the user does.
void typeFileName(QFileDialog& dialog, const char* name) {
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromUtf8(name));
}

struct ChooserTest : ::testing::Test {
    ChooserTest() {
        h.signedInAndLoaded();
        h.bar.model->setAdvancedExpanded(true);
        h.layout();
        folder = h.bar.temp.path() / "Documents";
        std::filesystem::create_directories(folder);
        for (const char* name : {"Notes.TXT", "Report.CSV", "Scan.PDF", "Notes.Docx", "Table.xlsx", "photo.png"})
            std::ofstream(folder / name) << "Day,Hours\nMonday,9 to 6\nFriday,9 to 5\n";
    }
    // The chooser looks for the portal on this bus.
    void useBus(const std::string& address) {
        h.view->documentChooser().setBus(
            QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("chooser-client")));
    }
    ~ChooserTest() override { QDBusConnection::disconnectFromBus(QStringLiteral("chooser-client")); }

    QuickBarViewHarness h;
    std::filesystem::path folder;
};

TEST(DocumentChooserNames, GlobsTakeEveryCaseAndTheParentIsAnX11Window) {
    EXPECT_EQ(anyCaseGlob(QStringLiteral("pdf")), QStringLiteral("*.[pP][dD][fF]"));
    EXPECT_EQ(anyCaseGlob(QStringLiteral("xlsx")), QStringLiteral("*.[xX][lL][sS][xX]"));
    EXPECT_EQ(anyCaseGlob(QStringLiteral("7z")), QStringLiteral("*.7[zZ]"));
    EXPECT_EQ(portalParentWindow(nullptr), QString());
}

// With no portal on the bus the chooser is a dialog of its own, large enough to browse, starting
// in the home folder; it lists upper- and mixed-case names of the five formats, and nothing else.
TEST_F(ChooserTest, WithoutAPortalADialogOfItsOwnOpensAndTakesUpperCaseNames) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    useBus(bus.address());
    QSignalSpy fallback(&h.view->documentChooser(), &DocumentChooser::fallbackOpened);

    h.click("attachButton");
    ASSERT_TRUE(h.bar.model->editor().choosingDocument());
    EXPECT_TRUE(h.bar.model->holdsPanelOpen());
    ASSERT_EQ(fallback.count(), 1);
    QFileDialog* dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow());
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_NE(dialog->windowHandle(), h.window.get());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), h.window.get());
    EXPECT_GE(dialog->width(), 700);
    EXPECT_GE(dialog->height(), 450);
    EXPECT_GT(dialog->width(), h.window->width() - 100);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir::homePath());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);

    dialog->setDirectory(QString::fromStdString(folder.string()));
    EXPECT_EQ(listedNames(*dialog), (QStringList{"Notes.Docx", "Notes.TXT", "Report.CSV", "Scan.PDF", "Table.xlsx"}));

    typeFileName(*dialog, "Notes.TXT");
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
    EXPECT_FALSE(h.bar.model->holdsPanelOpen());
    h.settle();
    ASSERT_EQ(h.bar.model->editor().attachments().size(), 1u);
    EXPECT_EQ(h.bar.model->editor().attachments()[0].name, "Notes.TXT");
    EXPECT_EQ(h.view->documentChooser().dialog(), nullptr);

    // The next time it starts where the last document was found; a cancel imports nothing.
    h.click("attachButton");
    dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(QString::fromStdString(folder.string())).absolutePath());
    dialog->reject();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
    h.settle();
    EXPECT_EQ(h.bar.model->editor().attachments().size(), 1u);
}

// Where a portal runs, it is asked for one file with the five formats in any case, above the
// panel, and the file it answers is imported.
TEST_F(ChooserTest, APortalIsAskedAndItsAnswerIsImported) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    FakeFileChooserPortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    useBus(bus.address());
    QSignalSpy fallback(&h.view->documentChooser(), &DocumentChooser::fallbackOpened);

    h.click("attachButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.calls.empty(); }, 60000));
    EXPECT_TRUE(h.bar.model->editor().choosingDocument());
    EXPECT_EQ(h.view->documentChooser().dialog(), nullptr);
    const auto& call = portal.calls.back();
    EXPECT_EQ(call.title, qtTrId("bar.context.attach"));
    EXPECT_EQ(call.options.value("multiple").toBool(), false);
    EXPECT_EQ(call.options.value("modal").toBool(), true);
    ASSERT_EQ(call.filters.size(), 1);
    EXPECT_EQ(call.filters[0].name, qtTrId("bar.context.formats"));
    QStringList patterns;
    for (const auto& rule : call.filters[0].rules) {
        EXPECT_EQ(rule.kind, 0u);
        patterns.append(rule.pattern);
    }
    EXPECT_EQ(patterns, (QStringList{"*.[xX][lL][sS][xX]", "*.[cC][sS][vV]", "*.[pP][dD][fF]", "*.[dD][oO][cC][xX]",
                                     "*.[tT][xX][tT]"}));

    portal.answer(folder / "Report.CSV");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar.model->editor().choosingDocument(); }, 60000));
    h.settle();
    ASSERT_EQ(h.bar.model->editor().attachments().size(), 1u);
    EXPECT_EQ(h.bar.model->editor().attachments()[0].name, "Report.CSV");

    // A cancel in the portal imports nothing.
    h.click("attachButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 2; }, 60000));
    EXPECT_EQ(portal.calls.back().options.value("current_folder").toByteArray(),
              QFile::encodeName(QDir(QString::fromStdString(folder.string())).absolutePath()) + '\0');
    portal.answer(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar.model->editor().choosingDocument(); }, 60000));
    h.settle();
    EXPECT_EQ(h.bar.model->editor().attachments().size(), 1u);
    EXPECT_EQ(fallback.count(), 0);
}

// A sign-out while the picker is open (the editor goes away with the bar) closes the picker:
// the panel is no longer held open, and an answer that still comes imports nothing.
TEST_F(ChooserTest, ASignOutClosesThePickerAndReleasesThePanel) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    FakeFileChooserPortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    useBus(bus.address());
    h.click("attachButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.calls.empty(); }, 60000));
    ASSERT_TRUE(h.bar.model->holdsPanelOpen());

    h.bar.api.server.on("POST", "/api/v1/auth/logout", StubResponse::json(200, "{}"));
    h.bar.auth->signOut();
    ASSERT_TRUE(h.bar.ex.runUntil([&] { return !h.bar.auth->isSignedIn(); }));
    h.settle();
    EXPECT_FALSE(h.shown("advancedContextView"));
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
    EXPECT_FALSE(h.bar.model->holdsPanelOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.closed == 1; }, 60000));
    portal.answer(folder / "Report.CSV");
    QTest::qWait(0);
    h.settle();
    EXPECT_TRUE(h.bar.model->editor().attachments().empty());
    EXPECT_TRUE(h.bar.model->editor().referenceAttachments().empty());
}

TEST_F(ChooserTest, ASignOutClosesTheFallbackDialog) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    useBus(bus.address());
    h.click("attachButton");
    QPointer<QFileDialog> dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(h.bar.model->holdsPanelOpen());

    h.bar.api.server.on("POST", "/api/v1/auth/logout", StubResponse::json(200, "{}"));
    h.bar.auth->signOut();
    ASSERT_TRUE(h.bar.ex.runUntil([&] { return !h.bar.auth->isSignedIn(); }));
    h.settle();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
    EXPECT_FALSE(h.bar.model->holdsPanelOpen());
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

// Closing the editor while the picker is open keeps the picker and its answer.
TEST_F(ChooserTest, CollapsingTheEditorKeepsThePickerAndItsAnswer) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    useBus(bus.address());
    h.click("attachButton");
    QFileDialog* dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    h.bar.model->setAdvancedExpanded(false);
    h.layout();
    ASSERT_EQ(h.view->documentChooser().dialog(), dialog);
    EXPECT_TRUE(h.bar.model->editor().choosingDocument());
    dialog->setDirectory(QString::fromStdString(folder.string()));
    typeFileName(*dialog, "Notes.TXT");
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
    h.settle();
    ASSERT_EQ(h.bar.model->editor().attachments().size(), 1u);
}

}  // namespace

// A portal that takes the call and then leaves the bus without answering does not hold the
// panel open: the pick ends as cancelled, and the next Attach finds no portal and opens a dialog
// of its own.
TEST_F(ChooserTest, APortalThatLeavesWithoutAnsweringEndsThePick) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    auto portal = std::make_unique<FakeFileChooserPortal>(bus.address());
    ASSERT_TRUE(portal->ready());
    useBus(bus.address());
    QSignalSpy fallback(&h.view->documentChooser(), &DocumentChooser::fallbackOpened);
    h.click("attachButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal->calls.empty(); }, 60000));
    ASSERT_TRUE(h.bar.model->holdsPanelOpen());

    portal.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar.model->editor().choosingDocument(); }, 60000));
    EXPECT_FALSE(h.bar.model->holdsPanelOpen());
    EXPECT_FALSE(h.view->documentChooser().isOpen());
    EXPECT_EQ(fallback.count(), 0);
    h.settle();
    EXPECT_TRUE(h.bar.model->editor().attachments().empty());

    h.click("attachButton");
    ASSERT_EQ(fallback.count(), 1);
    ASSERT_NE(h.view->documentChooser().dialog(), nullptr);
    h.view->documentChooser().dialog()->reject();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
}

// Attach pressed again while the picker is open leaves that picker be: no second one starts,
// the first is not closed, and its answer is imported.
TEST_F(ChooserTest, ASecondAttachWhileThePickerIsOpenStartsNoOther) {
    {
        PrivateBus bus;
        ASSERT_TRUE(bus.started()) << bus.failure();
        FakeFileChooserPortal portal(bus.address());
        ASSERT_TRUE(portal.ready());
        useBus(bus.address());
        h.click("attachButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 1; }, 60000));
        h.click("attachButton");
        portal.answer(folder / "Report.CSV");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar.model->editor().choosingDocument(); }, 60000));
        EXPECT_EQ(portal.calls.size(), 1u);
        EXPECT_EQ(portal.closed, 0);
        h.settle();
        ASSERT_EQ(h.bar.model->editor().attachments().size(), 1u);
        EXPECT_EQ(h.bar.model->editor().attachments()[0].name, "Report.CSV");
    }
    // The same with the dialog of its own.
    PrivateBus empty;
    ASSERT_TRUE(empty.started()) << empty.failure();
    QDBusConnection::disconnectFromBus(QStringLiteral("chooser-client"));
    useBus(empty.address());
    QSignalSpy fallback(&h.view->documentChooser(), &DocumentChooser::fallbackOpened);
    h.click("attachButton");
    ASSERT_EQ(fallback.count(), 1);
    QPointer<QFileDialog> dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    h.click("attachButton");
    EXPECT_EQ(fallback.count(), 1);
    EXPECT_EQ(h.view->documentChooser().dialog(), dialog.data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    EXPECT_FALSE(h.bar.model->editor().choosingDocument());
}
