// The keyboard after the desktop's file chooser, on a real X desktop of its own (Xvfb, openbox):
// the portal shows its dialog as another client's window, modal and transient for the bar, and
// closes it once the user has answered, before or after the answer reaches us. When it has gone
// the bar has the keyboard again, whatever the window manager says of the active window then; a
// window the user turns to after that keeps it.
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDriver/PrivateBus.h"
#include "System/X11.h"
#include "UI/DocumentChooser.h"
#include "tests/UI/FakeFileChooserPortal.h"
#include "tests/UI/ForeignDialog.h"
#include "tests/UI/LivePanelView.h"

namespace penwise {
namespace {

using testing::FakeFileChooserPortal;
using testing::ForeignDialog;
using testing::kWait;
using testing::number;

// Every request to activate a window that reaches the window manager (a client message to the
// root window, which a client selecting its structure changes is sent too), in order.
class ActivationRequests {
public:
    ActivationRequests() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        activeAtom_ = x11::atom(c_, "_NET_ACTIVE_WINDOW");
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~ActivationRequests() { xcb_disconnect(c_); }
    ActivationRequests(const ActivationRequests&) = delete;
    ActivationRequests& operator=(const ActivationRequests&) = delete;

    // The windows asked for so far, including every request this process has sent until now.
    const std::vector<std::uint32_t>& windows() {
        xcb_connection_t* ours = x11::connection();
        std::free(xcb_get_input_focus_reply(ours, xcb_get_input_focus(ours), nullptr));
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == activeAtom_)
                windows_.push_back(message->window);
            std::free(event);
        }
        return windows_;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
    std::vector<std::uint32_t> windows_;
};

class LiveDialogFocus : public testing::LivePanelView {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LivePanelView::SetUp());
        ASSERT_TRUE(bus.started()) << bus.failure();
        portal = std::make_unique<FakeFileChooserPortal>(bus.address());
        ASSERT_TRUE(portal->ready());
        writeDocument();
    }
    ~LiveDialogFocus() override { QDBusConnection::disconnectFromBus(QStringLiteral("picker")); }

    // The bar with the context section open, its chooser on the portal's bus, "hello" typed into
    // the draft.
    void buildWithDraft() {
        bar().model->setAdvancedExpanded(true);
        ASSERT_NO_FATAL_FAILURE(build());
        // As the application has it: an open chooser holds the bar open.
        controller->holdsOpen = [this] { return bar().model->holdsPanelOpen(); };
        view->documentChooser().setBus(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("picker")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("attachButton")) != nullptr; }, kWait));
        desktop->run({"xdotool", "type", "--delay", "5", "hello"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("hello"); }, kWait));
    }

    // Attach, tapped: the portal is asked and shows its dialog, which takes the keyboard.
    std::unique_ptr<ForeignDialog> openPicker() {
        const std::size_t calls = portal->calls.size();
        QQuickItem* attach = find(QStringLiteral("attachButton"));
        EXPECT_NE(attach, nullptr);
        if (!attach) return nullptr;
        // From elsewhere: a move to where the pointer already is never ends a synchronous move.
        desktop->run({"xdotool", "mousemove", "--sync", "0", "0"});
        tap(onScreen(attach, QPointF(attach->width() / 2, attach->height() / 2)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal->calls.size() > calls; }, kWait)) << "the portal asked";
        auto dialog = std::make_unique<ForeignDialog>(static_cast<std::uint32_t>(panel().winId()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == dialog->id(); }, kWait)) << "the dialog active";
        // The user takes a moment in the dialog: Qt tells of the bar's loss of focus late.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel().isActive(); }, kWait)) << "the bar told of its loss";
        return dialog;
    }

    // Closes the dialog as the portal does and waits until the window manager has let it go.
    void close(ForeignDialog& dialog) {
        dialog.close();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto clients = desktop->rootProperty("_NET_CLIENT_LIST");
                return std::find(clients.begin(), clients.end(), dialog.id()) == clients.end();
            },
            kWait))
            << "the window manager letting the dialog go";
    }

    // The portal's answer, and the chooser's end of it.
    void answer(bool pick) {
        portal->answer(pick ? std::optional(document) : std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar().model->editor().choosingDocument(); }, kWait));
    }

    // Another client's window, with the keyboard.
    std::uint32_t otherClient() {
        desktop->spawn({"xlogo", "-geometry", "300x200+40+500"});
        const std::uint32_t id = desktop->waitForVisibleWindow("xlogo");
        if (id != 0) desktop->run({"xdotool", "windowactivate", "--sync", number(id)});
        return id;
    }

    std::uint32_t activeWindow() const {
        std::string out;
        desktop->run({"xdotool", "getactivewindow"}, &out);
        return static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
    }

    // The document the user picks, in the bar's temporary folder.
    void writeDocument() {
        document = bar().temp.path() / "Notes.txt";
        std::ofstream(document) << "Open Monday to Friday, 9 to 6.\n";
    }

    // A new bar over a new model, for the next case.
    void rebuild() {
        TearDown();
        harness = std::make_unique<testing::QuickBarHarness>();
        writeDocument();
    }

    testing::PrivateBus bus;
    std::unique_ptr<FakeFileChooserPortal> portal;
    std::filesystem::path document;
};

