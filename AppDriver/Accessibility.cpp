/*
 * Reads and drives another process's user interface through blocking D-Bus calls to its AT-SPI
 * objects. A caller connects by way of the session bus, looks up an application root by process
 * id, walks or searches its tree, and passes the nodes found to the text, press, focus and extents
 * calls. A node is a snapshot: its states and names are those of the moment it was read, while
 * later calls address the live object by service and path. A failed call shows as an empty, false
 * or absent result.
 */
#include "AppDriver/Accessibility.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <thread>

namespace penwise::testing {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// A failure guard, not a speed expectation: a sanitized application on a busy machine can take
// seconds to answer.
constexpr int kCallTimeoutMs = 60000;

// AT-SPI state bits.
constexpr unsigned kEnabled = 8;
constexpr unsigned kFocused = 12;
constexpr unsigned kShowing = 25;

// Bits count from the lowest: kShowing, 25, is set when states & 0x2000000 is not zero.
bool hasState(std::uint64_t states, unsigned bit) { return (states >> bit) & 1u; }

QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(arguments);
    return bus.call(m, QDBus::Block, kCallTimeoutMs);
}

// Properties.Get wraps the value in a D-Bus variant, which is unwrapped here; an error reply gives
// an invalid QVariant, which toString() turns into an empty string.
QVariant property(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    const QDBusMessage reply = call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

}  // namespace

bool AccessibleNode::showing() const { return hasState(states, kShowing); }
bool AccessibleNode::focused() const { return hasState(states, kFocused); }
bool AccessibleNode::enabled() const { return hasState(states, kEnabled); }

std::optional<AccessibilityBus> AccessibilityBus::connect(const std::string& sessionBusAddress, std::string& error) {
    static int serial = 0;
    // Qt keeps connections by name, and connectToBus with a name in use returns the existing
    // connection whatever the address. So each attempt takes a new number, as in penwise-session-1
    // and then penwise-session-2.
    const QString suffix = QString::number(++serial);
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionBusAddress),
                                                            QStringLiteral("penwise-session-") + suffix);
    if (!session.isConnected()) {
        error = "cannot connect to the session bus " + sessionBusAddress;
        return std::nullopt;
    }
    const QDBusMessage reply = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = "the accessibility bus is not available: " + reply.errorMessage().toStdString();
        return std::nullopt;
    }
    const QString address = reply.arguments().first().toString();
    QDBusConnection a11y = QDBusConnection::connectToBus(address, QStringLiteral("penwise-a11y-") + suffix);
    if (!a11y.isConnected()) {
        error = "cannot connect to the accessibility bus " + address.toStdString();
        return std::nullopt;
    }
    return AccessibilityBus(a11y);
}

std::optional<AccessibleNode> AccessibilityBus::application(pid_t pid) const {
    QStringList names = bus_.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        // Names starting with a colon are the unique ones, one per connection; well-known names
        // are skipped because they only alias these.
        if (!name.startsWith(':')) continue;
        const QDBusReply<uint> owner = bus_.interface()->servicePid(name);
        // The owner may have left the bus since the names were listed, so a failed lookup moves on
        // to the next name.
        if (!owner.isValid() || pid_t(owner.value()) != pid) continue;
        // A process may hold more than one connection; the one that serves the tree answers.
        AccessibleNode root = node(name, kRootPath, 0);
        if (root.role == QStringLiteral("application")) return root;
    }
    return std::nullopt;
}

std::vector<std::pair<QString, QString>> AccessibilityBus::children(const QString& service, const QString& path) const {
    std::vector<std::pair<QString, QString>> result;
    const QDBusMessage reply = call(bus_, service, path, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return result;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        // Each element is a structure of bus name and object path, read in that order. A child may
        // live on another connection than its parent, so its own service is kept.
        list.beginStructure();
        list >> childService >> childPath;
        list.endStructure();
        result.emplace_back(childService, childPath.path());
    }
    list.endArray();
    return result;
}

