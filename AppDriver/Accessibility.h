#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QString>

namespace penwise::testing {

// One object of an application's accessibility tree, as a screen reader sees it over AT-SPI:
// its address on the accessibility bus and what the toolkit says about it.
struct AccessibleNode {
    QString service;
    QString path;
    QString role;  // the toolkit's English role name: "push button", "text", "label", "frame", ...
    QString name;
    QString description;
    std::uint64_t states = 0;  // AT-SPI state bits
    int depth = 0;

    bool showing() const;
    bool focused() const;
    bool enabled() const;
};

// The accessibility bus of a private desktop session, read by the checks the way assistive
// technology reads it: the registry lists the applications, each exports its tree of windows and
// controls with their roles, names, texts and actions.
class AccessibilityBus {
public:
    // Connects to the bus that org.a11y.Bus on `sessionBusAddress` hands out.
    static std::optional<AccessibilityBus> connect(const std::string& sessionBusAddress, std::string& error);

    // The application root that the process `pid` exports, when it has registered.
    std::optional<AccessibleNode> application(pid_t pid) const;

    // Every object under `root` (depth first, `root` included).
    std::vector<AccessibleNode> tree(const AccessibleNode& root) const;
    // The first node under `root` that is showing and passes `match`.
    std::optional<AccessibleNode> find(const AccessibleNode& root,
                                       const std::function<bool(const AccessibleNode&)>& match) const;

    // The whole text of a text object (Text interface); empty when it has none.
    QString text(const AccessibleNode& node) const;
    // Replaces the text of an editable text object.
    bool setText(const AccessibleNode& node, const QString& text) const;
    // Runs the object's first action (a button's press).
    bool press(const AccessibleNode& node) const;
    // Gives the object the keyboard focus.
    bool focus(const AccessibleNode& node) const;
    // Where the object is on the screen: x, y, width, height.
    std::optional<std::array<int, 4>> extents(const AccessibleNode& node) const;

    // A readable dump of a tree, for failure messages.
    static std::string describe(const std::vector<AccessibleNode>& nodes);

private:
    explicit AccessibilityBus(QDBusConnection connection) : bus_(std::move(connection)) {}
    AccessibleNode node(const QString& service, const QString& path, int depth) const;
    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) const;

    QDBusConnection bus_;
};

// Polls `ready` every 25 ms until it holds or `limit` passes; whether it held.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace penwise::testing