// Whether the portal answers before or after its dialog closes, and whether or not another window
// is there for the window manager to hand the keyboard to, the bar is the active window again
// once the dialog has gone, and what is typed next goes on in its draft. openbox with no other
// window leaves the active window naming the dialog it has dropped.
TEST_F(LiveDialogFocus, TheBarHasTheKeyboardAgainOnceThePortalsDialogHasGone) {
    struct Case {
        const char* name;
        bool otherWindow;
        bool answerFirst;
        bool pick;  // a document chosen, else Cancel
    };
    const std::vector<Case> cases = {
        {"no other window, answered then closed", false, true, true},
        {"no other window, closed then answered", false, false, false},
        {"another client's window, answered then closed", true, true, false},
        {"another client's window, closed then answered", true, false, true},
    };
    std::uint32_t other = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherWindow && other == 0) {
            other = otherClient();
            ASSERT_NE(other, 0u);
        }
        ASSERT_NO_FATAL_FAILURE(buildWithDraft());
        std::unique_ptr<ForeignDialog> dialog = openPicker();
        ASSERT_NE(dialog, nullptr);
        if (c.answerFirst) {
            ASSERT_NO_FATAL_FAILURE(answer(c.pick));
            ASSERT_NO_FATAL_FAILURE(close(*dialog));
        } else {
            ASSERT_NO_FATAL_FAILURE(close(*dialog));
            ASSERT_NO_FATAL_FAILURE(answer(c.pick));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel().isActive() && activeWindow() == panel().winId(); }, kWait))
            << "active: " << activeWindow() << ", the bar: " << panel().winId();
        desktop->run({"xdotool", "type", "--delay", "5", " there"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("hello there"); }, kWait))
            << bar().model->draft().toStdString();
        if (c.pick) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    bar().ex.runReady();
                    return bar().model->editor().attachments().size() == 1;
                },
                kWait));
        }
        EXPECT_TRUE(panel().isVisible());
        rebuild();
    }
}

// The user turns to another window right after the dialog has gone (the answer still to come, or
// already there): the bar, which took the keyboard back as the dialog went, asks for it no more.
TEST_F(LiveDialogFocus, AWindowTheUserTurnsToAfterTheDialogKeepsTheKeyboard) {
    const std::uint32_t other = otherClient();
    ASSERT_NE(other, 0u);
    for (const bool answerFirst : {false, true}) {
        SCOPED_TRACE(answerFirst ? "answered, closed, then another window" : "closed, another window, then answered");
        ASSERT_NO_FATAL_FAILURE(buildWithDraft());
        std::unique_ptr<ForeignDialog> dialog = openPicker();
        ASSERT_NE(dialog, nullptr);
        ActivationRequests requests;
        const auto watching = [&] { return view->documentChooser().returningFocus(); };
        if (answerFirst) {
            ASSERT_NO_FATAL_FAILURE(answer(false));
        }
        ASSERT_NO_FATAL_FAILURE(close(*dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watching(); }, kWait)) << "the chooser still watching its dialog";
        desktop->run({"xdotool", "windowactivate", "--sync", number(other)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == other; }, kWait));
        if (!answerFirst) {
            ASSERT_NO_FATAL_FAILURE(answer(false));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watching(); }, kWait)) << "the chooser still watching its dialog";

        // The bar asked for the keyboard once at most, and not after the user's own choice, which
        // stands.
        const std::vector<std::uint32_t> asked = requests.windows();
        const auto ours = static_cast<std::uint32_t>(panel().winId());
        const auto chosen = std::find(asked.rbegin(), asked.rend(), other);
        ASSERT_NE(chosen, asked.rend()) << "the user's choice seen";
        EXPECT_EQ(std::count(asked.rbegin(), chosen, ours), 0);
        EXPECT_LE(std::count(asked.begin(), asked.end(), ours), 1);
        EXPECT_EQ(activeWindow(), other);
        rebuild();
    }
}

}  // namespace
}  // namespace penwise