// Makes four calls, each judged by itself: a failed one leaves its field empty or zero, so an
// object that has vanished still gives a node, with no role and not showing.
AccessibleNode AccessibilityBus::node(const QString& service, const QString& path, int depth) const {
    AccessibleNode n{service, path, {}, {}, {}, 0, depth};
    const QDBusMessage role = call(bus_, service, path, kAccessible, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        n.role = role.arguments().first().toString();
    n.name = property(bus_, service, path, kAccessible, QStringLiteral("Name")).toString();
    n.description = property(bus_, service, path, kAccessible, QStringLiteral("Description")).toString();
    const QDBusMessage state = call(bus_, service, path, kAccessible, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        const QDBusArgument words = state.arguments().first().value<QDBusArgument>();
        words.beginArray();
        int index = 0;
        while (!words.atEnd()) {
            uint word = 0;
            words >> word;
            // The state set arrives as 32-bit words, low word first: bit 1 of the second word
            // becomes bit 33 of states. Words after the second would not fit and are read only to
            // move on.
            if (index < 2) n.states |= std::uint64_t(word) << (32 * index);
            ++index;
        }
        words.endArray();
    }
    return n;
}

// Walks in preorder, so a parent comes before its children and siblings keep the order reported;
// describe() needs this for its indentation to read as a tree.
std::vector<AccessibleNode> AccessibilityBus::tree(const AccessibleNode& root) const {
    std::vector<AccessibleNode> out;
    std::function<void(const AccessibleNode&)> walk = [&](const AccessibleNode& n) {
        out.push_back(n);
        // Bounds the recursion if the tree loops back on itself: a node at depth 41 is still
        // listed, but its children are not asked for.
        if (n.depth > 40) return;
        for (const auto& [service, path] : children(n.service, n.path)) {
            // An object that lists itself as a child would recurse, and a path ending in /null is
            // AT-SPI's mark for no object.
            if (path == n.path || path.endsWith(QStringLiteral("/null"))) continue;
            walk(node(service, path, n.depth + 1));
        }
    };
    walk(root);
    return out;
}

std::optional<AccessibleNode> AccessibilityBus::find(const AccessibleNode& root,
                                                     const std::function<bool(const AccessibleNode&)>& match) const {
    // The whole tree is read before the first test, so an early match saves no calls. Hidden nodes
    // are passed over before match sees them.
    for (const AccessibleNode& n : tree(root))
        if (n.showing() && match(n)) return n;
    return std::nullopt;
}

QString AccessibilityBus::text(const AccessibleNode& node) const {
    // An end offset of -1 means up to the end of the text.
    const QDBusMessage reply =
        call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().toString();
}

bool AccessibilityBus::setText(const AccessibleNode& node, const QString& text) const {
    const QDBusMessage reply = call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.EditableText"),
                                    QStringLiteral("SetTextContents"), {text});
    // A reply alone is not success: the object answers false when it refuses the change.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

bool AccessibilityBus::press(const AccessibleNode& node) const {
    const QDBusMessage reply =
        call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

bool AccessibilityBus::focus(const AccessibleNode& node) const {
    const QDBusMessage reply =
        call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

std::optional<std::array<int, 4>> AccessibilityBus::extents(const AccessibleNode& node) const {
    // Coordinate type 0 asks for positions relative to the screen, not to the window; the argument
    // is unsigned to match the method's signature.
    const QDBusMessage reply = call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
                                    QStringLiteral("GetExtents"), {uint(0)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QDBusArgument rect = reply.arguments().first().value<QDBusArgument>();
    std::array<int, 4> r{};
    rect.beginStructure();
    rect >> r[0] >> r[1] >> r[2] >> r[3];
    rect.endStructure();
    return r;
}

std::string AccessibilityBus::describe(const std::vector<AccessibleNode>& nodes) {
    std::string out;
    for (const AccessibleNode& n : nodes) {
        out += std::string(std::size_t(n.depth) * 2, ' ') + "[" + n.role.toStdString() + "] \"" + n.name.toStdString() +
               "\"";
        if (!n.description.isEmpty()) out += " (" + n.description.toStdString() + ")";
        if (!n.showing()) out += " hidden";
        if (n.focused()) out += " focused";
        out += "\n";
    }
    return out;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The condition is tested before the clock, so it runs at least once even with a limit of
        // zero, and once more after a sleep that passes the deadline. A slow ready() can overrun
        // the limit, as nothing interrupts it.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace penwise::testing
